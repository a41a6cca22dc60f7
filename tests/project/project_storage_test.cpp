/*
 * Tests the project file layout, and how TProject reads, writes and deletes that file. The file is
 * a header holding offsets, then a bzip2 lists block, a thumbnail block and an options block that
 * ends the file. Loading refuses every kind of damaged copy and leaves the project untouched,
 * while a summary reads only the thumbnail and options and survives a damaged thumbnail. Saving
 * picks a free folder, writes through a flushed temporary name, refuses to overwrite a file that
 * was not read whole, and reports failures with the path and the system's reason. The last tests
 * cover deleting project files, removing stray pictures, ListFiles, and how TProjectList handles
 * damaged folders.
 */
#include "project/file_record.h"
#include "project/project.h"
#include "project/project_list.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"
#include "base/persist.h"

#include "support/busy_recorder.h"
#include "support/damaged_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <bzlib.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <stdexcept>

namespace {

// Adds count documents and a matching link for each one. The prefix keeps two batches apart, for
// example page0 and more0.
void AddDocuments(TProject& project, int count, const std::string& prefix = "page")
{
    for (int i = 0; i < count; ++i) {
        TFileRecord r;
        r.Link = "http://www.h.com/gallery/" + prefix + std::to_string(i) + ".html";
        r.Referer = "http://www.h.com/";
        r.Origin = "None";
        project.Documents()->Add(r.ToLine());
        project.Links()->Add(r.Link);
    }
}

// Writes the file into an in-memory buffer, so the layout can be inspected without touching the
// disk.
QByteArray Saved(TProject& project)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::ReadWrite);
    EXPECT_TRUE(project.SaveToStream(out));
    return bytes;
}

// Decompresses into a fixed 64 MB buffer. BZ2_bzBuffToBuffDecompress sets size to the number of
// bytes it produced. Any error, including output larger than the buffer, gives an empty array, so
// the size checks that follow fail instead of reading garbage.
QByteArray Bunzip(const QByteArray& compressed)
{
    QByteArray out(64 << 20, '\0');
    unsigned int size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffDecompress(out.data(), &size, const_cast<char*>(compressed.constData()),
                                   static_cast<unsigned>(compressed.size()), 0, 0) != BZ_OK)
        return {};
    out.resize(size);
    return out;
}

// The damaged copies of a saved file, each named by what is wrong with it.
std::vector<std::pair<std::string, QByteArray>> DamagedCopies(TProject& source)
{
    // Reads three values from the header: the lists length at byte 220, the thumbnail block's
    // offset at 16 and the options block's offset at 12, as the layout test checks.
    const QByteArray good = Saved(source);
    const std::int32_t l1 = FromLE32(good.constData() + 220);
    const std::int32_t thumbOffset = FromLE32(good.constData() + 16);
    const std::int32_t optionsOffset = FromLE32(good.constData() + 12);
    const QByteArray text = QByteArray::fromStdString(source.Lists().SectionedText());
    std::vector<std::pair<std::string, QByteArray>> damaged;
    // The cuts fall at an empty file, just before the lists length field, inside that field, in
    // the middle of the compressed lists, inside the thumbnail length field, and one byte short of
    // the whole file.
    for (int cut : {0, 100, 219, 223, 224 + l1 / 2, 224 + l1 + 2, static_cast<int>(good.size()) - 1})
        damaged.emplace_back("cut short at " + std::to_string(cut), good.left(cut));
    damaged.emplace_back("negative lists length", WithNumber(good, 220, -5));
    damaged.emplace_back("lists length past the end", WithNumber(good, 220, 0x7FFFFFF0));
    QByteArray corrupt = good;
    // XOR with 0x5A changes one byte in the middle of the compressed stream.
    corrupt[224 + l1 / 2] = static_cast<char>(corrupt[224 + l1 / 2] ^ 0x5A);
    damaged.emplace_back("corrupt bzip2", corrupt);
    // the inner length must say exactly how much text follows it
    damaged.emplace_back("negative inner length", WithListsBlock(good, InnerBlock(-1, text)));
    damaged.emplace_back("inner length 0 before the text", WithListsBlock(good, InnerBlock(0, text)));
    damaged.emplace_back("inner length short of the text", WithListsBlock(good, InnerBlock(static_cast<std::int32_t>(text.size()) - 10, text)));
    damaged.emplace_back("inner length past the text", WithListsBlock(good, InnerBlock(static_cast<std::int32_t>(text.size()) + 1000, text)));
    damaged.emplace_back("inner length field cut", WithListsBlock(good, QByteArray(2, '\0')));
    damaged.emplace_back("thumbnail length past the end", WithNumber(good, thumbOffset, 1 << 30));
    damaged.emplace_back("negative thumbnail length", WithNumber(good, thumbOffset, -1));
    damaged.emplace_back("negative options length", WithNumber(good, optionsOffset, -1));
    damaged.emplace_back("options length short of the end", WithNumber(good, optionsOffset, FromLE32(good.constData() + optionsOffset) - 5));
    // Four extra bytes after the options block break the rule that the options block ends the
    // file.
    damaged.emplace_back("bytes after the options block", good + "junk");
    {
        // 16 MB of one letter compresses to a few hundred bytes
        const int textSize = 16 << 20;
        // The inner length matches the text exactly: "[Documents]\r\n" is 13 bytes, so 13 +
        // (textSize - 13) = textSize. Only the size of the decompressed text can therefore be the
        // reason for refusal.
        damaged.emplace_back("decompression bomb", WithListsBlock(good, InnerBlock(textSize, "[Documents]\r\n" + QByteArray(textSize - 13, 'A'))));
    }
    return damaged;
}

