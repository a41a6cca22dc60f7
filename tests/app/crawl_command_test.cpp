/*
 * Runs the fotoloom binary as a child process against local HTTP and HTTPS test servers to check
 * its crawl and demo commands end to end. The tests cover output split between stdout and stderr,
 * TLS with a CA file, robots.txt, interruption by SIGINT and SIGKILL, resuming, failing disk
 * writes, argument errors and two crawls competing for one project. Helpers build JPEGs and
 * galleries, list the saved files and read project records back in this process through
 * TTempHome::StartIn, TProject::Load and AppShutdown; each reader starts and ends that home state
 * itself. Some tests also write settings into data/config.dat before a run.
 */
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"

#include "support/damaged_files.h"
#include "support/gallery_site.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <random>

#include <sys/resource.h>

namespace {

// Path of the built binary, from the FOTOLOOM_BIN_DIR macro.
QString Program()
{
    return QStringLiteral(FOTOLOOM_BIN_DIR) + "fotoloom";
}

struct TRun {
    int status = -1;
    QString out;
    QString err;
};

// The timeout defaults to 120000 ms; tests that signal or limit the process use QProcess directly
// instead.
TRun RunFotoloom(const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(Program(), arguments);
    process.waitForFinished(timeoutMs);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// A deterministic pattern whose channels depend on x and y, so each size gives different bytes;
// pixel (1,1), for example, is rgb(10, 1, 12).
QByteArray Jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 256, (x + y * 11) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Written through QBuffer so the encoded JPEG lands in the returned array without touching the
    // disk.
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

QStringList SavedPictures(const QString& home, const QString& project)
{
    return QDir(home + "/Projects/" + project).entryList({"*.jpg"}, QDir::Files, QDir::Name);
}

// The record of a link, read from a saved project (in this process's own home).
TFileRecord SavedRecord(const QString& home, const std::string& project, const std::string& link)
{
    // Searches documents, then pictures; the last record with the link wins, and a default
    // TFileRecord with an empty Link comes back when none matches, which the robots test relies
    // on.
    TTempHome::StartIn(home);
    TProject p;
    EXPECT_TRUE(p.Load(project));
    TFileRecord found;
    for (TOptionsList* list : {p.Documents(), p.Pictures()})
        for (int i = 0; i < list->Count(); ++i) {
            TFileRecord r;
            if (r.FromText(list->Get(i)) && r.Link == link)
                found = r;
        }
    AppShutdown();
    return found;
}

TEST(CrawlCommand, CrawlsANewProjectToItsEnd)
{
    THttpTestServer server;
    const QByteArray a = Jpeg(640, 480);
    const QByteArray b = Jpeg(800, 600);
    server.SetRoute("/", THttpTestResponse::Html("<a href=\"g/\">gallery</a>"));
    server.SetRoute("/g/", THttpTestResponse::Html("<a href=\"a.jpg\">a</a> <a href=\"b.jpg\">b</a> <a href=\"gone.html\">x</a>"));
    server.SetRoute("/g/a.jpg", THttpTestResponse::Content("image/jpeg", a));
    server.SetRoute("/g/b.jpg", THttpTestResponse::Content("image/jpeg", b));
    QTemporaryDir home;
    // --min-size 1 lets the small test JPEGs count as pictures; gone.html has no route, yet the
    // run must still exit 0.
    const TRun run = RunFotoloom({"--home", home.path(), "crawl", server.Url("/"), "--title", "Two", "--min-size", "1", "--eager"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // the results on stdout, a line per picture, the progress on stderr
    EXPECT_TRUE(run.out.contains("Process Finished\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Images found/processed:     2      2")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Saved in ")) << run.out.toStdString();
    // Exactly two result lines on stdout, one per picture, each with an upper-case hex file name
    // and one of the two sizes.
    EXPECT_EQ(run.out.count(QRegularExpression("^picture [0-9A-F]+\\.jpg  (640x480|800x600)  ", QRegularExpression::MultilineOption)), 2)
        << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith("Crawling Two (" + server.Url("/") + ") into ")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("picture ")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Process Finished")) << run.err.toStdString();
    const QStringList saved = SavedPictures(home.path(), "Two");
    ASSERT_EQ(saved.size(), 2);
    // Compared as a set because the saved file names do not tell which picture is which.
    QSet<QByteArray> bytes{ReadFileBytes(home.path() + "/Projects/Two/" + saved[0]),
                           ReadFileBytes(home.path() + "/Projects/Two/" + saved[1])};
    EXPECT_EQ(bytes, (QSet<QByteArray>{a, b}));
    const TRun shown = RunFotoloom({"--home", home.path(), "show", "Two"});
    // The show output must report no picture record left in the initial state.
    EXPECT_TRUE(shown.out.contains("Pictures: 2 records\n  flsInitial           0")) << shown.out.toStdString();
}

TEST(CrawlCommand, HarvestsTheHttpsSiteItsStartRedirectsToWithTheCaFileGiven)
{
    THttpTestServer plain;
    // Constructed with false and started explicitly only after UseTls, unlike the plain server.
    THttpTestServer tls(false);
    tls.UseTls(THttpTestServer::TlsFile("server.pem"));
    ASSERT_TRUE(tls.Start());
    const QString site = QStringLiteral("https://localhost:%1").arg(tls.Port());
    const QByteArray a = Jpeg(640, 480);
    // The plain server only answers with a 301 redirect to the HTTPS gallery, so every page and
    // picture after the start comes over TLS.
    plain.SetRoute("/", THttpTestResponse::Redirect(301, (site + "/g/").toUtf8()));
    tls.SetRoute("/g/", THttpTestResponse::Html("<a href=\"a.jpg\">a</a> <a href=\"more.html\">more</a>"));
    tls.SetRoute("/g/more.html", THttpTestResponse::Html("<p>nothing more</p>"));
    tls.SetRoute("/g/a.jpg", THttpTestResponse::Content("image/jpeg", a));
    QTemporaryDir home;
    const TRun run = RunFotoloom({"--home", home.path(), "crawl", plain.Url("/"), "--title", "Tls", "--min-size", "1",
                                  "--ca-file", THttpTestServer::TlsFile("ca.pem")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList saved = SavedPictures(home.path(), "Tls");
    ASSERT_EQ(saved.size(), 1) << run.out.toStdString();
    EXPECT_EQ(ReadFileBytes(home.path() + "/Projects/Tls/" + saved[0]), a);
    const TRun shown = RunFotoloom({"--home", home.path(), "show", "Tls"});
    // The project's domain setting ends up holding both the start host and the host the start
    // redirected to.
    EXPECT_TRUE(shown.out.contains("\n  Domain=127.0.0.1 localhost\n")) << shown.out.toStdString();
    EXPECT_EQ(SavedRecord(home.path(), "Tls", (site + "/g/more.html").toStdString()).Status, "flsSucceed");
    // the file was for that run alone: the settings do not keep it
    const TFileRecord again = [&] {
        const TRun second = RunFotoloom({"--home", home.path(), "crawl", site + "/g/more.html?2", "--title", "Tls2"});
        EXPECT_EQ(second.status, 0) << second.err.toStdString();
        return SavedRecord(home.path(), "Tls2", (site + "/g/more.html?2").toStdString());
    }();
    EXPECT_EQ(again.Status, "flsFailed");
    EXPECT_TRUE(QString::fromStdString(again.ResultText).startsWith("Certificate error: ")) << again.ResultText;
    EXPECT_EQ(again.Attempts, 1);

    // the setting CAFile trusts the file in every run
    QFile config(home.path() + "/data/config.dat");
    ASSERT_TRUE(config.open(QIODevice::Append));
    config.write("CAFile=" + THttpTestServer::TlsFile("ca.pem").toUtf8() + "\n");
    config.close();
    const TRun third = RunFotoloom({"--home", home.path(), "crawl", site + "/g/more.html?3", "--title", "Tls3"});
    EXPECT_EQ(third.status, 0) << third.err.toStdString();
    EXPECT_EQ(SavedRecord(home.path(), "Tls3", (site + "/g/more.html?3").toStdString()).Status, "flsSucceed");
}

// The crawl command obeys robots.txt unless told --no-robots, which fetches what
// it refuses without asking for it; the file leaves no record either way.
TEST(CrawlCommand, ObeysRobotsUnlessToldNoRobots)
{
    THttpTestServer server;
    const QByteArray a = Jpeg(640, 480);
    const QByteArray b = Jpeg(800, 600);
    server.SetRoute("/", THttpTestResponse::Html("<a href=\"g/a.jpg\">a</a> <a href=\"private/b.jpg\">b</a>"));
    server.SetRoute("/g/a.jpg", THttpTestResponse::Content("image/jpeg", a));
    server.SetRoute("/private/b.jpg", THttpTestResponse::Content("image/jpeg", b));
    server.SetRoute("/robots.txt", THttpTestResponse::Content("text/plain", "User-agent: *\nDisallow: /private/\n"));
    QTemporaryDir home;
    const TRun obeying = RunFotoloom({"--home", home.path(), "crawl", server.Url("/"), "--title", "Obeying", "--min-size", "1"});
    ASSERT_EQ(obeying.status, 0) << obeying.err.toStdString();
    EXPECT_EQ(SavedPictures(home.path(), "Obeying").size(), 1);
    // The disallowed path is never requested, and robots.txt is requested exactly once in this
    // crawl.
    EXPECT_EQ(server.RequestCount("/private/b.jpg"), 0);
    EXPECT_EQ(server.RequestCount("/robots.txt"), 1);
    // The refused link still gets a failed record, with exactly this reason.
    const TFileRecord refused = SavedRecord(home.path(), "Obeying", server.Url("/private/b.jpg").toStdString());
    EXPECT_EQ(refused.Status, flsFailed);
    EXPECT_EQ(refused.ResultText, "Refused by robots.txt");
    // robots.txt itself leaves no record: SavedRecord returns an empty Link when nothing matches.
    EXPECT_EQ(SavedRecord(home.path(), "Obeying", server.Url("/robots.txt").toStdString()).Link, "");

    // Request counts are reset so that the second crawl's are measured alone.
    server.ClearObservations();
    const TRun ignoring = RunFotoloom(
        {"--home", home.path(), "crawl", server.Url("/"), "--title", "Ignoring", "--min-size", "1", "--no-robots"});
    ASSERT_EQ(ignoring.status, 0) << ignoring.err.toStdString();
    EXPECT_EQ(SavedPictures(home.path(), "Ignoring").size(), 2);
    // With --no-robots, robots.txt is never requested and both pictures are saved.
    EXPECT_EQ(server.RequestCount("/robots.txt"), 0);
    const TRun help = RunFotoloom({"--help"});
    EXPECT_TRUE(help.out.contains("--no-robots")) << help.out.toStdString();
}

TEST(CrawlCommand, AnInterruptedCrawlKeepsItsFetchesAndResumes)
{
    THttpTestServer server;
    // The start page never sends its headers, so the crawl is surely in the middle of that fetch
    // when SIGINT arrives.
    THttpTestResponse stall = THttpTestResponse::Html("later");
    stall.shape = THttpBodyShape::StallBeforeHeaders;
    server.SetRoute("/", stall);
    QTemporaryDir home;
    QProcess crawl;
    crawl.start(Program(), {"--home", home.path(), "crawl", server.Url("/"), "--title", "Resume"});
    ASSERT_TRUE(server.WaitForRequests("/", 1, 30000));
    ::kill(static_cast<pid_t>(crawl.processId()), SIGINT);
    // SIGINT stops the crawl in an orderly way: exit 0, "Stopping" on stderr and the final summary
    // on stdout.
    ASSERT_TRUE(crawl.waitForFinished(30000));
    EXPECT_EQ(crawl.exitCode(), 0);
    const QString err = QString::fromUtf8(crawl.readAllStandardError());
    const QString out = QString::fromUtf8(crawl.readAllStandardOutput());
    EXPECT_TRUE(err.contains("Stopping")) << err.toStdString();
    EXPECT_TRUE(out.contains("Process Finished")) << out.toStdString();
    const std::string start = server.Url("/").toStdString();
    // The fetch under way is put back as deferred with reason Stopped and no attempt counted.
    TFileRecord stopped = SavedRecord(home.path(), "Resume", start);
    EXPECT_EQ(stopped.Status, "flsDeferred");
    EXPECT_EQ(stopped.ResultText, "Stopped");
    EXPECT_EQ(stopped.Attempts, 0);

    // Rerouted to a page that answers, then resumed by project name rather than by address.
    server.SetRoute("/", THttpTestResponse::Html("<p>here now</p>"));
    const TRun resumed = RunFotoloom({"--home", home.path(), "crawl", "Resume"});
    ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();
    const TFileRecord done = SavedRecord(home.path(), "Resume", start);
    EXPECT_EQ(done.Status, "flsSucceed");
    // The interrupted fetch counted no attempt, so the successful one is the first.
    EXPECT_EQ(done.Attempts, 1);
}

TEST(CrawlCommand, RecordsLeftProcessingAreFetchedAgain)
{
    THttpTestServer server;
    server.SetRoute("/p.html", THttpTestResponse::Html("ok"));
    QTemporaryDir home;
    // A project built in this process with one link stuck in flsProcessing after one attempt;
    // saved and shut down before the child loads it.
    TTempHome::StartIn(home.path());
    {
        TProject project;
        SetString(project.Options(), Option::Title, "Cut");
        SetString(project.Options(), Option::Domain, "127.0.0.1");
        TFileRecord r;
        r.Link = server.Url("/p.html").toStdString();
        r.Status = "flsProcessing";  // a run that ended in the middle of this fetch
        r.Attempts = 1;
        project.StoreRecord(r);
        project.Links()->Add(r.Link);
        ASSERT_TRUE(project.Save());
    }
    AppShutdown();
    const TRun run = RunFotoloom({"--home", home.path(), "crawl", "Cut"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const TFileRecord r = SavedRecord(home.path(), "Cut", server.Url("/p.html").toStdString());
    EXPECT_EQ(r.Status, "flsSucceed");
    // The stuck record is fetched again, and its attempts go from 1 to 2.
    EXPECT_EQ(r.Attempts, 2);
}

TEST(CrawlCommand, RefusesAddressesThatAreNotHttpAndMissingProjects)
{
    struct TCase {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"crawl", "ftp://h/"}, "must begin with http://"},
        {{"crawl", "gopher://h/"}, "must begin with http:// or https://"},
        {{"crawl", "Nothing"}, "no project 'Nothing'"},
        {{"crawl"}, "crawl needs a starting address or a project name"},
        {{"crawl", "http://h/", "--fast"}, "unknown option '--fast'"},
        {{"demo", "--slow"}, "unknown option '--slow'"},
    };
    // Each case gets a fresh home: exit 2, a single line on stderr containing the message, and the
    // home left empty, so a bad command line creates nothing.
    for (const TCase& c : cases) {
        QTemporaryDir home;
        const TRun run = RunFotoloom(QStringList({"--home", home.path()}) + c.arguments);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(QDir(home.path()).isEmpty()) << c.message;
    }
}

TEST(DemoCommand, ServesItsGalleryAndHarvestsIt)
{
    QTemporaryDir home;
    // The demo command serves its own gallery and harvests it; 17 picture lines are expected.
    const TRun first = RunFotoloom({"--home", home.path(), "demo", "--eager"});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("Process Finished")) << first.out.toStdString();
    EXPECT_EQ(first.out.count(QRegularExpression("^picture ", QRegularExpression::MultilineOption)), 17) << first.out.toStdString();
    // The demo project's folder is Demo_Galler, the same folder the next test builds from the
    // title "Demo Gallery".
    const QStringList saved = SavedPictures(home.path(), "Demo_Galler");
    EXPECT_EQ(saved.size(), 17);
    const TRun shown = RunFotoloom({"--home", home.path(), "show", "Demo_Galler"});
    // 18 picture records but only 17 succeeded, so one picture record is not a saved picture.
    EXPECT_TRUE(shown.out.contains("Pictures: 18 records\n")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("  flsSucceed          17\n")) << shown.out.toStdString();
    // made once, then crawled on where it stopped: nothing is left to fetch
    const TRun again = RunFotoloom({"--home", home.path(), "demo", "--eager"});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.count(QRegularExpression("^picture ", QRegularExpression::MultilineOption)), 0) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("Process Finished")) << again.out.toStdString();
    EXPECT_EQ(SavedPictures(home.path(), "Demo_Galler"), saved);
    EXPECT_EQ(QDir(home.path() + "/Projects").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST(DemoCommand, ADamagedDemoProjectIsReportedNotDeleted)
{
    // a demo project made before, on a port that is free now
    quint16 port = 0;
    {
        // A probe listens on port 0 to obtain a free port and closes it when it leaves the scope,
        // so the stored start address has no server behind it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QTemporaryDir home;
    TTempHome::StartIn(home.path());
    QByteArray lists;
    {
        TProject project;
        SetString(project.Options(), Option::Title, "Demo Gallery");
        SetString(project.Options(), Option::URL, "http://127.0.0.1:" + std::to_string(port) + "/");
        project.AddEntryPoint();
        ASSERT_TRUE(project.Save());
        // The lists' sectioned text is kept in order to build a damaged copy of that block.
        lists = QByteArray::fromStdString(project.Lists().SectionedText());
    }
    AppShutdown();
    const QString folder = home.path() + "/Projects/Demo_Galler/";
    ASSERT_TRUE(WriteFileBytes(folder + "004A0F3B02C5.jpg", "a picture"));
    const QString path = folder + "Info/project.dat";
    // its summary still names it the demo project; its lists cannot be read
    const QByteArray damaged = WithListsBlock(ReadFileBytes(path), InnerBlock(-1, lists));
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const TRun run = RunFotoloom({"--home", home.path(), "demo"});
    // Exit 1 with the damaged-file message, and neither project.dat nor the picture file is
    // changed.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.endsWith("fotoloom: cannot read project 'Demo_Galler': its project file is damaged\n")) << run.err.toStdString();
    EXPECT_EQ(ReadFileBytes(path), damaged);
    EXPECT_EQ(ReadFileBytes(folder + "004A0F3B02C5.jpg"), "a picture");
}

} // namespace

namespace {

// Settings of a home before its first run.
void WriteSettings(const QString& home, const QByteArray& lines)
{
    // Creates data/config.dat before the first run, replacing any file there; a failed mkpath or
    // open ends this helper through ASSERT_TRUE.
    ASSERT_TRUE(QDir().mkpath(home + "/data"));
    QFile config(home + "/data/config.dat");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(lines);
}

// Galleries of pictures, each answer a little late; the addresses of its pictures.
QStringList MakeGalleries(THttpTestServer& server, int galleries, int pictures, int latencyMs)
{
    // Encoded once and shared by every call; DistinctPicture derives each address's bytes from it
    // with index g * pictures + p, so picture 5 of gallery 2 with 30 a gallery gets 65.
    static const QByteArray jpeg = Jpeg(320, 240);
    QStringList addresses;
    QByteArray catalogue = "<html>";
    for (int g = 0; g < galleries; ++g) {
        // A /gN/ folder linked from the catalogue, whose page links its pictures by relative name.
        const QByteArray folder = "/g" + QByteArray::number(g) + "/";
        catalogue += "<a href=\"" + folder + "\">g</a>";
        QByteArray page = "<html>";
        for (int p = 0; p < pictures; ++p) {
            const QByteArray path = folder + "p" + QByteArray::number(p) + ".jpg";
            page += "<a href=\"p" + QByteArray::number(p) + ".jpg\">p</a>";
            // a photograph of its own at every address, so that every one is kept
            server.SetRoute(path, THttpTestResponse::Content("image/jpeg", DistinctPicture(jpeg, g * pictures + p)));
            addresses << server.Url(path);
        }
        server.SetRoute(folder, THttpTestResponse::Html(page));
    }
    server.SetRoute("/", THttpTestResponse::Html(catalogue));
    // The latency applies to every route, and is set once all routes exist.
    server.SetLatency(latencyMs);
    return addresses;
}

// Counts taken from a saved project's picture records: all records, those not flsSucceed, and the
// file names and links of the succeeded ones.
struct TSavedPictures {
    QSet<QString> named;  // file names of the pictures the records say were saved
    QSet<QString> links;
    int records = 0;
    int notSaved = 0;
};

TSavedPictures ReadSavedPictures(const QString& home, const std::string& project)
{
    TTempHome::StartIn(home);
    TProject p;
    TSavedPictures saved;
    EXPECT_TRUE(p.Load(project));
    // Every record must parse; Pictures() is tested on each pass so a missing list gives zero
    // counts.
    for (int i = 0; p.Pictures() && i < p.Pictures()->Count(); ++i) {
        TFileRecord r;
        EXPECT_TRUE(r.FromText(p.Pictures()->Get(i)));
        ++saved.records;
        if (r.Status == "flsSucceed") {
            saved.named << QString::fromStdString(r.FileName);
            saved.links << QString::fromStdString(r.Link);
        } else {
            ++saved.notSaved;
        }
    }
    AppShutdown();
    return saved;
}

} // namespace

// Killed at random moments, a crawl keeps what it saved last and loses no more
// than what came since; the pictures of the lost part are not left behind.
TEST(CrawlCommand, ACrawlKilledTenTimesAndResumedEndsWithExactlyTheSitesPictures)
{
    constexpr int kKills = 10;
    constexpr int kSaveEvery = 2;  // records
    THttpTestServer server;
    const QStringList site = MakeGalleries(server, 14, 30, 40);
    QTemporaryDir home;
    // Frequent saves, every 2 records, so each kill falls close after a save.
    WriteSettings(home.path(), "AutoSaveInterval=250\nAutoSaveRecords=" + QByteArray::number(kSaveEvery) + "\n");
    const QString folder = home.path() + "/Projects/Killed/";
    // A fresh random seed each run, shown through SCOPED_TRACE so that a failure's timing can be
    // replayed.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0;
    for (int run = 0; run < kKills; ++run) {
        QProcess crawl;
        // stderr passes through to the test's own, and stdout goes to the null device, so nothing
        // has to be read from the child.
        crawl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        crawl.setStandardOutputFile(QProcess::nullDevice());
        // The first run creates the project from the address, and later runs resume it by name.
        if (run == 0)
            crawl.start(Program(), {"--home", home.path(), "crawl", server.Url("/"), "--title", "Killed", "--min-size", "1", "--eager"});
        else
            crawl.start(Program(), {"--home", home.path(), "crawl", "Killed", "--eager"});
        ASSERT_TRUE(crawl.waitForStarted());
        // the project is made before its crawl starts
        ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return QFileInfo::exists(folder + "Info/project.dat"); }, 20000));
        const int requests = server.RequestCount();
        THttpTestServer::WaitUntil([&] { return server.RequestCount() > requests; }, 20000);
        QThread::msleep(std::uniform_int_distribution<int>(200, 700)(random));
        // A process that has already ended is not killed, so kills falls short and the check after
        // the loop fails.
        if (crawl.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(crawl.processId()), SIGKILL);
            ++kills;
        }
        ASSERT_TRUE(crawl.waitForFinished(20000));
    }
    EXPECT_EQ(kills, kKills) << "the site is crawled before the kills are done: make it bigger";
    const TRun resumed = RunFotoloom({"--home", home.path(), "crawl", "Killed", "--eager"});
    ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();

    const TSavedPictures saved = ReadSavedPictures(home.path(), "Killed");
    EXPECT_EQ(saved.notSaved, 0);
    // Every site picture ends with exactly one succeeded record, and no other record remains.
    EXPECT_EQ(saved.records, site.size());
    EXPECT_EQ(saved.links, QSet<QString>(site.begin(), site.end()));
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // No file in the folder lacks a record naming it, and every named file is there.
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()), saved.named) << "the folder holds exactly the pictures records name";
    // Refetches across all kills are bounded: with kSaveEvery 2 the limit is 10 × (2 + 8 + 2 × 4)
    // = 180 extra picture requests.
    int pictureRequests = 0;
    for (const QString& address : site)
        pictureRequests += server.RequestCount(QUrl(address).path().toUtf8());
    // each kill loses at most the records stored since the last save began (a few more
    // are stored while it writes), the fetches under way then, and those under way at the kill
    // (measured here: 9 to 12 a kill, and 30 without the saves during the crawl)
    EXPECT_LE(pictureRequests - site.size(), kKills * (kSaveEvery + 8 + 2 * 4)) << "pictures fetched again";
}

