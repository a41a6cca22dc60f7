#include "commands/copies_command.h"

#include "project/copy_finder.h"
#include "project/project.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <QFile>

#include <cstdio>
#include <unordered_map>

namespace {

void Print(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
}

QString Describe(const TPictureFingerprint& print)
{
    return QStringLiteral("%1  %2x%3  %4 Kb")
        .arg(ToQString(print.fileName))
        .arg(print.width)
        .arg(print.height)
        .arg((print.fileSize + 512) / 1024);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int RunCopies(TProject& project, bool remove, QString* error)
{
    const QString folder = project.Folder();
    const std::string uin = GetString(project.Options(), Option::UIN);
    const auto saved = SavedPictures(project);
    std::vector<std::string> names;
    names.reserve(saved.size());
    for (const auto& [id, name] : saved)
        names.push_back(name);
    int rebuilt = 0;
    const auto prints = Fingerprints::Collect(folder, names, Fingerprints::Read(Fingerprints::FilePath(folder), uin), &rebuilt);
    // in the order of Pictures: on a tie the earlier picture is kept
    TCopyIndex index(folder);
    int missing = 0;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (prints[i])
            index.Insert(saved[i].first, *prints[i]);
        else
            ++missing;
    }
    // the fingerprints computed now are kept for the next time
    QString writeError;
    if (rebuilt > 0 && !Fingerprints::Write(Fingerprints::FilePath(folder), uin, index.AllFingerprints(), &writeError))
        std::fprintf(stderr, "fotoloom: the fingerprints could not be kept: %s\n", writeError.toLocal8Bit().constData());

    const auto groups = index.Groups();
    int smaller = 0;
    qint64 smallerBytes = 0;
    for (const TCopyIndex::TGroup& group : groups) {
        const TPictureFingerprint* kept = index.Find(group.kept);
        Print(QStringLiteral("kept     ") + Describe(*kept));
        for (const std::string& id : group.smaller) {
            const TPictureFingerprint* copy = index.Find(id);
            Print(QStringLiteral("  copy   ") + Describe(*copy));
            ++smaller;
            smallerBytes += copy->fileSize;
        }
    }
    Print(QStringLiteral("%1 pictures, %2 groups of copies, %3 smaller copies (%4 Kb)")
              .arg(saved.size())
              .arg(groups.size())
              .arg(smaller)
              .arg((smallerBytes + 512) / 1024));
    if (missing > 0)
        Print(QStringLiteral("%1 saved pictures are missing from %2").arg(missing).arg(folder));
    if (!remove)
        return 0;

    int removed = 0;
    int status = 0;
    for (const TCopyIndex::TGroup& group : groups) {
        const TPictureFingerprint* kept = index.Find(group.kept);
        const QByteArray keptBytes = ReadAll(folder + ToQString(kept->fileName));
        const TPictureFingerprint keptNow = FingerprintBytes(keptBytes);
        for (const std::string& id : group.smaller) {
            const TPictureFingerprint* copy = index.Find(id);
            // the files are looked at once more: nothing goes on a stale fingerprint
            const QByteArray bytes = ReadAll(folder + ToQString(copy->fileName));
            if (!AreCopies(keptNow, keptBytes, FingerprintBytes(bytes), bytes)) {
                std::fprintf(stderr, "fotoloom: %s changed since it was looked at; it stays\n", copy->fileName.c_str());
                continue;
            }
            QString reason;
            if (DemoteCopy(project, id, kept->fileName, true, &reason)) {
                ++removed;
            } else if (!reason.isEmpty()) {
                std::fprintf(stderr, "fotoloom: %s\n", reason.toLocal8Bit().constData());
                status = 1;
            }
        }
    }
    if (removed > 0 && !project.Save(error))
        return 1;
    Print(QStringLiteral("%1 smaller copies moved to the trash").arg(removed));
    return status;
}