TEST(ProjectFile, LayoutHeaderBlocksAndOffsets)
{
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Cats");
    AddDocuments(project, 3);
    const QByteArray file = Saved(project);
    // 232 bytes covers the 224-byte prefix plus at least the thumbnail and options length fields,
    // so the reads below stay inside the file.
    ASSERT_GT(file.size(), 232);
    EXPECT_EQ(file.at(0), '\x0A');
    EXPECT_EQ(file.mid(1, 10), "PLMPRJ 2.0");
    EXPECT_EQ(file.at(20), '\x21');
    const std::int32_t l1 = FromLE32(file.constData() + 220);
    const std::int32_t thumbOffset = FromLE32(file.constData() + 16);
    const std::int32_t optionsOffset = FromLE32(file.constData() + 12);
    // The lists block starts at 224, so the thumbnail length field comes right after it. For
    // example, a lists length of 500 puts it at 724.
    EXPECT_EQ(thumbOffset, 224 + l1);
    const std::int32_t l2 = FromLE32(file.constData() + thumbOffset);
    EXPECT_EQ(file.mid(thumbOffset + 4, l2), project.ThumbnailStream());
    // The options offset is the thumbnail offset plus 4 for the length field plus the thumbnail's
    // length.
    EXPECT_EQ(optionsOffset, thumbOffset + 4 + l2);
    const std::int32_t l3 = FromLE32(file.constData() + optionsOffset);
    EXPECT_EQ(optionsOffset + 4 + l3, file.size());  // the options block ends the file
    EXPECT_EQ(file.mid(optionsOffset + 4), QByteArray::fromStdString(project.Options().Text()));

    // the lists block is a plain bzip2 stream (block size 6) of one block: L, then the sectioned text
    const QByteArray compressed = file.mid(224, l1);
    EXPECT_TRUE(compressed.startsWith("BZh6"));
    const QByteArray inner = Bunzip(compressed);
    ASSERT_GE(inner.size(), 4);
    const std::string text = project.Lists().SectionedText();
    // The decompressed text starts with its own 4-byte little-endian length, which must equal the
    // sectioned text's size.
    EXPECT_EQ(FromLE32(inner.constData()), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(inner.mid(4).toStdString(), text);
}

TEST(ProjectFile, LoadGivesBackListsThumbnailAndOptions)
{
    TTempHome home;
    TProject project;
    AddDocuments(project, 700);
    project.Links()->Add("http://A/");
    project.Links()->Add("http://a/");
    project.ThumbnailStream() = QByteArray("\xFF\xD8\xFF thumb", 10);
    // A CR LF inside an option value checks that the options block keeps line breaks in values.
    SetString(project.Options(), Option::Comments, "two\r\nlines");
    const QByteArray file = Saved(project);

    TProject loaded;
    QByteArray bytes = file;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    ASSERT_TRUE(loaded.LoadFromStream(in));
    EXPECT_EQ(loaded.Lists().SectionedText(), project.Lists().SectionedText());
    EXPECT_EQ(loaded.ThumbnailStream(), project.ThumbnailStream());
    EXPECT_EQ(loaded.Options().Text(), project.Options().Text());
    ASSERT_NE(loaded.Links(), nullptr);
    EXPECT_TRUE(loaded.Links()->Sorted());
    EXPECT_TRUE(loaded.Links()->CaseSensitive());
    EXPECT_EQ(loaded.Links()->IndexOf("http://a/"), loaded.Links()->IndexOf("http://A/") + 1);
    EXPECT_EQ(GetString(*loaded.Documents(), project.Documents()->GetName(699)), GetString(*project.Documents(), project.Documents()->GetName(699)));
}

// Bytes 230 to 239 lie inside the compressed lists, which start at 224. A summary that still
// succeeds therefore skips that block, while a full load of the same bytes fails. The summary also
// leaves the project's own lists as they were.
TEST(ProjectFile, SummaryReadsOnlyThumbnailAndOptions)
{
    TTempHome home;
    TProject project;
    AddDocuments(project, 5);
    QByteArray file = Saved(project);
    // spoil the compressed lists: a summary must not look at them
    for (int i = 230; i < 240; ++i)
        file[i] = 'x';
    TProject summary;
    AddDocuments(summary, 2, "mine");
    const std::string lists = summary.Lists().SectionedText();
    QBuffer in(&file);
    in.open(QIODevice::ReadOnly);
    ASSERT_TRUE(summary.LoadSummary(in));
    EXPECT_EQ(summary.Options().Text(), project.Options().Text());
    EXPECT_EQ(summary.ThumbnailStream(), project.ThumbnailStream());
    EXPECT_EQ(summary.Lists().SectionedText(), lists);
    TProject full;
    QBuffer again(&file);
    again.open(QIODevice::ReadOnly);
    EXPECT_FALSE(full.LoadFromStream(again));
}

TEST(ProjectFile, DamagedFilesAreRefusedAndLeaveTheProjectAsItWas)
{
    TTempHome home;
    TProject source;
    AddDocuments(source, 50);
    {
        // the helper's own output, undamaged, loads: the rows below fail for their damage alone
        const QByteArray good = Saved(source);
        // The file is rebuilt with the helpers from the project's own length and text; it must
        // still load, which shows the helpers produce a valid block.
        QByteArray rebuilt = WithListsBlock(good, InnerBlock(static_cast<std::int32_t>(source.Lists().SectionedSize()),
                                                             QByteArray::fromStdString(source.Lists().SectionedText())));
        TProject loaded;
        QBuffer in(&rebuilt);
        in.open(QIODevice::ReadOnly);
        ASSERT_TRUE(loaded.LoadFromStream(in));
        EXPECT_EQ(loaded.Lists().SectionedText(), source.Lists().SectionedText());
    }
    // Each damaged copy is loaded into a project with content of its own, and that content must
    // stay exactly as it was, so loading is all or nothing.
    for (auto& [what, bytes] : DamagedCopies(source)) {
        TProject project;
        AddDocuments(project, 3, "kept");
        SetString(project.Options(), Option::Title, "Kept");
        const std::string lists = project.Lists().SectionedText();
        const std::string options = project.Options().Text();
        const QByteArray thumbnail = project.ThumbnailStream();
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        EXPECT_FALSE(project.LoadFromStream(in)) << what;
        EXPECT_EQ(project.Lists().SectionedText(), lists) << what;
        EXPECT_EQ(project.Options().Text(), options) << what;
        EXPECT_EQ(project.ThumbnailStream(), thumbnail) << what;
    }
}

// A summary needs only the options block. A thumbnail with a wrong length or a wrong offset is
// dropped and left empty. A wrong options offset alone is still read as long as the blocks are
// otherwise whole, while a broken options length, two wrong offsets or trailing bytes refuse the
// summary and leave the options as they were.
TEST(ProjectFile, ASummaryOutlivesADamagedThumbnailBlock)
{
    TTempHome home;
    TProject source;
    AddDocuments(source, 5);
    SetString(source.Options(), Option::Title, "Listed");
    const QByteArray good = Saved(source);
    const std::int32_t thumbOffset = FromLE32(good.constData() + 16);
    const std::int32_t optionsOffset = FromLE32(good.constData() + 12);
    struct TCase {
        const char* what;
        QByteArray bytes;
        bool read;            // the summary is read
        bool thumbnailKept;   // with the thumbnail
    } cases[] = {
        {"whole", good, true, true},
        {"negative thumbnail length", WithNumber(good, thumbOffset, -1), true, false},
        {"thumbnail length past the end", WithNumber(good, thumbOffset, 1 << 30), true, false},
        {"thumbnail length short", WithNumber(good, thumbOffset, FromLE32(good.constData() + thumbOffset) - 7), true, false},
        {"thumbnail offset wrong", WithNumber(good, 16, thumbOffset + 3), true, false},
        {"options offset wrong, blocks whole", WithNumber(good, 12, 5), true, true},
        {"negative options length", WithNumber(good, optionsOffset, -1), false, false},
        {"both offsets wrong", WithNumber(WithNumber(good, 16, 7), 12, 9), false, false},
        {"bytes after the options block", good + "junk", false, false},
    };
    for (TCase& c : cases) {
        TProject summary;
        const std::string optionsBefore = summary.Options().Text();
        QBuffer in(&c.bytes);
        in.open(QIODevice::ReadOnly);
        ASSERT_EQ(summary.LoadSummary(in), c.read) << c.what;
        if (!c.read) {
            EXPECT_EQ(summary.Options().Text(), optionsBefore) << c.what;
            continue;
        }
        EXPECT_EQ(summary.Options().Text(), source.Options().Text()) << c.what;
        EXPECT_EQ(summary.ThumbnailStream(), c.thumbnailKept ? source.ThumbnailStream() : QByteArray()) << c.what;
    }
}

// Cats and Cats(1) already exist, so the first save picks Cats(2). A new title on a later save
// does not move the folder, and Load refuses a name that climbs out with "..".
TEST(ProjectStorage, FirstSaveChoosesAFreeFolderAndLaterSavesKeepIt)
{
    TTempHome home;
    QDir().mkpath(ProjectsFolder() + "Cats");
    QDir().mkpath(ProjectsFolder() + "Cats(1)");
    TProject project;
    SetString(project.Options(), Option::Title, "Cats");
    ASSERT_TRUE(project.Save());
    EXPECT_EQ(project.GetDiskName(), "Cats(2)");
    EXPECT_TRUE(GetBoolean(project.Options(), Option::WasSaved));
    EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + "Cats(2)/Info/project.dat"));
    SetString(project.Options(), Option::Title, "Dogs");
    ASSERT_TRUE(project.Save());
    EXPECT_EQ(project.GetDiskName(), "Cats(2)");
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "Dogs"));

    TProject loaded;
    ASSERT_TRUE(loaded.Load("Cats(2)"));
    EXPECT_EQ(GetString(loaded.Options(), Option::Title), "Dogs");
    TProject info;
    ASSERT_TRUE(info.LoadInfo("Cats(2)"));
    EXPECT_EQ(info.GetDiskName(), "Cats(2)");
    // A folder without a project file gives false instead of an empty project.
    EXPECT_FALSE(info.LoadInfo("Cats"));      // a folder without a project file
    EXPECT_FALSE(info.Load("../Projects/Cats(2)"));  // never outside the projects folder
}

