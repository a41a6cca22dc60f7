/*
 * Drives the fotoloom program as a child process against a local HTTP test server to check its
 * copies command end to end. RunFotoloom starts the binary with XDG_DATA_HOME pointed at a
 * temporary folder, so that moved files land in a trash the test can inspect. Pictures lists the
 * saved .jpg files, and PictureRecords reads the project's picture records back in this process.
 * The single test crawls four pictures with --keep-copies, lists the copy groups, fills the
 * fingerprint file with garbage, takes the project lock itself, and finally removes the smaller
 * copy, checking output, files and records after each step.
 */
#include "project/copy_finder.h"
#include "project/file_record.h"
#include "project/project.h"
#include "project/project_lock.h"
#include "settings/app_settings.h"

#include "support/http_test_server.h"
#include "support/photo_scenes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Exit status and the UTF-8 decoded standard output and error of one run of the program.
struct TRun {
    int status = -1;
    QString out;
    QString err;
};

// fotoloom with its own desktop trash (XDG_DATA_HOME) in trashHome
TRun RunFotoloom(const QStringList& arguments, const QString& trashHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", trashHome);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(FOTOLOOM_BIN_DIR) + "fotoloom", arguments);
    // Waits at most 120000 ms, then reads the exit code and both streams.
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QStringList Pictures(const QString& home)
{
    // Only top-level .jpg files of the project folder, sorted by name, so the Info subfolder and
    // whatever it holds are never counted.
    return QDir(home + "/Projects/Copies").entryList({"*.jpg"}, QDir::Files, QDir::Name);
}

std::vector<TFileRecord> PictureRecords(const QString& home)
{
    // Points this test process at the child's home before loading, and the AppShutdown below ends
    // it again before the next run or StartIn.
    TTempHome::StartIn(home);
    TProject p;
    EXPECT_TRUE(p.Load("Copies"));
    std::vector<TFileRecord> records;
    // Pictures() is tested on every pass so a project without a picture list yields an empty
    // vector, and records whose text does not parse are skipped.
    for (int i = 0; p.Pictures() && i < p.Pictures()->Count(); ++i) {
        TFileRecord r;
        if (r.FromText(p.Pictures()->Get(i)))
            records.push_back(r);
    }
    AppShutdown();
    return records;
}

} // namespace

