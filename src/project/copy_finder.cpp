#include "project/copy_finder.h"

#include "project/file_record.h"
#include "project/project.h"
#include "base/background.h"
#include "base/disk_write.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace {

constexpr char kMagic[4] = {'F', 'L', 'F', 'P'};
// 2: signatures averaged over areas (a file of 1 is rebuilt from the pictures)
constexpr quint32 kVersion = 2;
constexpr int kDigestSize = 20;
constexpr std::string_view kSmallerCopyOf = "Smaller copy of ";

int SignatureDistance(const TPictureFingerprint& a, const TPictureFingerprint& b)
{
    int sum = 0;
    for (std::size_t i = 0; i < a.signature.size(); ++i)
        sum += std::abs(int(a.signature[i]) - int(b.signature[i]));
    return sum;
}

// The larger of two copies: most pixels, then most bytes; a tie keeps the first.
bool Larger(const TPictureFingerprint& candidate, const TPictureFingerprint& kept)
{
    if (candidate.Pixels() != kept.Pixels())
        return candidate.Pixels() > kept.Pixels();
    return candidate.fileSize > kept.fileSize;
}

} // namespace

// ---- The fingerprint file ----

QString Fingerprints::FilePath(const QString& projectFolder)
{
    return projectFolder + QStringLiteral("Info/fingerprints.dat");
}

std::vector<TPictureFingerprint> Fingerprints::Read(const QString& path, const std::string& uin)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    if (all.size() < qsizetype(sizeof kMagic) + kDigestSize || std::memcmp(all.constData(), kMagic, sizeof kMagic) != 0)
        return {};
    const QByteArray body = all.left(all.size() - kDigestSize);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha1) != all.right(kDigestSize))
        return {};
    QDataStream in(body);
    in.skipRawData(sizeof kMagic);
    quint32 version = 0;
    QByteArray storedUIN;
    quint32 count = 0;
    in >> version >> storedUIN >> count;
    if (in.status() != QDataStream::Ok || version != kVersion || storedUIN != QByteArray::fromStdString(uin))
        return {};
    std::vector<TPictureFingerprint> prints;
    prints.reserve(std::min<quint32>(count, 1'000'000));
    for (quint32 i = 0; i < count; ++i) {
        TPictureFingerprint print;
        QByteArray name;
        qint32 width = 0;
        qint32 height = 0;
        in >> name >> print.fileSize >> print.modified >> print.digest >> width >> height;
        if (in.readRawData(reinterpret_cast<char*>(print.signature.data()), int(print.signature.size()))
            != int(print.signature.size()))
            return {};
        if (in.status() != QDataStream::Ok || width < 0 || height < 0)
            return {};
        print.fileName = name.toStdString();
        print.width = width;
        print.height = height;
        prints.push_back(std::move(print));
    }
    if (!in.atEnd())
        return {};
    return prints;
}