// 20000 documents make compression long enough for several progress reports.
TEST(ProjectStorage, SaveShowsCompressionProgressAndHidesItAgain)
{
    TTempHome home;
    TBusyRecorder busy;
    TProject project;
    AddDocuments(project, 20000);
    ASSERT_TRUE(project.Save());
    EXPECT_EQ(busy.events, QStringList({"show Compressing data...", "hide Compressing data..."}));
    EXPECT_FALSE(busy.IsVisible());
    EXPECT_EQ(busy.Maximum(), 100);
    EXPECT_GT(busy.processEventsCalls, 1);
    // positions are the compressor's count of bytes taken in
    EXPECT_GT(busy.maxPositionSeen, project.Lists().SectionedSize() / 2);
    EXPECT_LE(busy.maxPositionSeen, project.Lists().SectionedSize() + 4);
}

// Throws from the middle of a save, as a crash or a full disk would cut it off.
class TCuttingBusy final : public TBusyProgress {
public:
    // Registered as the application's busy object, so the first progress report during a Save
    // throws.
    TCuttingBusy() { SetAppBusy(this); }
    ~TCuttingBusy() override { SetAppBusy(nullptr); }
    void ProcessEvents() override { throw std::runtime_error("cut off"); }
};

// A save cut off by an exception keeps the previous file byte for byte, leaves no temporary file
// in Info, and hides the progress. A later save then succeeds and holds all 5010 documents.
TEST(ProjectStorage, ASaveCutOffLeavesThePreviousFileWhole)
{
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Safe");
    AddDocuments(project, 10);
    ASSERT_TRUE(project.Save());
    const QString path = ProjectsFolder() + "Safe/Info/project.dat";
    const QByteArray before = ReadFileBytes(path);
    AddDocuments(project, 5000, "more");
    {
        TCuttingBusy cutting;
        // EXPECT_THROW shows that Save does not swallow the exception; the file checks below show
        // it cleaned up on the way out.
        EXPECT_THROW(project.Save(), std::runtime_error);
        EXPECT_FALSE(cutting.IsVisible());
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(QDir(ProjectsFolder() + "Safe/Info").entryList(QDir::Files), QStringList({"project.dat"}));
    ASSERT_TRUE(project.Save());
    TProject loaded;
    ASSERT_TRUE(loaded.Load("Safe"));
    EXPECT_EQ(loaded.Documents()->Count(), 5010);
}

// Each way a load can fail sets LoadState and LoadFailure and forbids saving: a damaged file, a
// missing project, an unsafe name, or a summary only. Save then refuses with a message naming the
// folder and the reason. The damaged file and the list of folders stay as they were.
TEST(ProjectStorage, AProjectNotReadWholeIsNeverSavedOverItsFile)
{
    TTempHome home;
    TProject source;
    SetString(source.Options(), Option::Title, "Kept");
    AddDocuments(source, 25);
    ASSERT_TRUE(source.Save());
    const QString path = ProjectsFolder() + "Kept/Info/project.dat";
    const QByteArray good = ReadFileBytes(path);
    // An inner length of -1 spoils only the lists block, so the summary still reads while a full
    // load fails.
    const QByteArray damaged = WithListsBlock(good, InnerBlock(-1, QByteArray::fromStdString(source.Lists().SectionedText())));
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const QStringList folders = QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    struct TCase {
        const char* what;
        std::function<bool(TProject&)> read;
        TLoadState state;
        const char* failure;
    } cases[] = {
        {"damaged file", [](TProject& p) { return p.Load("Kept"); }, TLoadState::Damaged, "the file is damaged"},
        {"no such project", [](TProject& p) { return p.Load("Nothing"); }, TLoadState::Missing, "there is no such file"},
        {"unsafe name", [](TProject& p) { return p.Load("../Kept"); }, TLoadState::Missing, "there is no such file"},
        {"summary only", [](TProject& p) { return !p.LoadInfo("Kept"); }, TLoadState::SummaryOnly, "only its summary was read"},
    };
    for (const TCase& c : cases) {
        TProject project;
        EXPECT_FALSE(project.SaveForbidden()) << c.what;
        // In the summary case the lambda negates LoadInfo, which succeeds, so every row expects
        // false here.
        EXPECT_FALSE(c.read(project)) << c.what;
        EXPECT_EQ(project.LoadState(), c.state) << c.what;
        EXPECT_EQ(project.LoadFailure(), c.failure) << c.what;
        EXPECT_TRUE(project.SaveForbidden()) << c.what;
        QString error;
        EXPECT_FALSE(project.Save(&error)) << c.what;
        EXPECT_TRUE(error.startsWith("Cannot save the project over " + ProjectsFolder())) << error.toStdString();
        EXPECT_TRUE(error.contains(c.failure)) << error.toStdString();
        EXPECT_EQ(ReadFileBytes(path), damaged) << c.what;
        // The folder list is compared too, so a refused save cannot fall back to creating a new
        // folder.
        EXPECT_EQ(QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders) << c.what;
    }

    // once the file is whole again the same object reads it and may save it
    TProject project;
    // This failed load shows that the same object can recover: once the file is whole again, Load
    // succeeds and clears the ban.
    EXPECT_FALSE(project.Load("Kept"));
    ASSERT_TRUE(WriteFileBytes(path, good));
    ASSERT_TRUE(project.Load("Kept"));
    EXPECT_EQ(project.LoadState(), TLoadState::Loaded);
    EXPECT_EQ(project.LoadFailure(), "");
    EXPECT_FALSE(project.SaveForbidden());
    EXPECT_EQ(project.Documents()->Count(), 25);
    EXPECT_TRUE(project.Save());
}

// A folder in place of the project file gives Unreadable, not Damaged, with a failure text that is
// not the damaged one, and saving stays forbidden.
TEST(ProjectStorage, AFileTheSystemWillNotReadIsNotCalledDamaged)
{
    TTempHome home;
    // a folder where the project file should be: there, but not readable as a file
    QDir().mkpath(ProjectsFolder() + "Odd/Info/project.dat");
    TProject project;
    EXPECT_FALSE(project.Load("Odd"));
    EXPECT_EQ(project.LoadState(), TLoadState::Unreadable);
    EXPECT_FALSE(project.LoadFailure().isEmpty());
    EXPECT_NE(project.LoadFailure(), "the file is damaged");
    EXPECT_TRUE(project.SaveForbidden());
    TProject summary;
    EXPECT_FALSE(summary.LoadInfo("Odd"));
    EXPECT_EQ(summary.LoadState(), TLoadState::Unreadable);
}

// Records every flush to the disk: what was flushed, and what the project file
// held at that moment; can make one of them fail.
struct TSyncSpy {
    struct TCall {
        QString target;
        QByteArray fileThen;
    };
    // Sync is a static function handed to SetSyncCall, so the state it records has to be static as
    // well.
    static inline std::vector<TCall> calls;
    static inline QString watched;
    // The 1-based number of the call to fail. Because calls is never empty when it is compared, 0
    // never fails anything.
    static inline std::size_t failAt = 0;

    TSyncSpy(const QString& file, std::size_t failingCall)
    {
        calls.clear();
        watched = file;
        failAt = failingCall;
        SetSyncCall(&Sync);
    }
    ~TSyncSpy() { SetSyncCall(nullptr); }

    static int Sync(int fd)
    {
        char target[4096];
        // Turns the descriptor into its path through /proc, which exists on Linux. If readlink
        // fails, n is negative and an empty target is recorded.
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        calls.push_back({QString::fromLocal8Bit(target, n < 0 ? 0 : n), ReadFileBytes(watched)});
        if (calls.size() == failAt) {
            // Fails with EIO, the error whose text the failure cases expect.
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
};

// A save flushes twice. First it flushes the new file under a temporary name in the same folder,
// while the old file still has the real name. Then, after the rename, it flushes the Info folder,
// when the real name already holds the new bytes.
TEST(ProjectStorage, TheFileIsOnTheDiskBeforeItsNameAndTheNameAfter)
{
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Durable");
    AddDocuments(project, 10);
    ASSERT_TRUE(project.Save());
    // Canonical, because the paths read back from /proc are fully resolved.
    const QString info = QFileInfo(ProjectsFolder() + "Durable/Info").canonicalFilePath();
    const QString path = info + "/project.dat";
    const QByteArray before = ReadFileBytes(path);
    AddDocuments(project, 10, "more");
    {
        TSyncSpy spy(path, 0);
        ASSERT_TRUE(project.Save());
        ASSERT_EQ(TSyncSpy::calls.size(), 2u);
        // first the new file, under another name, while the old one still stands
        EXPECT_EQ(QFileInfo(TSyncSpy::calls[0].target).path(), info);
        EXPECT_NE(TSyncSpy::calls[0].target, path);
        EXPECT_EQ(TSyncSpy::calls[0].fileThen, before);
        // then the folder, once the new file has the name
        EXPECT_EQ(TSyncSpy::calls[1].target, info);
        EXPECT_EQ(TSyncSpy::calls[1].fileThen, ReadFileBytes(path));
        EXPECT_NE(ReadFileBytes(path), before);
    }
}

TEST(ProjectStorage, AFailedWriteNamesTheFileAndTheSystemsReason)
{
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Failing");
    AddDocuments(project, 10);
    ASSERT_TRUE(project.Save());
    const QString folder = ProjectsFolder() + "Failing/";
    const QString path = folder + "Info/project.dat";
    const QByteArray before = ReadFileBytes(path);
    AddDocuments(project, 10, "more");
    const QByteArray after = Saved(project);
    struct TCase {
        const char* what;
        std::size_t failingSync;
        bool replaced;
        const char* message;
    } cases[] = {
        {"the new file cannot be flushed", 1, false, "Cannot write %1: Input/output error; the file there was left as it was"},
        {"the folder cannot be flushed", 2, true, "Cannot write %1: the folder could not be flushed to the disk: Input/output error"},
    };
    // If the first flush fails, the old file is kept. If the folder flush fails, the file has
    // already been replaced. In both cases no other file, hidden or not, is left in Info.
    for (const TCase& c : cases) {
        // The old bytes are restored before each case, so the second case starts from the same
        // file.
        ASSERT_TRUE(WriteFileBytes(path, before));
        TSyncSpy spy(path, c.failingSync);
        QString error;
        EXPECT_FALSE(project.Save(&error)) << c.what;
        EXPECT_EQ(error, QString::fromLatin1(c.message).arg(path)) << c.what;
        EXPECT_EQ(ReadFileBytes(path), c.replaced ? after : before) << c.what;
        EXPECT_EQ(QDir(folder + "Info").entryList(QDir::Files | QDir::Hidden), QStringList({"project.dat"})) << c.what;
    }

    // a file where the Info folder should be, and a folder where the project file should be
    TProject blocked;
    SetString(blocked.Options(), Option::Title, "Blocked");
    ASSERT_TRUE(WriteFileBytes(ProjectsFolder() + "Blocked", "a file"));
    SetString(blocked.Options(), Option::DiskName, "Blocked");
    // DiskName and WasSaved set by hand make Save treat Blocked as a folder from an earlier save,
    // so it runs into the plain file there.
    SetBoolean(blocked.Options(), Option::WasSaved, true);
    QString error;
    EXPECT_FALSE(blocked.Save(&error));
    EXPECT_EQ(error, "Cannot create the folder " + ProjectsFolder() + "Blocked/Info: Not a directory");
    QFile::remove(ProjectsFolder() + "Blocked");
    // Next a folder takes the project file's name. Save fails and leaves that folder in place.
    QDir().mkpath(ProjectsFolder() + "Blocked/Info/project.dat");
    EXPECT_FALSE(blocked.Save(&error));
    EXPECT_TRUE(error.startsWith("Cannot write " + ProjectsFolder() + "Blocked/Info/project.dat: ")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(ProjectsFolder() + "Blocked/Info/project.dat").isDir());
}

TEST(ProjectStorage, DeleteFilesRemovesPicturesAndProjectFileButNotForeignFiles)
{
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Gone");
    ASSERT_TRUE(project.Save());
    const QString folder = ProjectsFolder() + "Gone/";
    WriteFileBytes(folder + "004A0F3B02C5.jpg", "jpeg");
    WriteFileBytes(folder + "notes.txt", "mine");
    // the lock is let go after the other files, so that its file goes without a complaint
    static QStringList warnings;
    warnings.clear();
    // Collects every message above debug and info, so a warning from removing the lock file fails
    // the test.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings.append(text);
        });
    TProjectLock lock;
    ASSERT_TRUE(lock.Acquire(project.GetDiskName()));
    ASSERT_TRUE(QFileInfo::exists(TProjectLock::FilePath(project.GetDiskName())));
    // Removes the picture whose name is in the crawl's style and the Info folder with its lock
    // file, but keeps notes.txt and with it the folder.
    project.DeleteFiles(lock);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + "004A0F3B02C5.jpg"));
    EXPECT_FALSE(QFileInfo::exists(folder + "Info"));
    EXPECT_TRUE(QFileInfo::exists(folder + "notes.txt"));
    QFile::remove(folder + "notes.txt");
    TProjectLock none;
    // Once notes.txt is gone, a call with a lock that holds nothing removes the now-empty folder.
    project.DeleteFiles(none);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Pictures a killed crawl wrote after its last save are named by no saved record:
