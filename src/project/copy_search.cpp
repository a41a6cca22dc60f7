/*
 * Runs the search for copies in stages over a snapshot of the project. CopySearchInput reads the
 * saved pictures on the project's thread. FindCopies fingerprints and groups them while touching
 * files only. ConfirmCopies reads each pair again before anything goes, and RemoveCopies ends the
 * confirmed copies through DemoteCopy. One TCopySearchProgress, when given, is reset by Begin at
 * each stage and checked for cancel between items.
 */
#include "project/copy_search.h"

#include "project/copy_finder.h"
#include "project/file_record.h"
#include "project/project.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <QFile>

#include <unordered_map>

namespace {

// A file that is absent or does not open gives an empty array, and the callers fingerprint and
// compare that as it is.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Begin(TCopySearchProgress* progress, TCopySearchProgress::TStep step, int total)
{
    // Every caller may pass no progress at all, so each helper checks for null first.
    if (!progress)
        return;
    progress->done = 0;
    progress->total = total;
    progress->step = step;
}

bool Cancelled(const TCopySearchProgress* progress)
{
    return progress && progress->cancel;
}

} // namespace

TCopySearchInput CopySearchInput(TProject& project)
{
    TCopySearchInput input;
    input.folder = project.Folder();
    input.uin = GetString(project.Options(), Option::UIN);
    const TOptionsList* pictures = project.Pictures();
    if (!pictures)
        return input;
    TFileRecord record;
    for (int i = 0; i < pictures->Count(); ++i) {
        // Only records that read whole, are flsSucceed and still name a file are searched, so a
        // copy ended before (its FileName cleared) drops out here.
        if (!record.FromText(pictures->Get(i)) || record.Status != flsSucceed || record.FileName.empty())
            continue;
        // The address shown is the URL when the record has one, else the Link it was found by.
        input.saved.push_back({record.FileID, record.FileName, record.URL.empty() ? record.Link : record.URL});
    }
    return input;
}

int TCopySearch::Smaller() const
{
    int count = 0;
    for (const TCopyGroup& group : groups)
        count += int(group.smaller.size());
    return count;
}

qint64 TCopySearch::SmallerBytes() const
{
    // The bytes that removing every smaller copy would free, taken from the fingerprints' fileSize
    // rather than from the files.
    qint64 bytes = 0;
    for (const TCopyGroup& group : groups)
        for (const TCopyPicture& copy : group.smaller)
            bytes += copy.print.fileSize;
    return bytes;
}

TCopySearch FindCopies(const TCopySearchInput& input, TCopySearchProgress* progress)
{
    TCopySearch found;
    found.pictures = int(input.saved.size());
    std::vector<std::string> names;
    names.reserve(input.saved.size());
    for (const TCopySearchInput::TSaved& saved : input.saved)
        names.push_back(saved.fileName);
    Begin(progress, TCopySearchProgress::Fingerprinting, int(names.size()));
    int rebuilt = 0;
    // prints lines up index by index with names and input.saved; progress's done and cancel go
    // straight to Collect, which counts from the background pool.
    const auto prints =
        Fingerprints::Collect(input.folder, names, Fingerprints::Read(Fingerprints::FilePath(input.folder), input.uin),
                              &rebuilt, progress ? &progress->done : nullptr, progress ? &progress->cancel : nullptr);
    // Return before comparing, or the names Collect left without a print on cancel would be
    // counted as missing.
    if (Cancelled(progress)) {
        found.cancelled = true;
        return found;
    }
    // in the order of Pictures: on a tie the earlier picture is kept
    Begin(progress, TCopySearchProgress::Comparing, int(names.size()));
    TCopyIndex index(input.folder);
    for (std::size_t i = 0; i < input.saved.size(); ++i) {
        if (Cancelled(progress)) {
            found.cancelled = true;
            return found;
        }
        // A picture with no print is counted as missing and never joins a group.
        if (prints[i])
            index.Insert(input.saved[i].fileID, *prints[i]);
        else
            ++found.missing;
        if (progress)
            ++progress->done;
    }
    // the fingerprints computed now are kept for the next time
    if (rebuilt > 0)
        Fingerprints::Write(Fingerprints::FilePath(input.folder), input.uin, index.AllFingerprints(), &found.keepError);

    // Pointers into input.saved stay valid because input outlives this function; a duplicate
    // FileID keeps its first address.
    std::unordered_map<std::string, const std::string*> addresses;
    for (const TCopySearchInput::TSaved& saved : input.saved)
        addresses.emplace(saved.fileID, &saved.address);
    auto picture = [&](const std::string& id) {
        TCopyPicture p;
        p.fileID = id;
        if (const auto a = addresses.find(id); a != addresses.end())
            p.address = *a->second;
        if (const TPictureFingerprint* print = index.Find(id))
            p.print = *print;
        return p;
    };
    for (const TCopyIndex::TGroup& group : index.Groups()) {
        TCopyGroup g;
        g.kept = picture(group.kept);
        for (const std::string& id : group.smaller)
            g.smaller.push_back(picture(id));
        found.groups.push_back(std::move(g));
    }
    return found;
}

std::vector<TCopyRemoval> ConfirmCopies(const QString& folder, const std::vector<TCopyGroup>& groups, QStringList* changed,
                                        TCopySearchProgress* progress)
{
    int total = 0;
    for (const TCopyGroup& group : groups)
        total += int(group.smaller.size());
    Begin(progress, TCopySearchProgress::Confirming, total);
    std::vector<TCopyRemoval> confirmed;
    for (const TCopyGroup& group : groups) {
        // A cancel drops everything confirmed so far, so a partial list never reaches
        // RemoveCopies.
        if (Cancelled(progress))
            return {};
        // The kept picture is fingerprinted once per group from its file as it is now, not from
        // the stored print.
        const QByteArray keptBytes = ReadAll(folder + ToQString(group.kept.print.fileName));
        const TPictureFingerprint keptNow = FingerprintBytes(keptBytes);
        for (const TCopyPicture& copy : group.smaller) {
            const QByteArray bytes = ReadAll(folder + ToQString(copy.print.fileName));
            // Only pairs that AreCopies still accepts on the current bytes are confirmed; the rest
            // are named in changed, when given.
            if (AreCopies(keptNow, keptBytes, FingerprintBytes(bytes), bytes))
                confirmed.push_back({copy.fileID, copy.print.fileName, group.kept.print.fileName});
            else if (changed)
                *changed << ToQString(copy.print.fileName);
            if (progress)
                ++progress->done;
        }
    }
    return confirmed;
}

TCopiesRemoved RemoveCopies(TProject& project, const std::vector<TCopyRemoval>& removals)
{
    TCopiesRemoved result;
    for (const TCopyRemoval& removal : removals) {
        QString reason;
        // A failure with no reason (the record is no saved picture) is passed over silently; the
        // others are collected.
        if (DemoteCopy(project, removal.smallerID, removal.keptName, true, &reason))
            ++result.removed;
        else if (!reason.isEmpty())
            result.errors << reason;
    }
    return result;
}
