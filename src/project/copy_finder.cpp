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
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace {

constexpr char kMagic[4] = {'F', 'L', 'F', 'P'};
// 2: signatures averaged over areas; 3: a digest of 8 bytes, signatures known in
// part and the colour of the top; 4: how each picture is coded, the digest of its
// coded data once that is read, and signatures that may be unknown yet (a file of
// another version is rebuilt from the pictures)
constexpr quint32 kVersion = 4;
constexpr int kDigestSize = 20;
constexpr std::string_view kSmallerCopyOf = "Smaller copy of ";

// The cells every saved picture's signature has: its top rows.
constexpr std::size_t kStripCells = std::size_t(TPictureFingerprint::kStripRows) * TPictureFingerprint::kSide;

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
        quint8 rows = 0;
        quint64 encoding = 0;
        qint64 codedSize = 0;
        in >> name >> print.fileSize >> print.modified >> print.digest >> encoding >> codedSize >> width >> height
            >> rows;
        if (in.readRawData(reinterpret_cast<char*>(print.signature.data()), int(print.signature.size()))
                != int(print.signature.size())
            || in.readRawData(reinterpret_cast<char*>(print.topColour.data()), int(print.topColour.size()))
                   != int(print.topColour.size()))
            return {};
        const bool decoded = width > 0 && height > 0;
        // a picture without its top yet is known by how it is coded
        if (in.status() != QDataStream::Ok || width < 0 || height < 0 || codedSize < 0 || codedSize > print.fileSize
            || (decoded && rows != TPictureFingerprint::kStripRows && rows != TPictureFingerprint::kSide
                && (rows != 0 || encoding == 0)))
            return {};
        print.encoding = encoding;
        print.codedSize = codedSize;
        print.fileName = name.toStdString();
        print.width = width;
        print.height = height;
        print.signatureRows = decoded ? rows : 0;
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
                << quint64(print.encoding) << qint64(print.codedSize) << qint32(print.width) << qint32(print.height)
                << quint8(print.signatureRows);
            out.writeRawData(reinterpret_cast<const char*>(print.signature.data()), int(print.signature.size()));
            out.writeRawData(reinterpret_cast<const char*>(print.topColour.data()), int(print.topColour.size()));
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
    for (std::size_t i = 0; i < kStripCells; ++i)
        sum += print.signature[i];
    return sum / int(kStripCells);
}