// they go, and so do pictures left half-written; what records name stays, and so
// does every file of another name.
TEST(ProjectStorage, StrayPicturesGoAndNamedOnesStay)
{
    TTempHome home;
    TProject project;
    SetString(project.Options(), Option::Title, "Stray");
    ASSERT_TRUE(project.Save());
    auto picture = [&](const char* id, const char* status, const char* fileName) {
        TFileRecord r;
        r.FileID = id;
        r.Link = std::string("http://127.0.0.1/") + id + ".jpg";
        r.IsPicture = true;
        r.Status = status;
        r.FileName = fileName;
        project.StoreRecord(r);
    };
    picture("FILE-00000000000A", "flsSucceed", "00000000000A.jpg");
    picture("FILE-00000000000B", "flsInitial", "");       // to be fetched again: it writes its file anew
    picture("FILE-00000000000C", "flsProcessing", "");
    picture("FILE-00000000000D", "flsDeferred", "00000000000D.jpg");
    const QString folder = project.Folder();
    const QStringList written = {"00000000000A.jpg", "00000000000B.jpg", "00000000000C.jpg", "00000000000D.jpg",
                                 "0000000000EE.jpg", "00000000000A.jpg.part", "0000000000FF.jpg.part",
                                 "holiday.jpg", "notes.txt", "0000000000EE.png"};
    for (const QString& name : written)
        ASSERT_TRUE(WriteFileBytes(folder + name, "x"));
    // Six of the ten files go. These are the .jpg files of B, C and D, whose records have not
    // succeeded, EE.jpg with no record at all, and both .part files. A.jpg of the succeeded record
    // stays, along with the .png, holiday.jpg and notes.txt.
    EXPECT_EQ(project.RemoveStrayPictures(), 6);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{"00000000000A.jpg", "0000000000EE.png", "holiday.jpg", "notes.txt"}));

    // a project not saved yet has no folder of its own: nothing there is touched
    TProject unsaved;
    SetString(unsaved.Options(), Option::Title, "Stray");
    // An unsaved project with the same title works out the same folder, yet removes nothing there.
    ASSERT_EQ(unsaved.Folder(), folder);
    EXPECT_EQ(unsaved.RemoveStrayPictures(), 0);
    EXPECT_TRUE(QFileInfo::exists(folder + "00000000000A.jpg"));
}

