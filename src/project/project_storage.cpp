#include "project/project.h"

#include "project/file_record.h"
#include "project/project_lock.h"

#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "base/disk_write.h"
#include "base/text_convert.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kHeaderSize = 220;
constexpr qint64 kOutputPiece = 64 * 1024;
constexpr qint64 kInputPiece = 1 << 20;
// A lists block may not decompress to more than this many times its own size
// (nor beyond 2 GiB): a damaged or hostile file must not exhaust memory.
constexpr qint64 kMaxExpansion = 64;
constexpr qint64 kMinDecompressBound = 1 << 20;
constexpr qint64 kMaxDecompressed = qint64(2) << 30;
constexpr qint64 kShowLoadProgressFrom = 1 << 20;

QByteArray MakeHeader(std::int32_t optionsOffset, std::int32_t thumbnailOffset)
{
    QByteArray header(kHeaderSize, '\0');
    header[0] = 10;
    std::memcpy(header.data() + 1, "PLMPRJ 2.0", 10);
    ToLE32(header.data() + 12, optionsOffset);
    ToLE32(header.data() + 16, thumbnailOffset);
    header[20] = 0x21;
    return header;
}

// Compresses into a stream with libbz2, block size 6, handing the output on in
// pieces of up to 64 KiB.
class TBz2Writer final {
public:
    explicit TBz2Writer(QIODevice& out) : m_out(out)
    {
        std::memset(&m_stream, 0, sizeof m_stream);
        m_ok = BZ2_bzCompressInit(&m_stream, 6, 0, 0) == BZ_OK;
        m_buffer.resize(kOutputPiece);
    }
    ~TBz2Writer() { BZ2_bzCompressEnd(&m_stream); }

    bool Write(std::string_view data)
    {
        m_stream.next_in = const_cast<char*>(data.data());
        m_stream.avail_in = static_cast<unsigned>(data.size());
        while (m_ok && m_stream.avail_in > 0)
            m_ok = Step(BZ_RUN) == BZ_RUN_OK;
        return m_ok;
    }

    bool Finish()
    {
        while (m_ok) {
            const int rc = Step(BZ_FINISH);
            if (rc == BZ_STREAM_END)
                return true;
            m_ok = rc == BZ_FINISH_OK;
        }
        return false;
    }

    qint64 TotalIn() const { return (qint64(m_stream.total_in_hi32) << 32) | m_stream.total_in_lo32; }
    qint64 TotalOut() const { return (qint64(m_stream.total_out_hi32) << 32) | m_stream.total_out_lo32; }

private:
    int Step(int action)
    {
        m_stream.next_out = m_buffer.data();
        m_stream.avail_out = static_cast<unsigned>(m_buffer.size());
        const int rc = BZ2_bzCompress(&m_stream, action);
        const qint64 produced = m_buffer.size() - m_stream.avail_out;
        if (produced > 0 && m_out.write(m_buffer.constData(), produced) != produced)
            return BZ_IO_ERROR;
        return rc;
    }

    QIODevice& m_out;
    bz_stream m_stream;
    QByteArray m_buffer;
    bool m_ok = false;
};

// Reads the decompressed lists block, a length L and L bytes of sectioned text,
// straight into the lists as the pieces come out of the decompressor. The block
// is whole only when the data holds exactly L bytes after the length: a negative
// length, or one that promises more or less than there is, is damage (a length of
// 0 in front of the text would otherwise load an empty project).
class TListsBlockParser final {
public:
    TListsBlockParser(TMultiOptions& lists, qint64 bound) : m_reader(lists), m_bound(bound) {}

    // false as soon as the data cannot be a whole block
    bool Feed(const char* data, qint64 size)
    {
        while (size > 0 && m_lengthBytes < 4) {
            m_length[m_lengthBytes++] = *data++;
            --size;
            if (m_lengthBytes == 4) {
                m_left = FromLE32(m_length);
                if (m_left < 0 || m_left > m_bound)
                    return false;
            }
        }
        if (size > m_left)
            return false;
        if (size > 0) {
            m_reader.Feed(std::string_view(data, static_cast<std::size_t>(size)));
            m_left -= size;
        }
        return true;
    }

