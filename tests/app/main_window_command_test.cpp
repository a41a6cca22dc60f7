// The program as a desktop user starts it: runs under a real X server
// (ctest starts this test under xvfb-run), and looks at what reaches the screen.
#include "project/project.h"
#include "description/description.h"
#include "repository/repository_request.h"
#include "settings/app_settings.h"

#include "support/project_consistency.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

QString Program()
{
    return QStringLiteral(FOTOLOOM_BIN_DIR) + "fotoloom";
}

// The environment of a desktop session: the X server this test runs under, named
// outright, since ctest's own environment may ask for the offscreen platform.
QProcessEnvironment Desktop(const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    env.remove("FOTOLOOM_HOME");
    env.insert("XDG_RUNTIME_DIR", runtime);
    return env;
}

// Pixels of the information panel's colour on the screen: the main window is up.
int InfoPanelPixels()
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < screen.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); x += 2)
            count += (line[x] & 0xFFFFFFu) == 0xC1C4B3u ? 1 : 0;
    }
    return count;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

class MainWindowCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under an X server (xvfb-run)";
        ASSERT_EQ(InfoPanelPixels(), 0) << "the screen is empty before the program starts";
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void Start(const QStringList& arguments)
    {
        process.setProcessEnvironment(Desktop(runtime.path()));
        process.start(Program(), QStringList{"--home", home.path()} + arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // SIGTERM closes the window as File > Exit does; the exit status.
    int Terminate()
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(60000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcess process;
};

// fotoloom alone opens the main window with no project; it ends with the
// window and writes its settings.
TEST_F(MainWindowCommand, WithoutACommandTheMainWindowOpens)
{
    Start({});
    ASSERT_TRUE(WaitFor([] { return InfoPanelPixels() > 500; }, 30000)) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(Terminate(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/data/config.dat"));
    EXPECT_EQ(InfoPanelPixels(), 0) << "the window went with the program";
}

// fotoloom NAME opens that project; a name that is no project is refused before
// any window opens.
TEST_F(MainWindowCommand, ANameOpensThatProject)
{
    ASSERT_TRUE(TTempHome::StartIn(home.path() + "/"));
    std::string name;
    {
        TProject project;
        SetString(project.Options(), Option::Title, "Holiday");
        SetString(project.Options(), Option::URL, "http://holiday.example/");
        project.AddEntryPoint();
        ASSERT_TRUE(project.Save());
        name = project.GetDiskName();
    }
    const QByteArray saved = ReadFileBytes(home.path() + "/Projects/" + QString::fromStdString(name) + "/Info/project.dat");
    AppShutdown();

    QProcess missing;
    missing.setProcessEnvironment(Desktop(runtime.path()));
    missing.start(Program(), {"--home", home.path(), "Nowhere"});
    ASSERT_TRUE(missing.waitForFinished(30000));
    EXPECT_EQ(missing.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(missing.readAllStandardError()).contains("no project 'Nowhere'"));

    Start({QString::fromStdString(name)});
    ASSERT_TRUE(WaitFor([] { return InfoPanelPixels() > 500; }, 30000)) << process.readAllStandardError().toStdString();
    QThread::msleep(500);
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(Terminate(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(ReadFileBytes(home.path() + "/Projects/" + QString::fromStdString(name) + "/Info/project.dat"), saved)
        << "opening and closing a project writes nothing";
}

// fotoloom demo crawls the demo site in the main window, with a repository of its
// own that holds the demo project for this run only; SIGTERM stops the crawl and
// saves it as closing the window does, and the repository ends with the program.
TEST_F(MainWindowCommand, DemoCrawlsInTheMainWindow)
{
    // new pictures are selected in the list rather than opened over the window
    ASSERT_TRUE(WriteFileBytes(home.path() + "/data/config.dat", "OpenNewPic=FALSE\r\n"));
    Start({"demo"});
    // the program says where its repository is
    static const QRegularExpression announced(QStringLiteral("Demo repository on (http://127\\.0\\.0\\.1:\\d+/\\S*)search\\.php"));
    QString err;
    process.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(WaitFor([&] {
        process.waitForReadyRead(100);
        err += QString::fromLocal8Bit(process.readAllStandardError());
        return announced.match(err).hasMatch() || process.state() == QProcess::NotRunning;
    }, 60000)) << err.toStdString();
    const QString base = announced.match(err).captured(1);
    ASSERT_FALSE(base.isEmpty()) << err.toStdString();
    const TRepositoryReply search =
        SendRepositoryRequest(TRepositoryMethod::Get, base + QStringLiteral("search.php"), {}, kMaxReplyBytes);
    ASSERT_TRUE(search.completed) << search.error.toStdString();
    EXPECT_TRUE(search.body.contains(">Demo Gallery</a>")) << search.body.toStdString();
    // listed with the pictures the site holds for it, not the none found before the crawl
    static const QRegularExpression kept(QStringLiteral("Demo site on \\S+: (\\d+) pictures to keep"));
    ASSERT_TRUE(kept.match(err).hasMatch()) << err.toStdString();
    const QString count = kept.match(err).captured(1);
    EXPECT_NE(count, "0");
    EXPECT_TRUE(search.body.contains("&middot; " + count.toUtf8() + " pictures")) << search.body.toStdString();
    const QRegularExpressionMatch link = QRegularExpression(QStringLiteral("href=\"plm:(//[^\"]+)\"")).match(QString::fromUtf8(search.body));
    ASSERT_TRUE(link.hasMatch());
    const TRepositoryReply description =
        SendRepositoryRequest(TRepositoryMethod::Get, QStringLiteral("http:") + link.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")), {}, kMaxReplyBytes);
    ASSERT_TRUE(description.completed) << description.error.toStdString();
    EXPECT_TRUE(description.body.contains("\r\nTitle=Demo+Gallery\r\n")) << description.body.toStdString();

    const QString folder = home.path() + "/Projects/Demo_Galler/";
    ASSERT_TRUE(WaitFor([&] { return QDir(folder).entryList({"*.jpg"}, QDir::Files).size() >= 2; }, 90000))
        << process.readAllStandardError().toStdString();
    EXPECT_GT(InfoPanelPixels(), 500);
    EXPECT_EQ(Terminate(), 0) << process.readAllStandardError().toStdString();
    EXPECT_FALSE(SendRepositoryRequest(TRepositoryMethod::Get, base + QStringLiteral("search.php"), {}, kMaxReplyBytes).completed)
        << "the repository ended with the program";
    EXPECT_FALSE(ReadFileBytes(home.path() + "/data/config.dat").contains("127.0.0.1")) << "config.dat keeps its repository";
    ASSERT_TRUE(TTempHome::StartIn(home.path() + "/"));
    ExpectConsistentProjectOnDisk("Demo_Galler");
    TProject demo;
    ASSERT_TRUE(demo.Load("Demo_Galler"));
    EXPECT_GE(GetInteger(demo.Options(), Option::PicsFinished), 1);
    AppShutdown();
}

} // namespace

int main(int argc, char** argv)
{
    // a client of the X server, to look at the screen, whatever platform the
    // environment names
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