TEST(DiskHelpers, ListFilesByMaskWithAndWithoutFolders)
{
    TTempHome home;
    const QString root = home.Path() + "list/";
    WriteFileBytes(root + "a.jpg", "");
    WriteFileBytes(root + "b.JPG", "");
    WriteFileBytes(root + "c.dat", "");
    QDir().mkpath(root + "sub");
    QStringList names;
    // Each call replaces the contents of names. With these flags only matching files come back, by
    // name, and the mask also catches b.JPG.
    ListFiles(root + "*.jpg", names, false, true, false);
    names.sort();
    EXPECT_EQ(names, QStringList({"a.jpg", "b.JPG"}));
    // These flags give folders only, so the mask "*" yields just sub.
    ListFiles(root + "*", names, true, true, true);
    EXPECT_EQ(names, QStringList({"sub"}));
    // These flags give full paths, and the folder is listed even though the mask is *.dat.
    ListFiles(root + "*.dat", names, true, false, false);
    names.sort();
    EXPECT_EQ(names, QStringList({root + "c.dat", root + "sub"}));
    ListFiles(home.Path() + "missing/*", names, true, true, false);
    EXPECT_TRUE(names.isEmpty());
    // A name with no file behind it is passed over, and the rest are still deleted.
    DeleteListedFiles({root + "a.jpg", root + "nothing-there.jpg"});
    EXPECT_FALSE(QFileInfo::exists(root + "a.jpg"));
}