    // true when the block was whole
    bool Finish()
    {
        if (m_lengthBytes < 4 || m_left > 0)
            return false;
        m_reader.Finish();
        return true;
    }

private:
    TSectionedReader m_reader;
    qint64 m_bound;
    char m_length[4] = {};
    int m_lengthBytes = 0;
    qint64 m_left = 0;
};

// A block of the project file: a length L and L bytes. Unlike a general block, a
// negative length or one that runs past the end of the file is damage.
bool ReadFileBlock(QIODevice& stream, QByteArray& memory)
{
    memory.clear();
    std::int32_t length = 0;
    if (!ReadLE32(stream, &length) || length < 0)
        return false;
    if (!stream.isSequential() && length > stream.size() - stream.pos())
        return false;
    memory.resize(length);
    if (stream.read(memory.data(), length) != length) {
        memory.clear();
        return false;
    }
    return true;
}

// The options block ends the file; bytes after it mean a length was wrong.
bool AtFileEnd(const QIODevice& stream)
{
    return stream.isSequential() || stream.pos() == stream.size();
}

bool ReadHeader(QIODevice& stream, QByteArray* header)
{
    if (!stream.seek(0))
        return false;
    *header = stream.read(kHeaderSize);
    return header->size() == kHeaderSize;
}

// Decompresses compressedSize bytes of the stream into the lists.
bool DecompressLists(QIODevice& stream, qint64 compressedSize, TMultiOptions& lists)
{
    if (compressedSize <= 0 || compressedSize > stream.size() - stream.pos())
        return false;
    const qint64 bound = std::min(kMaxDecompressed, std::max(kMinDecompressBound, compressedSize * kMaxExpansion));
    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    struct TEnd {
        bz_stream* s;
        ~TEnd() { BZ2_bzDecompressEnd(s); }
    } end{&bz};

    TListsBlockParser parser(lists, bound);
    QByteArray input;
    QByteArray output(kInputPiece, '\0');
    qint64 left = compressedSize;
    qint64 produced = 0;
    bool streamEnd = false;
    // a big project takes seconds to read: its progress is shown by the compressed bytes read
    struct TLoadProgress {
        bool shown = false;
        ~TLoadProgress()
        {
            if (shown) {
                AppBusy().Hide();
                AppBusy().SetMaximum(100);
            }
        }
    } busy;
    if (compressedSize > kShowLoadProgressFrom) {
        busy.shown = true;
        AppBusy().SetCaption(QStringLiteral("Loading project"));
        AppBusy().SetMaximum(compressedSize);
        AppBusy().Show();
    }
    while (!streamEnd) {
        if (bz.avail_in == 0) {
            if (left == 0)
                return false;  // the compressed data ended before the stream did
            input = stream.read(std::min(left, kInputPiece));
            if (input.isEmpty())
                return false;
            left -= input.size();
            if (busy.shown) {
                AppBusy().SetPosition(compressedSize - left);
                AppBusy().ProcessEvents();
            }
            bz.next_in = input.data();
            bz.avail_in = static_cast<unsigned>(input.size());
        }
        bz.next_out = output.data();
        bz.avail_out = static_cast<unsigned>(output.size());
        const int rc = BZ2_bzDecompress(&bz);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return false;
        const qint64 n = output.size() - bz.avail_out;
        produced += n;
        if (produced > bound)
            return false;
        if (!parser.Feed(output.constData(), n))
            return false;
        // read on to the end of the stream, so that its checksums are tested
        streamEnd = rc == BZ_STREAM_END;
    }
    // skip what is left of the block so that the next block follows
    if (left > 0 && !stream.seek(stream.pos() + left))
        return false;
    return parser.Finish();
}

} // namespace

TProjectSnapshot TProject::Snapshot() const
{
    TProjectSnapshot snapshot;
    snapshot.lists = m_lists.Snapshot();
    snapshot.thumbnail = m_thumbnail;
    snapshot.options = QByteArray::fromStdString(m_options.Text());
    return snapshot;
}