// A picture the disk will not take stops the crawl with the file and the system's
// reason, exit status 1; the next run, with room again, fetches what waited.
TEST(CrawlCommand, APictureThatCannotBeWrittenStopsTheCrawlAndWaitsForTheNextRun)
{
    THttpTestServer server;
    const QStringList site = MakeGalleries(server, 1, 6, 0);
    QTemporaryDir home;
    QProcess crawl;
    // files of the crawl may not grow beyond 20 KB: every picture is larger, the project file is not
    crawl.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    crawl.start(Program(), {"--home", home.path(), "crawl", server.Url("/"), "--title", "Full", "--min-size", "1", "--eager"});
    ASSERT_TRUE(crawl.waitForFinished(60000));
    const QString err = QString::fromUtf8(crawl.readAllStandardError());
    EXPECT_EQ(crawl.exitCode(), 1) << err.toStdString();
    const QString folder = home.path() + "/Projects/Full/";
    // The message names the picture's full path and the system's text for a file over the size
    // limit.
    const QRegularExpression told("fotoloom: Cannot write " + QRegularExpression::escape(folder) + "[0-9A-F]+\\.jpg: File too large\n");
    EXPECT_TRUE(err.contains(told)) << err.toStdString();
    // No partial picture is left in the folder.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    // the pictures that failed wait for the next run
    const TSavedPictures stopped = ReadSavedPictures(home.path(), "Full");
    EXPECT_TRUE(stopped.named.isEmpty());
    // At least one picture record is left unsaved, to wait for the next run.
    EXPECT_GE(stopped.notSaved, 1);

    // Resumed without the file size limit, the crawl saves every picture.
    const TRun resumed = RunFotoloom({"--home", home.path(), "crawl", "Full", "--eager"});
    ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();
    const TSavedPictures saved = ReadSavedPictures(home.path(), "Full");
    EXPECT_EQ(saved.notSaved, 0);
    EXPECT_EQ(saved.links, QSet<QString>(site.begin(), site.end()));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()), saved.named);
}

