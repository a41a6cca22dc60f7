/*
 * Lists the groups of copies that FindCopies finds among a project's saved pictures and, when
 * asked, removes the smaller ones. Groups, totals and missing files go to stdout, and warnings go
 * to stderr. For a removal, ConfirmCopies looks at the files again first, RemoveCopies acts only
 * on what it confirms, and the project is saved only when at least one copy went.
 */
#include "commands/copies_command.h"

#include "project/copy_search.h"
#include "project/project.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <cstdio>

namespace {

void Print(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
}

QString Describe(const TPictureFingerprint& print)
{
    // Sizes are rounded to the nearest Kb by adding half of 1024 first: 1535 bytes shows as 1 Kb
    // and 1536 bytes as 2 Kb.
    return QStringLiteral("%1  %2x%3  %4 Kb")
        .arg(ToQString(print.fileName))
        .arg(print.width)
        .arg(print.height)
        .arg((print.fileSize + 512) / 1024);
}

} // namespace

int RunCopies(TProject& project, bool remove, QString* error)
{
    const TCopySearchInput input = CopySearchInput(project);
    const TCopySearch found = FindCopies(input);
    // A failure to keep the fingerprints is only reported; the groups found are still listed and
    // used.
    if (!found.keepError.isEmpty())
        std::fprintf(stderr, "fotoloom: the fingerprints could not be kept: %s\n", found.keepError.toLocal8Bit().constData());

    for (const TCopyGroup& group : found.groups) {
        Print(QStringLiteral("kept     ") + Describe(group.kept.print));
        for (const TCopyPicture& copy : group.smaller)
            Print(QStringLiteral("  copy   ") + Describe(copy.print));
    }
    Print(QStringLiteral("%1 pictures, %2 groups of copies, %3 smaller copies (%4 Kb)")
              .arg(found.pictures)
              .arg(found.groups.size())
              .arg(found.Smaller())
              .arg((found.SmallerBytes() + 512) / 1024));
    if (found.missing > 0)
        Print(QStringLiteral("%1 saved pictures are missing from %2").arg(found.missing).arg(input.folder));
    if (!remove)
        return 0;

    // the files are looked at once more: nothing goes on a stale fingerprint
    QStringList changed;
    const std::vector<TCopyRemoval> confirmed = ConfirmCopies(input.folder, found.groups, &changed);
    for (const QString& name : changed)
        std::fprintf(stderr, "fotoloom: %s changed since it was looked at; it stays\n", name.toLocal8Bit().constData());
    const TCopiesRemoved removed = RemoveCopies(project, confirmed);
    for (const QString& reason : removed.errors)
        std::fprintf(stderr, "fotoloom: %s\n", reason.toLocal8Bit().constData());
    // A failed save returns 1 before the summary line is printed.
    if (removed.removed > 0 && !project.Save(error))
        return 1;
    Print(QStringLiteral("%1 smaller copies moved to the trash").arg(removed.removed));
    // Files that changed since they were looked at are skipped without making the status 1; only
    // an error from RemoveCopies does.
    return removed.errors.isEmpty() ? 0 : 1;
}