bool WriteProjectFile(QIODevice& stream, const TProjectSnapshot& project, const TProjectFileProgress& progress)
{
    if (!stream.seek(0) || stream.write(MakeHeader(0, 0)) != kHeaderSize)
        return false;

    // lists block: its length is known only when the compressor has finished
    const qint64 listsStart = stream.pos();
    if (!WriteLE32(stream, 0))
        return false;
    const qint64 textSize = project.lists.SectionedSize();
    if (textSize > INT32_MAX)
        return false;
    bool ok = true;
    {
        TBz2Writer writer(stream);
        if (progress.begin)
            progress.begin(textSize);
        // the progress is ended also when compressing fails
        struct TEnd {
            const TProjectFileProgress& progress;
            bool done = false;
            void Now()
            {
                if (done)
                    return;
                done = true;
                if (progress.inputDone)
                    progress.inputDone();
            }
            ~TEnd() { Now(); }
        } end{progress};
        char length[4];
        ToLE32(length, static_cast<std::int32_t>(textSize));
        ok = writer.Write(std::string_view(length, 4));
        if (ok)
            // pieces small enough that the progress moves every few tens of milliseconds
            ok = project.lists.WriteSectioned(
                [&](std::string_view piece) {
                    if (!writer.Write(piece))
                        return false;
                    if (progress.step)
                        progress.step(writer.TotalIn());
                    return true;
                },
                256 * 1024);
        end.Now();
        ok = writer.Finish() && ok;
        if (ok) {
            const qint64 compressed = writer.TotalOut();
            ok = compressed <= INT32_MAX && stream.seek(listsStart) && WriteLE32(stream, static_cast<std::int32_t>(compressed))
                && stream.seek(listsStart + 4 + compressed);
        }
    }
    if (!ok)
        return false;

    const qint64 thumbnailOffset = stream.pos();
    QByteArray thumbnail = project.thumbnail;
    if (!WriteBlock(stream, thumbnail))
        return false;
    const qint64 optionsOffset = stream.pos();
    QByteArray options = project.options;
    if (!WriteBlock(stream, options))
        return false;
    if (optionsOffset > INT32_MAX)
        return false;
    const qint64 end = stream.pos();
    return stream.seek(0)
        && stream.write(MakeHeader(static_cast<std::int32_t>(optionsOffset), static_cast<std::int32_t>(thumbnailOffset))) == kHeaderSize
        && stream.seek(end);
}

bool TProject::SaveToStream(QIODevice& stream)
{
    // the project as it is now: events run while compressing, and a crawl may
    // change the lists meanwhile
    const TProjectSnapshot snapshot = Snapshot();
    TBusyProgress& busy = AppBusy();
    TProjectFileProgress progress;
    progress.begin = [&busy](qint64 total) {
        busy.SetCaption(QStringLiteral("Compressing data..."));
        busy.SetMaximum(total);
        busy.Show();
    };
    progress.step = [this](qint64 bytesIn) { CompressProgress(bytesIn); };
    progress.inputDone = [&busy] {
        busy.Hide();
        busy.SetMaximum(100);
    };
    return WriteProjectFile(stream, snapshot, progress);
}

void TProject::CompressProgress(qint64 bytesTakenIn)
{
    TBusyProgress& busy = AppBusy();
    busy.SetPosition(bytesTakenIn);
    busy.ProcessEvents();
}

bool TProject::LoadFromStream(QIODevice& stream)
{
    QByteArray header;
    if (!ReadHeader(stream, &header))
        return false;
    std::int32_t compressedSize = 0;
    if (!ReadLE32(stream, &compressedSize))
        return false;
    TMultiOptions lists;
    if (!DecompressLists(stream, compressedSize, lists))
        return false;
    QByteArray thumbnail;
    QByteArray optionsText;
    if (!ReadFileBlock(stream, thumbnail) || !ReadFileBlock(stream, optionsText) || !AtFileEnd(stream))
        return false;
    if (TOptionsList* links = lists.FindList(ProjectList::Links)) {
        links->SetCaseSensitive(true);
        links->SetSorted(true);
    }
    m_lists.SwapLists(lists);
    m_thumbnail = thumbnail;
    m_options.SetText(ToView(optionsText));
    ReleaseThumbnail();
    return true;
}