// Damage to the thumbnail or the lists still leaves a readable summary, so those projects are
// listed. The file cut at 100 bytes lost its summary and is reported as unreadable, marked
// Damaged. A folder with no file at all is not reported.
TEST(ProjectList, ListsDamagedProjectsApartFromFoldersWithoutOne)
{
    TTempHome home;
    for (const char* title : {"Good", "BadThumb", "BadLists", "Cut"}) {
        TProject project;
        SetString(project.Options(), Option::Title, title);
        AddDocuments(project, 3);
        ASSERT_TRUE(project.Save());
    }
    auto damage = [](const char* name, const std::function<QByteArray(const QByteArray&)>& how) {
        const QString path = ProjectsFolder() + name + "/Info/project.dat";
        ASSERT_TRUE(WriteFileBytes(path, how(ReadFileBytes(path))));
    };
    // a damaged thumbnail or lists block leaves the summary: those are listed
    damage("BadThumb", [](const QByteArray& f) { return WithNumber(f, FromLE32(f.constData() + 16), -1); });
    damage("BadLists", [](const QByteArray& f) { return WithListsBlock(f, InnerBlock(-1, "[Documents]\r\n")); });
    damage("Cut", [](const QByteArray& f) { return f.left(100); });
    QDir().mkpath(ProjectsFolder() + "NoFile/Info");
    TProjectList list;
    list.LoadProjects();
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << QString::fromStdString(list.ProjectAt(i)->GetDiskName());
    names.sort();
    EXPECT_EQ(names, QStringList({"BadLists", "BadThumb", "Good"}));
    ASSERT_EQ(list.Unreadable().size(), 1u);
    EXPECT_EQ(list.Unreadable()[0].folder, "Cut");
    EXPECT_EQ(list.Unreadable()[0].state, TLoadState::Damaged);
}