// Two crawls of one project started together: one harvests the site, the other
// is refused before it touches anything, naming the process that holds it; the
// folder ends with exactly the pictures the records name, and no lock file.
TEST(CrawlCommand, TwoCrawlsOfOneProjectStartedTogetherOneRunsOneIsRefused)
{
    THttpTestServer server;
    // slow enough that the first crawl still runs when the second has started
    const QStringList site = MakeGalleries(server, 3, 6, 300);
    QTemporaryDir home;
    // The project is made first with new, so both crawls open the same existing project by name.
    const TRun made = RunFotoloom({"--home", home.path(), "new", server.Url("/"), "--title", "Twice", "--min-size", "1"});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    QProcess crawls[2];
    qint64 pids[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Both are started back to back, and their pids are kept so that the refused one's message
        // can be checked to name the other.
        crawls[i].start(Program(), {"--home", home.path(), "crawl", "Twice", "--eager"});
        ASSERT_TRUE(crawls[i].waitForStarted());
        pids[i] = crawls[i].processId();
    }
    int ran = -1;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(crawls[i].waitForFinished(120000));
        const QString err = QString::fromUtf8(crawls[i].readAllStandardError());
        // At most one may exit 0; the other must exit 1 with exactly the one line naming the
        // other's pid, and print nothing on stdout.
        if (crawls[i].exitCode() == 0) {
            EXPECT_EQ(ran, -1) << "both crawls ran";
            ran = i;
            continue;
        }
        EXPECT_EQ(crawls[i].exitCode(), 1);
        EXPECT_EQ(err, QStringLiteral("fotoloom: project 'Twice' is open in another Fotoloom (process %1)\n")
                           .arg(pids[1 - i]))
            << err.toStdString();
        EXPECT_TRUE(crawls[i].readAllStandardOutput().isEmpty());
    }
    ASSERT_NE(ran, -1) << "neither crawl ran";

    const TSavedPictures saved = ReadSavedPictures(home.path(), "Twice");
    EXPECT_EQ(saved.links, QSet<QString>(site.begin(), site.end()));
    const QString folder = home.path() + "/Projects/Twice/";
    QStringList named(saved.named.begin(), saved.named.end());
    named.sort();
    // the folder holds exactly the pictures records name
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name).join(' ').toStdString(), named.join(' ').toStdString());
    // beside the project file only the fingerprints of its pictures: no lock file
    EXPECT_EQ(QDir(folder + "Info").entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ').toStdString(),
              "fingerprints.dat project.dat");
    // Each picture is fetched exactly once, so the refused crawl made no picture request.
    for (const QString& address : site)
        EXPECT_EQ(server.RequestCount(QUrl(address).path().toUtf8()), 1) << address.toStdString();
}