bool TProject::LoadSummary(QIODevice& stream)
{
    QByteArray header;
    if (!ReadHeader(stream, &header))
        return false;
    const qint64 size = stream.size();
    auto seekTo = [&](qint64 offset) { return offset >= kHeaderSize + 4 && offset <= size - 4 && stream.seek(offset); };
    QByteArray thumbnail;
    QByteArray optionsText;
    // the thumbnail block, then the options block that follows it and ends the file
    bool ok = seekTo(FromLE32(header.constData() + 16)) && ReadFileBlock(stream, thumbnail)
        && ReadFileBlock(stream, optionsText) && AtFileEnd(stream);
    if (!ok) {
        // a damaged thumbnail block: the header also says where the options are
        thumbnail.clear();
        ok = seekTo(FromLE32(header.constData() + 12)) && ReadFileBlock(stream, optionsText) && AtFileEnd(stream);
    }
    if (!ok)
        return false;
    m_thumbnail = thumbnail;
    m_options.SetText(ToView(optionsText));
    ReleaseThumbnail();
    return true;
}

namespace {

QString ProjectFilePath(const std::string& name)
{
    return ProjectsFolder() + ToQString(name) + QStringLiteral("/Info/project.dat");
}

} // namespace

bool TProject::OpenProjectFile(const std::string& name, QFile& file, QIODevice::OpenMode mode)
{
    m_loadPath = ProjectFilePath(name);
    m_loadReason.clear();
    if (!IsSafeDiskName(name) || !QFileInfo::exists(m_loadPath)) {
        m_loadState = TLoadState::Missing;
        return false;
    }
    file.setFileName(m_loadPath);
    if (!file.open(mode)) {
        m_loadState = TLoadState::Unreadable;
        m_loadReason = file.errorString();
        return false;
    }
    return true;
}

void TProject::ReadFailed(const QFile& file)
{
    // a failing disk is not a damaged file
    if (file.error() != QFileDevice::NoError) {
        m_loadState = TLoadState::Unreadable;
        m_loadReason = file.errorString();
    } else {
        m_loadState = TLoadState::Damaged;
    }
}