// A project harvested keeping every copy: copies lists the groups, refuses to
// remove while another process has the project open, then moves the smaller copy
// to the trash and ends its record; a damaged fingerprint file is rebuilt.
TEST(CopiesCommand, ListsGroupsAndRemovesTheSmallerCopiesIntoTheTrash)
{
    THttpTestServer server;
    const QImage scene = DrawScene(8, {1600, 1200});
    // The same scene at two sizes and qualities: the 960x720 one should be kept and the 640x480
    // one reported as its smaller copy.
    const QByteArray large = EncodeJpeg(scene.scaled(960, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    const QByteArray small = EncodeJpeg(scene.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 70, true);
    // A scene drawn with the same first argument but a changed region, which must not join the
    // copies' group.
    const QByteArray burst = EncodeJpeg(DrawScene(8, {640, 480}, {.changedRegion = true}), 85);
    // The first half of the large JPEG's bytes, a truncated picture that is still saved as one of
    // the four.
    const QByteArray broken = large.left(large.size() / 2);
    server.SetRoute("/", THttpTestResponse::Html("<a href=\"s.jpg\">s</a> <a href=\"l.jpg\">l</a> <a href=\"b.jpg\">b</a> <a href=\"x.jpg\">x</a>"));
    server.SetRoute("/s.jpg", THttpTestResponse::Content("image/jpeg", small));
    server.SetRoute("/l.jpg", THttpTestResponse::Content("image/jpeg", large));
    server.SetRoute("/b.jpg", THttpTestResponse::Content("image/jpeg", burst));
    server.SetRoute("/x.jpg", THttpTestResponse::Content("image/jpeg", broken));
    QTemporaryDir home;
    QTemporaryDir trash;
    // --keep-copies keeps every copy during the crawl and --min-size 1 lets the small pictures
    // through; the check after it shows the crawl itself writes no fingerprint file.
    const TRun crawl = RunFotoloom({"--home", home.path(), "crawl", server.Url("/"), "--title", "Copies", "--min-size", "1",
                            "--max-size", "4000", "--keep-copies"},
                           trash.path());
    ASSERT_EQ(crawl.status, 0) << crawl.err.toStdString();
    ASSERT_EQ(Pictures(home.path()).size(), 4) << crawl.out.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + "/Projects/Copies/Info/fingerprints.dat"));

    std::string smallFile;
    std::string largeFile;
    for (const TFileRecord& r : PictureRecords(home.path())) {
        if (r.Link == server.Url("/s.jpg").toStdString())
            smallFile = r.FileName;
        if (r.Link == server.Url("/l.jpg").toStdString())
            largeFile = r.FileName;
    }
    ASSERT_FALSE(smallFile.empty());
    ASSERT_FALSE(largeFile.empty());
    // Sizes in Kb round to the nearest: (bytes + 512) / 1024, so 1535 bytes gives 1 and 1536 bytes
    // gives 2.
    const QString kb = [](const QByteArray& b) { return QString::number((b.size() + 512) / 1024); }(small);
    // The kept picture first, its copy indented under it, then a summary of all four pictures, one
    // group and the bytes the smaller copies take.
    const QString expected = "kept     " + QString::fromStdString(largeFile) + "  960x720  "
                             + QString::number((large.size() + 512) / 1024) + " Kb\n  copy   " + QString::fromStdString(smallFile)
                             + "  640x480  " + kb + " Kb\n4 pictures, 1 groups of copies, 1 smaller copies (" + kb + " Kb)\n";
    const TRun listed = RunFotoloom({"--home", home.path(), "copies", "Copies"}, trash.path());
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out, expected);
    EXPECT_EQ(Pictures(home.path()).size(), 4);
    // Listing writes the fingerprint file but moves no picture.
    EXPECT_TRUE(QFile::exists(home.path() + "/Projects/Copies/Info/fingerprints.dat"));

    // a fingerprint file of garbage is rebuilt from the pictures: the same groups
    ASSERT_TRUE(WriteFileBytes(home.path() + "/Projects/Copies/Info/fingerprints.dat", QByteArray(4096, 'g')));
    const TRun rebuilt = RunFotoloom({"--home", home.path(), "copies", "Copies"}, trash.path());
    EXPECT_EQ(rebuilt.out, expected);

    // another process has the project open: nothing is removed
    {
        // The lock is taken in this process from the same home, so the child sees the project open
        // elsewhere and must exit 1 with all four files left.
        TTempHome::StartIn(home.path());
        TProjectLock lock;
        ASSERT_TRUE(lock.Acquire("Copies"));
        const TRun refused = RunFotoloom({"--home", home.path(), "copies", "Copies", "--remove"}, trash.path());
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err.contains("is open in another Fotoloom")) << refused.err.toStdString();
        EXPECT_EQ(Pictures(home.path()).size(), 4);
        // Release and AppShutdown come before the next run so that the removal below is not
        // refused as well.
        lock.Release();
        AppShutdown();
    }

    const TRun removed = RunFotoloom({"--home", home.path(), "copies", "Copies", "--remove"}, trash.path());
    ASSERT_EQ(removed.status, 0) << removed.err.toStdString();
    EXPECT_TRUE(removed.out.endsWith("1 smaller copies moved to the trash\n")) << removed.out.toStdString();
    const QStringList left = Pictures(home.path());
    EXPECT_EQ(left.size(), 3);
    EXPECT_FALSE(left.contains(QString::fromStdString(smallFile)));
    // in the desktop's trash, whole
    EXPECT_EQ(ReadFileBytes(trash.path() + "/Trash/files/" + QString::fromStdString(smallFile)), small);
    for (const TFileRecord& r : PictureRecords(home.path())) {
        if (r.Link == server.Url("/s.jpg").toStdString()) {
            // The removed copy's record ends failed with a reason naming the kept file and no file
            // name; every other record, the truncated picture's too, stays succeeded.
            EXPECT_EQ(r.Status, flsFailed);
            EXPECT_EQ(r.ResultText, "Smaller copy of " + largeFile);
            EXPECT_EQ(r.FileName, "");
        } else {
            EXPECT_EQ(r.Status, flsSucceed) << r.Link;
        }
    }
    const TRun after = RunFotoloom({"--home", home.path(), "copies", "Copies"}, trash.path());
    // After removal the copy is no longer counted: three pictures and no groups.
    EXPECT_EQ(after.out, "3 pictures, 0 groups of copies, 0 smaller copies (0 Kb)\n");
    const TRun shown = RunFotoloom({"--home", home.path(), "show", "Copies"}, trash.path());
    // The project still counts 4 finished pictures, the removed copy among them.
    EXPECT_TRUE(shown.out.contains("PicsFinished=4")) << shown.out.toStdString();
}