// The copy carries the first project's UIN, so only two projects are listed, and the empty folder
// is skipped. IndexOfUIN gives -1 for an unknown UIN, and also for a project once it is deleted.
TEST(ProjectList, ReadsEveryGoodFolderOnceByUIN)
{
    TTempHome home;
    TProject first;
    SetString(first.Options(), Option::Title, "First");
    ASSERT_TRUE(first.Save());
    TProject second;
    SetString(second.Options(), Option::Title, "Second");
    ASSERT_TRUE(second.Save());
    QDir().mkpath(ProjectsFolder() + "Empty");
    // a copy of the first project's folder under another name
    QDir().mkpath(ProjectsFolder() + "Copy/Info");
    QFile::copy(ProjectsFolder() + "First/Info/project.dat", ProjectsFolder() + "Copy/Info/project.dat");

    TBusyRecorder busy;
    TProjectList list;
    list.LoadProjects();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_GE(list.IndexOfUIN(GetString(first.Options(), Option::UIN)), 0);
    EXPECT_GE(list.IndexOfUIN(GetString(second.Options(), Option::UIN)), 0);
    EXPECT_EQ(list.IndexOfUIN("PRJ-NONE"), -1);
    EXPECT_EQ(busy.events, QStringList({"show Loading projects", "hide Loading projects"}));
    EXPECT_EQ(busy.Maximum(), 100);
    list.DeleteProject(GetString(second.Options(), Option::UIN));
    EXPECT_EQ(list.IndexOfUIN(GetString(second.Options(), Option::UIN)), -1);
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + "Second"));
}

} // namespace