bool TProject::LoadInfo(const std::string& name)
{
    QFile file;
    // unbuffered: a summary reads the header, thumbnail and options and not one
    // byte of the compressed lists between them
    if (!OpenProjectFile(name, file, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (!LoadSummary(file)) {
        ReadFailed(file);
        return false;
    }
    SetDiskName(name);
    m_loadState = TLoadState::SummaryOnly;
    return true;
}

bool TProject::Load(const std::string& name)
{
    QFile file;
    if (!OpenProjectFile(name, file, QIODevice::ReadOnly))
        return false;
    if (!LoadFromStream(file)) {
        ReadFailed(file);
        return false;
    }
    SetDiskName(name);
    m_loadState = TLoadState::Loaded;
    return true;
}

bool TProject::SaveForbidden() const
{
    return m_loadState != TLoadState::NotLoaded && m_loadState != TLoadState::Loaded;
}

QString TProject::LoadFailure() const
{
    switch (m_loadState) {
    case TLoadState::NotLoaded:
    case TLoadState::Loaded:
        return {};
    case TLoadState::SummaryOnly:
        return QStringLiteral("only its summary was read");
    case TLoadState::Missing:
        return QStringLiteral("there is no such file");
    case TLoadState::Unreadable:
        return m_loadReason;
    case TLoadState::Damaged:
        return QStringLiteral("the file is damaged");
    }
    return {};
}

bool TProject::PrepareSave(QString* path, QString* error)
{
    // what is on disk is more than this object holds: writing would lose it
    if (SaveForbidden()) {
        if (error)
            *error = QStringLiteral("Cannot save the project over %1: it was not read (%2)%3")
                         .arg(m_loadPath, LoadFailure(),
                              m_loadState == TLoadState::Missing ? QString() : QStringLiteral("; the file is kept as it was"));
        return false;
    }
    if (!GetBoolean(m_options, Option::WasSaved)) {
        const std::string base = GetDiskName();
        std::string candidate = base;
        for (int n = 1; QFileInfo::exists(ProjectsFolder() + ToQString(candidate)); ++n)
            candidate = base + "(" + std::to_string(n) + ")";
        SetString(m_options, Option::DiskName, candidate);
    }
    SetBoolean(m_options, Option::WasSaved, true);
    const QString folder = Folder();
    QString reason;
    if (!MakeFolder(folder + QStringLiteral("Info"), &reason)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1: %2").arg(folder + QStringLiteral("Info"), reason);
        return false;
    }
    *path = folder + QStringLiteral("Info/project.dat");
    return true;
}

bool TProject::Save(QString* error)
{
    QString path;
    if (!PrepareSave(&path, error))
        return false;
    return SaveObjectToFile(*this, path, error);
}

namespace {

// A picture's file name: the hexadecimal digits of its record's FileID and ".jpg".
bool IsPictureFileName(const QString& name)
{
    if (!name.endsWith(QLatin1String(".jpg")) || name.size() <= 4 || name.size() > 32 + 4)
        return false;
    for (qsizetype i = 0; i < name.size() - 4; ++i) {
        const QChar c = name[i];
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
              || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

int TProject::RemoveStrayPictures()
{
    // an unsaved project's folder name is not its own yet; a project not read whole
    // does not know which pictures its file names
    if (!GetBoolean(m_options, Option::WasSaved) || SaveForbidden() || !Pictures())
        return 0;
    const QString folder = Folder();
    if (QFileInfo(folder.chopped(1)).isSymLink())
        return 0;
    const TOptionsList& pictures = *Pictures();
    int removed = 0;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpg.part")},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        bool stray = name.endsWith(QLatin1String(".part")) && IsPictureFileName(name.chopped(5));
        if (!stray && IsPictureFileName(name)) {
            std::string_view line;
            TFileRecord r;
            const std::string fileID = "FILE-" + ToStdString(name.chopped(4));
            stray = !pictures.FindValue(fileID, &line) || !r.FromText(line) || r.Status != flsSucceed || r.FileName != ToStdString(name);
        }
        if (stray && QFile::remove(folder + name))
            ++removed;
    }
    return removed;
}

void TProject::DeleteFiles(TProjectLock& lock)
{
    // the folder name never leaves the projects folder (GetDiskName sees to that),
    // and a link found in the folder's place is removed, never followed
    const QString folder = Folder();
    const QString folderPath = folder.chopped(1);
    if (QFileInfo(folderPath).isSymLink()) {
        QFile::remove(folderPath);
        return;
    }
    QStringList files;
    ListFiles(folder + QStringLiteral("*.jpg"), files, false, false, false);
    DeleteListedFiles(files);
    const QString info = folder + QStringLiteral("Info");
    if (QFileInfo(info).isSymLink()) {
        QFile::remove(info);
    } else {
        ListFiles(info + QStringLiteral("/*.dat"), files, false, false, false);
        // the held lock's file goes when the lock is let go: removed from under
        // the lock, its release would find it gone (another holder in this
        // process, say the window that has the project open, lets go of it later)
        if (lock.HeldAlone() && lock.DiskName() == GetDiskName())
            files.removeAll(TProjectLock::FilePath(lock.DiskName()));
        DeleteListedFiles(files);
    }
    lock.Release();
    // (a link in Info's place is gone already, and rmdir leaves what it led to)
    QDir().rmdir(info);
    QDir().rmdir(folder);
}

void ListFiles(const QString& mask, QStringList& names, bool withFolders, bool namesOnly, bool foldersOnly)
{
    names.clear();
    const QFileInfo maskInfo(mask);
    const QString folderPath = maskInfo.path();
    QString prefix = folderPath;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QDir folder(folderPath);
    if (withFolders) {
        if (!folder.exists() || !folder.isReadable())
            return;
        const QStringList subFolders = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& name : subFolders)
            names.append(namesOnly ? name : prefix + name);
    }
    if (foldersOnly)
        return;
    const QStringList files = folder.entryList({maskInfo.fileName()}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : files)
        names.append(namesOnly ? name : prefix + name);
}

void DeleteListedFiles(const QStringList& names)
{
    for (const QString& name : names)
        QFile::remove(name);
}