bool Fingerprints::Write(const QString& path, const std::string& uin, const std::vector<TPictureFingerprint>& prints,
                         QString* error)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.writeRawData(kMagic, sizeof kMagic);
        out << kVersion << QByteArray::fromStdString(uin) << quint32(prints.size());
        for (const TPictureFingerprint& print : prints) {
            out << QByteArray::fromStdString(print.fileName) << print.fileSize << print.modified << print.digest
                << qint32(print.width) << qint32(print.height);
            out.writeRawData(reinterpret_cast<const char*>(print.signature.data()), int(print.signature.size()));
        }
    }
    body += QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    if (!MakeFolder(QFileInfo(path).absolutePath(), error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return CommitToDisk(file, error);
}

std::vector<std::optional<TPictureFingerprint>> Fingerprints::Collect(const QString& folder,
                                                                      const std::vector<std::string>& fileNames,
                                                                      const std::vector<TPictureFingerprint>& stored,
                                                                      int* rebuilt, std::atomic<int>* done,
                                                                      const std::atomic<bool>* cancel)
{
    auto stopped = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    std::unordered_map<std::string, const TPictureFingerprint*> byName;
    for (const TPictureFingerprint& print : stored)
        byName.emplace(print.fileName, &print);
    std::vector<std::optional<TPictureFingerprint>> prints(fileNames.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < fileNames.size() && !stopped(); ++i) {
        const std::optional<TFileStamp> stamp = ReadFileStamp(folder + ToQString(fileNames[i]));
        if (!stamp)
            continue;
        const auto found = byName.find(fileNames[i]);
        // a file changed since (its size or time) is fingerprinted anew
        if (found != byName.end() && found->second->fileSize == stamp->size && found->second->modified == stamp->modified)
            prints[i] = *found->second;
        else
            missing.push_back(i);
    }
    if (done)
        *done += int(fileNames.size() - missing.size());
    if (rebuilt)
        *rebuilt = int(missing.size());
    // a few jobs, so that every worker of the pool takes a share
    constexpr std::size_t kJobs = 8;
    std::vector<TBackgroundTask> tasks;
    for (std::size_t job = 0; job < kJobs && job < missing.size(); ++job)
        tasks.push_back(RunInBackground("fingerprint pictures", [&, job] {
            for (std::size_t k = job; k < missing.size() && !stopped(); k += kJobs) {
                const std::size_t i = missing[k];
                prints[i] = FingerprintFile(folder + ToQString(fileNames[i]), fileNames[i]);
                if (done)
                    ++*done;
            }
        }));
    for (TBackgroundTask& task : tasks)
        task.Wait();
    return prints;
}

// ---- The index of copies ----

int TCopyIndex::Brightness(const TPictureFingerprint& print)
{
    int sum = 0;
    for (std::uint8_t value : print.signature)
        sum += value;
    return sum / int(print.signature.size());
}

QByteArray TCopyIndex::ReadFile(const std::string& fileName) const
{
    QFile file(m_folder + ToQString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::array<int, 16> TCopyIndex::Blocks(const TPictureFingerprint& print)
{
    std::array<int, 16> blocks{};
    constexpr int side = TPictureFingerprint::kSide;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            blocks[std::size_t((y * 4 / side) * 4 + x * 4 / side)] += print.signature[std::size_t(y * side + x)];
    return blocks;
}

void TCopyIndex::Index(std::size_t entry)
{
    const TPictureFingerprint& print = m_entries[entry].print;
    m_entries[entry].blocks = Blocks(print);
    m_byID[m_entries[entry].fileID] = entry;
    if (!print.Decoded())
        return;
    m_byBrightness.emplace(Brightness(print), entry);
    m_byDigest.emplace(QString::fromLatin1(print.digest.toHex()).toStdString(), entry);
}

void TCopyIndex::Unindex(std::size_t entry)
{
    const TPictureFingerprint& print = m_entries[entry].print;
    m_byID.erase(m_entries[entry].fileID);
    if (!print.Decoded())
        return;
    auto [from, to] = m_byBrightness.equal_range(Brightness(print));
    for (auto i = from; i != to; ++i)
        if (i->second == entry) {
            m_byBrightness.erase(i);
            break;
        }
    const std::string digest = QString::fromLatin1(print.digest.toHex()).toStdString();
    if (auto i = m_byDigest.find(digest); i != m_byDigest.end() && i->second == entry)
        m_byDigest.erase(i);
}

void TCopyIndex::AddKept(const std::string& fileID, const TPictureFingerprint& print)
{
    m_entries.push_back({fileID, print, -1});
    Index(m_entries.size() - 1);
}

TCopyIndex::TInsertResult TCopyIndex::Insert(const std::string& fileID, const TPictureFingerprint& print,
                                             const QByteArray* bytes)
{
    TInsertResult result;
    // a picture that does not decode keeps its file and is never merged
    if (!print.Decoded()) {
        AddKept(fileID, print);
        return result;
    }
    // the candidates: the same bytes first, then close signatures, closest first
    std::vector<std::pair<int, std::size_t>> candidates;
    const std::string digest = QString::fromLatin1(print.digest.toHex()).toStdString();
    if (auto same = m_byDigest.find(digest); same != m_byDigest.end())
        candidates.emplace_back(-1, same->second);
    const int brightness = Brightness(print);
    const int window = int(CopyThreshold::kSignature) + 1;
    // the sums of 4 x 4 blocks differ no more than the pixels do: a block difference
    // above the signature's bound rules a candidate out before its 256 pixels are looked at
    const std::array<int, 16> blocks = Blocks(print);
    const int blockBound = int(CopyThreshold::kSignature * double(print.signature.size())) + 1;
    for (auto i = m_byBrightness.lower_bound(brightness - window); i != m_byBrightness.end() && i->first <= brightness + window; ++i) {
        const TEntry& e = m_entries[i->second];
        int blockDistance = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b)
            blockDistance += std::abs(blocks[b] - e.blocks[b]);
        if (blockDistance <= blockBound && MayBeCopies(print, e.print))
            candidates.emplace_back(SignatureDistance(print, e.print), i->second);
    }
    std::sort(candidates.begin(), candidates.end());
    QByteArray own;
    bool ownRead = false;
    for (const auto& [distance, entry] : candidates) {
        const TPictureFingerprint& kept = m_entries[entry].print;
        bool copy = kept.digest == print.digest && kept.fileSize == print.fileSize;
        if (!copy) {
            if (!bytes && !ownRead) {
                own = ReadFile(print.fileName);
                ownRead = true;
            }
            copy = AreCopies(print, bytes ? *bytes : own, kept, ReadFile(kept.fileName));
        }
        if (!copy)
            continue;
        TEntry& e = m_entries[entry];
        if (e.group < 0) {
            e.group = int(m_groups.size());
            m_groups.push_back({e.fileID, {}});
        }
        TGroup& group = m_groups[std::size_t(e.group)];
        result.copy = true;
        if (Larger(print, kept)) {
            result.smaller = e.fileID;
            result.kept = fileID;
            result.regrouped = group.smaller;
            m_removed[e.fileID] = e.print;
            Unindex(entry);
            e.fileID = fileID;
            e.print = print;
            Index(entry);
            group.kept = fileID;
        } else {
            result.smaller = fileID;
            result.kept = e.fileID;
            m_removed[fileID] = print;
        }
        group.smaller.push_back(result.smaller);
        return result;
    }
    AddKept(fileID, print);
    return result;
}

std::vector<TCopyIndex::TGroup> TCopyIndex::Groups() const
{
    return m_groups;
}

const TPictureFingerprint* TCopyIndex::Find(const std::string& fileID) const
{
    if (auto i = m_byID.find(fileID); i != m_byID.end())
        return &m_entries[i->second].print;
    if (auto i = m_removed.find(fileID); i != m_removed.end())
        return &i->second;
    return nullptr;
}

std::vector<TPictureFingerprint> TCopyIndex::AllFingerprints() const
{
    std::vector<TPictureFingerprint> prints;
    prints.reserve(m_entries.size() + m_removed.size());
    for (const TEntry& e : m_entries)
        prints.push_back(e.print);
    for (const auto& [id, print] : m_removed)
        prints.push_back(print);
    return prints;
}

// ---- Settling copies in the project ----

bool DemoteCopy(TProject& project, const std::string& smallerID, const std::string& keptFileName, bool toTrash,
                QString* error)
{
    TOptionsList* pictures = project.Pictures();
    TFileRecord record;
    std::string_view line;
    if (!pictures || !pictures->FindValue(TOptionName(smallerID), &line) || !record.FromText(line)
        || record.Status != flsSucceed || record.FileName.empty())
        return false;
    const QString path = project.Folder() + ToQString(record.FileName);
    if (QFileInfo::exists(path)) {
        const bool gone = toTrash ? QFile::moveToTrash(path) : QFile::remove(path);
        if (!gone) {
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
    }
    record.Status = flsFailed;
    record.ResultText = std::string(kSmallerCopyOf) + keptFileName;
    record.FileName.clear();
    project.StoreRecord(record);
    return true;
}

void RenameKeptCopy(TProject& project, const std::string& smallerID, const std::string& keptFileName)
{
    TOptionsList* pictures = project.Pictures();
    TFileRecord record;
    std::string_view line;
    if (!pictures || !pictures->FindValue(TOptionName(smallerID), &line) || !record.FromText(line)
        || record.Status != flsFailed || record.ResultText.rfind(kSmallerCopyOf, 0) != 0)
        return;
    record.ResultText = std::string(kSmallerCopyOf) + keptFileName;
    project.StoreRecord(record);
}

bool IsSmallerCopy(const TFileRecord& record)
{
    return record.Status == flsFailed && record.FileName.empty() && record.ResultText.rfind(kSmallerCopyOf, 0) == 0
           && record.ResultText.size() > kSmallerCopyOf.size();
}

bool FindKeptCopy(const TProject& project, const TFileRecord& smaller, TFileRecord& kept)
{
    const TOptionsList* pictures = project.Pictures();
    if (!pictures || !IsSmallerCopy(smaller))
        return false;
    const std::string_view name = std::string_view(smaller.ResultText).substr(kSmallerCopyOf.size());
    // only a line that holds the name is read
    for (int i = 0; i < pictures->Count(); ++i) {
        const std::string_view line = pictures->Get(i);
        if (line.find(name) == std::string_view::npos)
            continue;
        TFileRecord record;
        if (record.FromText(line) && record.Status == flsSucceed && record.FileName == name) {
            kept = record;
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> SavedPictures(const TProject& project)
{
    std::vector<std::pair<std::string, std::string>> saved;
    const TOptionsList* pictures = project.Pictures();
    if (!pictures)
        return saved;
    TFileRecord record;
    for (int i = 0; i < pictures->Count(); ++i) {
        if (!record.FromText(pictures->Get(i)) || record.Status != flsSucceed || record.FileName.empty())
            continue;
        saved.emplace_back(record.FileID, record.FileName);
    }
    return saved;
}

// ---- The crawl's keeper ----

namespace {

class TCopyKeeper final : public TSavedPictureHook {
public:
    explicit TCopyKeeper(TProject& project)
        : m_project(project), m_folder(project.Folder()), m_uin(GetString(project.Options(), Option::UIN)),
          m_index(std::make_shared<TCopyIndex>(m_folder))
    {
        // the pictures there before the crawl are kept as they are; only new ones are compared
        auto saved = std::make_shared<std::vector<std::pair<std::string, std::string>>>(SavedPictures(project));
        auto job = std::make_shared<TJob>();
        const QString folder = m_folder;
        const std::string uin = m_uin;
        std::shared_ptr<TCopyIndex> index = m_index;
        std::shared_ptr<std::atomic<bool>> stop = m_stopLoading;
        job->task = RunInBackground("load fingerprints", [saved, folder, uin, index, stop] {
            std::vector<std::string> names;
            names.reserve(saved->size());
            for (const auto& [id, name] : *saved)
                names.push_back(name);
            const auto prints = Fingerprints::Collect(folder, names, Fingerprints::Read(Fingerprints::FilePath(folder), uin),
                                                      nullptr, nullptr, stop.get());
            for (std::size_t i = 0; i < prints.size(); ++i)
                if (prints[i])
                    index->AddKept((*saved)[i].first, *prints[i]);
        });
        m_jobs.push_back(job);
    }

    ~TCopyKeeper() override
    {
        StopLoading();
        for (auto& job : m_jobs) {
            job->task.Wait();
            job->compare.Wait();
        }
    }

    void PictureSaved(const TFileRecord& record, const QByteArray& bytes) override
    {
        Settle(false);
        auto job = std::make_shared<TJob>();
        job->fileID = record.FileID;
        job->bytes = bytes;
        const QString path = m_folder + ToQString(record.FileName);
        const std::string name = record.FileName;
        std::shared_ptr<TCopyIndex> index = m_index;
        std::shared_ptr<TJob> result = job;
        // fingerprints are taken side by side; the index takes them one at a time, in order (Settle)
        job->task = RunInBackground("fingerprint a picture", [result, path, name, bytes] {
            if (bytes.isEmpty()) {
                result->print = FingerprintFile(path, name);
                return;
            }
            // the stamp is the file's as written, so that the next crawl trusts the stored entry
            const std::optional<TFileStamp> stamp = ReadFileStamp(path);
            if (!stamp || stamp->size != bytes.size())
                return;
            TPictureFingerprint print = FingerprintBytes(bytes);
            print.fileName = name;
            print.modified = stamp->modified;
            result->print = std::move(print);
        });
        m_jobs.push_back(job);
    }

    void CrawlEnding() override
    {
        StopLoading();
        Settle(true);
        // an index read in part would write a file that forgets pictures; the next
        // crawl reads the old file and fingerprints the new pictures again
        if (m_changed && !m_loadingStopped) {
            QString error;
            if (!Fingerprints::Write(Fingerprints::FilePath(m_folder), m_uin, m_index->AllFingerprints(), &error))
                qWarning("crawl: the fingerprints could not be written: %s", qPrintable(error));
            m_changed = false;
        }
    }

private:
    struct TJob {
        TBackgroundTask task;
        std::string fileID;  // empty for the loading of the index
        std::optional<TPictureFingerprint> print;
        QByteArray bytes;  // the picture as saved, when the crawl handed them over
        // the picture's place in the index, found on the pool: only the first job
        // waiting to be settled has one running, so the index is touched by one thread
        TBackgroundTask compare;
        TCopyIndex::TInsertResult found;
        std::string keptFileName;
    };

    // A crawl stopped soon after its start does not wait on the GUI thread for the
    // fingerprints of a large project to be read, or rebuilt from every picture: the
    // reading stops, and the pictures of this crawl are compared with what was read.
    void StopLoading()
    {
        if (m_jobs.empty() || !m_jobs.front()->fileID.empty() || m_jobs.front()->task.Done())
            return;
        m_stopLoading->store(true, std::memory_order_relaxed);
        m_loadingStopped = true;
    }

    // Settles the finished jobs in the order they were handed out; all of them when
    // wait. Comparing a picture with its look-alikes reads and decodes their files,
    // so it runs on the pool too; the GUI thread only changes the records.
    void Settle(bool wait)
    {
        while (!m_jobs.empty()) {
            const std::shared_ptr<TJob> job = m_jobs.front();
            if (!wait && !job->task.Done())
                return;
            job->task.Wait();
            if (!job->fileID.empty() && job->print) {
                if (!job->compare.Valid())
                    job->compare = RunInBackground("compare a picture", [job, index = m_index] {
                        job->found = index->Insert(job->fileID, *job->print, job->bytes.isEmpty() ? nullptr : &job->bytes);
                        if (const TPictureFingerprint* kept = job->found.copy ? index->Find(job->found.kept) : nullptr)
                            job->keptFileName = kept->fileName;
                    });
                if (!wait && !job->compare.Done())
                    return;
                job->compare.Wait();
                Apply(*job);
            }
            m_jobs.pop_front();
        }
    }

    void Apply(const TJob& job)
    {
        m_changed = true;
        if (!job.found.copy || job.keptFileName.empty())
            return;
        QString error;
        if (!DemoteCopy(m_project, job.found.smaller, job.keptFileName, false, &error) && !error.isEmpty())
            qWarning("crawl: %s", qPrintable(error));
        for (const std::string& id : job.found.regrouped)
            RenameKeptCopy(m_project, id, job.keptFileName);
    }

    TProject& m_project;
    QString m_folder;
    std::string m_uin;
    std::shared_ptr<TCopyIndex> m_index;
    std::deque<std::shared_ptr<TJob>> m_jobs;
    bool m_changed = false;
    std::shared_ptr<std::atomic<bool>> m_stopLoading = std::make_shared<std::atomic<bool>>(false);
    bool m_loadingStopped = false;
};

} // namespace

std::unique_ptr<TSavedPictureHook> MakeCopyKeeper(TProject& project)
{
    return std::make_unique<TCopyKeeper>(project);
}