QByteArray TCopyIndex::ReadFile(const std::string& fileName) const
{
    QFile file(m_folder + ToQString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::array<int, TCopyIndex::kBlocks> TCopyIndex::Blocks(const TPictureFingerprint& print)
{
    // square blocks of cells across the top rows
    std::array<int, kBlocks> blocks{};
    constexpr int side = TPictureFingerprint::kSide;
    constexpr int strip = TPictureFingerprint::kStripRows;
    for (int y = 0; y < strip; ++y)
        for (int x = 0; x < side; ++x)
            blocks[std::size_t(x / strip)] += print.signature[std::size_t(y * side + x)];
    return blocks;
}

std::uint64_t TCopyIndex::CodingKey(const TPictureFingerprint& print)
{
    return print.encoding ^ (std::uint64_t(print.codedSize) * 0x9E3779B97F4A7C15ull);
}

void TCopyIndex::ListByBrightness(std::size_t entry)
{
    TEntry& e = m_entries[entry];
    e.blocks = Blocks(e.print);
    e.brightness = Brightness(e.print);
    m_byBrightness.emplace(e.brightness, entry);
    e.byBrightness = true;
}

int TCopyIndex::AspectStep(int width, int height)
{
    static const double kStep = std::log(1.0 + CopyThreshold::kAspect);
    return int(std::floor(std::log(double(width) / double(height)) / kStep));
}

void TCopyIndex::Index(std::size_t entry)
{
    TEntry& e = m_entries[entry];
    m_byID[e.fileID] = entry;
    if (!e.print.Decoded())
        return;
    e.listed = true;
    ++m_listedByStep[AspectStep(e.print.width, e.print.height)];
    // a picture whose coding did not read is found by the digest of its bytes alone
    if (e.print.encoding == 0) {
        m_byDigest.emplace(e.print.digest.toStdString(), entry);
    } else {
        m_byCoding.emplace(CodingKey(e.print), entry);
        auto [found, created] = m_codings.try_emplace(e.print.encoding);
        TCoding& coding = found->second;
        if (created)
            m_codingsByStep[AspectStep(e.print.width, e.print.height)].push_back(e.print.encoding);
        coding.width = e.print.width;
        coding.height = e.print.height;
        ++coding.count;
        if (e.print.signatureRows == 0)
            coding.unsigned_.push_back(entry);
    }
    if (e.print.signatureRows > 0)
        ListByBrightness(entry);
}

void TCopyIndex::Unlist(std::size_t entry)
{
    TEntry& e = m_entries[entry];
    if (!e.listed)
        return;
    e.listed = false;
    --m_listedByStep[AspectStep(e.print.width, e.print.height)];
    if (e.byBrightness) {
        e.byBrightness = false;
        auto [from, to] = m_byBrightness.equal_range(e.brightness);
        for (auto i = from; i != to; ++i)
            if (i->second == entry) {
                m_byBrightness.erase(i);
                break;
            }
    }
    if (e.print.encoding == 0) {
        auto [first, last] = m_byDigest.equal_range(e.print.digest.toStdString());
        for (auto i = first; i != last; ++i)
            if (i->second == entry) {
                m_byDigest.erase(i);
                break;
            }
    } else {
        auto [begin, end] = m_byCoding.equal_range(CodingKey(e.print));
        for (auto i = begin; i != end; ++i)
            if (i->second == entry) {
                m_byCoding.erase(i);
                break;
            }
        if (auto coding = m_codings.find(e.print.encoding); coding != m_codings.end())
            --coding->second.count;
    }
}

bool TCopyIndex::OthersAlike(const TPictureFingerprint& print) const
{
    // the pictures listed in this shape's steps, less those coded as this one is
    // (the same coding is the same size, so the same step); a neighbouring step
    // may hold a shape just outside the tolerance, which costs a decode, no copy
    const int step = AspectStep(print.width, print.height);
    int listed = 0;
    for (int s = step - 1; s <= step + 1; ++s)
        if (auto i = m_listedByStep.find(s); i != m_listedByStep.end())
            listed += i->second;
    if (print.encoding != 0)
        if (auto own = m_codings.find(print.encoding); own != m_codings.end())
            listed -= own->second.count;
    return listed > 0;
}

bool TCopyIndex::SignEntry(std::size_t entry, const QByteArray& bytes)
{
    TEntry& e = m_entries[entry];
    if (e.print.signatureRows > 0)
        return true;
    TPictureFingerprint signed_ = e.print;
    if (!SignTop(signed_, bytes)) {
        // the kept picture's file no longer decodes: it takes no part any more
        Unlist(entry);
        e.print = signed_;
        return false;
    }
    e.print = signed_;
    if (e.listed)
        ListByBrightness(entry);
    return true;
}

void TCopyIndex::SignOthersAlike(const TPictureFingerprint& print)
{
    const int step = AspectStep(print.width, print.height);
    for (int s = step - 1; s <= step + 1; ++s) {
        const auto inStep = m_codingsByStep.find(s);
        if (inStep == m_codingsByStep.end())
            continue;
        for (const std::uint64_t encoding : inStep->second) {
            TCoding& coding = m_codings[encoding];
            if ((encoding == print.encoding && print.encoding != 0) || coding.unsigned_.empty()
                || !AspectsAlike(coding.width, coding.height, print.width, print.height))
                continue;
            const std::vector<std::size_t> waiting = std::exchange(coding.unsigned_, {});
            for (std::size_t entry : waiting) {
                const TEntry& e = m_entries[entry];
                // signed, unlisted or replaced since it waited here
                if (e.listed && e.print.signatureRows == 0 && e.print.encoding == encoding)
                    SignEntry(entry, ReadFile(e.print.fileName));
            }
        }
    }
}

void TCopyIndex::Unindex(std::size_t entry)
{
    m_byID.erase(m_entries[entry].fileID);
    Unlist(entry);
}

void TCopyIndex::AddKept(const std::string& fileID, const TPictureFingerprint& print)
{
    TEntry entry;
    entry.fileID = fileID;
    entry.print = print;
    m_entries.push_back(std::move(entry));
    Index(m_entries.size() - 1);
}

TCopyIndex::TInsertResult TCopyIndex::Insert(const std::string& fileID, const TPictureFingerprint& given,
                                             const QByteArray* bytes)
{
    TInsertResult result;
    TPictureFingerprint print = given;
    // a picture that does not decode keeps its file and is never merged
    if (!print.Decoded()) {
        AddKept(fileID, print);
        return result;
    }
    QByteArray own;
    bool ownRead = false;
    auto ownBytes = [&]() -> const QByteArray& {
        if (bytes)
            return *bytes;
        if (!ownRead) {
            own = ReadFile(print.fileName);
            ownRead = true;
        }
        return own;
    };
    // the candidates: the same coded data or bytes first (coded alike with the same
    // digest of the coded data or, when the coding did not read, the same digest of
    // all bytes; a kept file is read only for these), then pictures whose tops are
    // close, closest first
    std::vector<std::pair<int, std::size_t>> candidates;
    if (print.encoding != 0) {
        auto [begin, end] = m_byCoding.equal_range(CodingKey(print));
        for (auto i = begin; i != end; ++i) {
            const TPictureFingerprint& other = m_entries[i->second].print;
            if (other.encoding == print.encoding && other.codedSize == print.codedSize && other.digest == print.digest)
                candidates.emplace_back(-1, i->second);
        }
    } else {
        auto [first, last] = m_byDigest.equal_range(print.digest.toStdString());
        for (auto i = first; i != last; ++i)
            if (m_entries[i->second].print.fileSize == print.fileSize)
                candidates.emplace_back(-1, i->second);
    }
    // a picture coded otherwise, of this one's shape, calls for both tops
    if (OthersAlike(print)) {
        if (!SignTop(print, ownBytes())) {
            AddKept(fileID, print);
            return result;
        }
        SignOthersAlike(print);
        const int brightness = Brightness(print);
        const int window = int(CopyThreshold::kSignature) + 1;
        // the sums of blocks differ no more than the cells do: a block difference
        // above the signature's bound rules a candidate out before its cells are looked at
        const std::array<int, kBlocks> blocks = Blocks(print);
        const int blockBound = int(CopyThreshold::kSignature * double(kStripCells)) + 1;
        for (auto i = m_byBrightness.lower_bound(brightness - window);
             i != m_byBrightness.end() && i->first <= brightness + window; ++i) {
            const TEntry& e = m_entries[i->second];
            int blockDistance = 0;
            for (std::size_t b = 0; b < blocks.size(); ++b)
                blockDistance += std::abs(blocks[b] - e.blocks[b]);
            if (blockDistance <= blockBound && MayBeCopies(print, e.print))
                candidates.emplace_back(SignatureDistance(print, e.print, TPictureFingerprint::kStripRows), i->second);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    std::unordered_set<std::size_t> tried;
    for (const auto& [distance, entry] : candidates) {
        TEntry& e = m_entries[entry];
        if (!e.listed || !tried.insert(entry).second)
            continue;
        // the kept picture's file is read only when it has to be looked at
        QByteArray keptBytes;
        bool keptRead = false;
        auto kept = [&]() -> const QByteArray& {
            if (!keptRead) {
                keptBytes = ReadFile(e.print.fileName);
                keptRead = true;
            }
            return keptBytes;
        };
        bool copy = false;
        if (distance < 0) {
            // the same pixels: merged once both tops decode
            if (!(kept() == ownBytes() || SameCodedData(e.print, kept(), print, ownBytes())))
                continue;
            if (!SignTop(print, ownBytes()))
                break;
            copy = SignEntry(entry, kept());
        } else {
            // close at the top: the rest of both pictures decides, each decoded
            // once and kept in the index
            if (!CompleteSignature(print, ownBytes()))
                break;
            if (!e.print.Complete()) {
                TPictureFingerprint completed = e.print;
                if (!CompleteSignature(completed, kept())) {
                    // the kept picture's file no longer decodes: it takes no part any more
                    Unlist(entry);
                    e.print = completed;
                    continue;
                }
                e.print = completed;
            }
            copy = MayBeCopies(print, e.print) && SamePhotograph(ComparePictures(ownBytes(), kept()));
        }
        if (!copy)
            continue;
        if (e.group < 0) {
            e.group = int(m_groups.size());
            m_groups.push_back({e.fileID, {}});
        }
        TGroup& group = m_groups[std::size_t(e.group)];
        result.copy = true;
        if (Larger(print, e.print)) {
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
        : m_project(project), m_uin(GetString(project.Options(), Option::UIN)),
          m_shared(std::make_shared<TShared>(project.Folder()))
    {
        // the pictures there before the crawl are kept as they are; only new ones
        // are compared; the loading is the worker's first job, so every picture
        // saved meanwhile waits for it
        auto load = std::make_shared<TJob>();
        load->saved = SavedPictures(project);
        load->uin = m_uin;
        Hand(load);
        StartWorker();
        m_batchTimer.setSingleShot(true);
        m_batchTimer.setInterval(kBatchWait);
        m_batchTimer.callOnTimeout([this] { StartWorker(); });
    }

    ~TCopyKeeper() override
    {
        StopLoading();
        StartWorker();
        m_worker.Wait();
    }

    void PictureSaved(const TFileRecord& record, const QByteArray& bytes) override
    {
        Settle(false);
        auto job = std::make_shared<TJob>();
        job->fileID = record.FileID;
        job->fileName = record.FileName;
        job->bytes = bytes;
        // the worker is woken for a batch, or for what waited a while: waking a
        // thread for every picture costs more than fingerprinting it
        if (Hand(job) >= kBatch)
            StartWorker();
        else if (!m_batchTimer.isActive())
            m_batchTimer.start();
    }

    void CrawlEnding() override
    {
        StopLoading();
        Settle(true);
        // an index read in part would write a file that forgets pictures; the next
        // crawl reads the old file and fingerprints the new pictures again
        if (m_changed && !m_shared->loadingStopped.load()) {
            QString error;
            if (!Fingerprints::Write(Fingerprints::FilePath(m_shared->folder), m_uin, m_shared->index.AllFingerprints(), &error))
                qWarning("crawl: the fingerprints could not be written: %s", qPrintable(error));
            m_changed = false;
        }
    }

private:
    // A picture saved (or, first, the loading of the index), taken by the worker in
    // the order handed over; done once its place in the index is found.
    struct TJob {
        std::string fileID;  // empty for the loading of the index
        std::string fileName;
        QByteArray bytes;    // the picture as saved, when the crawl handed them over
        std::vector<std::pair<std::string, std::string>> saved;  // the loading: FileID and FileName
        std::string uin;
        // written by the worker before done is set
        std::optional<TPictureFingerprint> print;
        TCopyIndex::TInsertResult found;
        std::string keptFileName;
        std::atomic<bool> done{false};
    };

    // What the worker and the GUI thread share. Only the worker touches the index
    // until it has nothing left to do.
    struct TShared {
        explicit TShared(const QString& folder) : folder(folder), index(folder) {}
        const QString folder;
        TCopyIndex index;
        std::mutex lock;
        std::deque<std::shared_ptr<TJob>> waiting;  // guarded by lock
        bool running = false;                       // guarded by lock
        std::atomic<bool> stopLoading{false};
        std::atomic<bool> loadingStopped{false};
    };

    // Pictures wait for the worker in the order saved; returns how many wait.
    std::size_t Hand(const std::shared_ptr<TJob>& job)
    {
        m_jobs.push_back(job);
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->waiting.push_back(job);
        return m_shared->waiting.size();
    }

    // One worker takes the waiting pictures one at a time: a picture costs a
    // fraction of a millisecond, so one worker keeps up with any crawl, and a worker
    // of its own per picture would cost more in waking threads than it saves.
    void StartWorker()
    {
        m_batchTimer.stop();
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (m_shared->running || m_shared->waiting.empty())
            return;
        m_shared->running = true;
        m_worker = RunInBackground("keep copies", [shared = m_shared] { Work(*shared); });
    }

    static void Work(TShared& shared)
    {
        for (;;) {
            std::shared_ptr<TJob> job;
            {
                std::lock_guard<std::mutex> guard(shared.lock);
                if (shared.waiting.empty()) {
                    shared.running = false;
                    return;
                }
                job = std::move(shared.waiting.front());
                shared.waiting.pop_front();
            }
            if (job->fileID.empty())
                Load(shared, *job);
            else
                Place(shared, *job);
            job->done.store(true, std::memory_order_release);
        }
    }

    static void Load(TShared& shared, TJob& job)
    {
        std::vector<std::string> names;
        names.reserve(job.saved.size());
        for (const auto& [id, name] : job.saved)
            names.push_back(name);
        std::atomic<int> settled{0};
        const auto prints = Fingerprints::Collect(shared.folder, names,
                                                  Fingerprints::Read(Fingerprints::FilePath(shared.folder), job.uin),
                                                  nullptr, &settled, &shared.stopLoading);
        // stopped before every name was settled: the index knows only part of them
        if (settled.load() < int(names.size()))
            shared.loadingStopped.store(true);
        for (std::size_t i = 0; i < prints.size(); ++i)
            if (prints[i])
                shared.index.AddKept(job.saved[i].first, *prints[i]);
    }

    static void Place(TShared& shared, TJob& job)
    {
        const QString path = shared.folder + ToQString(job.fileName);
        if (job.bytes.isEmpty()) {
            job.print = FingerprintFile(path, job.fileName);
        } else {
            // the stamp is the file's as written, so that the next crawl trusts the stored entry
            const std::optional<TFileStamp> stamp = ReadFileStamp(path);
            if (!stamp || stamp->size != job.bytes.size())
                return;
            // its top is decoded only when a picture of its shape coded otherwise comes
            TPictureFingerprint print = FingerprintCoding(job.bytes);
            print.fileName = job.fileName;
            print.modified = stamp->modified;
            job.print = std::move(print);
        }
        if (!job.print)
            return;
        job.found = shared.index.Insert(job.fileID, *job.print, job.bytes.isEmpty() ? nullptr : &job.bytes);
        if (const TPictureFingerprint* kept = job.found.copy ? shared.index.Find(job.found.kept) : nullptr)
            job.keptFileName = kept->fileName;
        // the bytes are not needed any more; the record's job lives until it is settled
        job.bytes = QByteArray();
    }

    // A crawl stopped soon after its start does not wait on the GUI thread for the
    // fingerprints of a large project to be read, or rebuilt from every picture: the
    // reading stops, and the pictures of this crawl are compared with what was read.
    void StopLoading()
    {
        if (m_jobs.empty() || !m_jobs.front()->fileID.empty() || m_jobs.front()->done.load())
            return;
        m_shared->stopLoading.store(true);
    }

    // Settles the jobs the worker has done, in the order they were handed out; all
    // of them when wait. The GUI thread only changes the records.
    void Settle(bool wait)
    {
        if (wait) {
            StartWorker();
            m_worker.Wait();
        }
        while (!m_jobs.empty() && m_jobs.front()->done.load(std::memory_order_acquire)) {
            const std::shared_ptr<TJob> job = m_jobs.front();
            m_jobs.pop_front();
            if (!job->fileID.empty() && job->print)
                Apply(*job);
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

    static constexpr std::size_t kBatch = 16;
    static constexpr std::chrono::milliseconds kBatchWait{250};

    TProject& m_project;
    std::string m_uin;
    std::shared_ptr<TShared> m_shared;
    QTimer m_batchTimer;
    // the worker last started; it ends only when nothing waits
    TBackgroundTask m_worker;
    std::deque<std::shared_ptr<TJob>> m_jobs;
    bool m_changed = false;
};

} // namespace

std::unique_ptr<TSavedPictureHook> MakeCopyKeeper(TProject& project)
{
    return std::make_unique<TCopyKeeper>(project);
}
