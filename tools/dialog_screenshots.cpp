// Takes the screenshots of the project manager, the new-project wizard,
// preferences and about (docs/screenshots/): serves a few small gallery sites on
// 127.0.0.1, makes a project of each through the project manager's New command
// and the wizard (each page processed in the real browser engine and its
// thumbnail captured), and saves what the X server shows of each window.
// scripts/screenshots.sh runs it under Xvfb.
//   fotoloom_dialog_screenshots HOME FOLDER
#include "project/project.h"
#include "project/project_list.h"
#include "settings/app_settings.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/browser_engine.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/dialogs/project_manager.h"
#include "ui/dialogs/project_wizard.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

namespace {

// Lets the windows be drawn and reach the X server.
void Settle(int ms)
{
    // Runs a nested event loop for ms milliseconds, so timers, repaints and the site server's
    // sockets keep being handled while the caller waits; it always waits the full time.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Saves what the screen shows of a window.
bool Shoot(const QWidget& window, const QString& path)
{
    // frameGeometry includes the window frame, so the shot takes in the title bar and border when
    // they are drawn.
    const QRect place = window.frameGeometry();
    // Window 0 with an area grabs that rectangle of the whole screen, so anything lying over the
    // window there is caught as well.
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, place.x(), place.y(), place.width(), place.height());
    if (shot.isNull() || !shot.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    // Each written path goes to standard output, one per line, while failures go to standard
    // error.
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A photograph-like picture: sky, sun, hills or sea, a foreground, in a palette
// of its own.
QByteArray Scene(int kind, unsigned seed)
{
    // A fixed seed gives the same picture on every run, so the screenshots do not change from one
    // run to the next.
    QRandomGenerator random(seed);
    const int w = 400;
    const int h = 300;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The hue steps 47 degrees per kind, plus up to 39 at random; for example, kind 2 with a
    // random 10 gives (94 + 10) % 360 = 104.
    const int hue = (kind * 47 + static_cast<int>(random.bounded(40))) % 360;
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor::fromHsv((hue + 200) % 360, 120, 235));
    sky.setColorAt(1, QColor::fromHsv((hue + 20) % 360, 70, 250));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 190, 230));
    p.drawEllipse(QPointF(w * (0.2 + random.bounded(0.6)), h * (0.15 + random.bounded(0.15))), 22, 22);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        // Each of the three layers starts lower (at 0.45, 0.57 and 0.69 of the height), and its
        // peaks rise at most 80, 55 or 30 pixels above that base, so the nearer hills are lower
        // and flatter and are drawn over the farther ones.
        const double base = h * (0.45 + 0.12 * layer);
        hills.moveTo(0, h);
        hills.lineTo(0, base);
        for (int x = 0; x <= w; x += 40)
            hills.lineTo(x, base - random.bounded(30.0 + 25 * (2 - layer)));
        hills.lineTo(w, h);
        const int v = 170 - layer * 45;
        // Even kinds get land 90 degrees round from the hue and odd kinds 180 degrees round and
        // lighter, so neighbouring sites look different.
        p.setBrush(kind % 2 == 0 ? QColor::fromHsv((hue + 90) % 360, 110 + layer * 30, v)
                                 : QColor::fromHsv((hue + 180) % 360, 90 + layer * 40, v + 30));
        p.drawPath(hills);
    }
    // flowers, waves or birds in front
    for (int i = 0; i < 14; ++i) {
        // The foreground ovals sit between 80 and 98 percent of the height.
        const QPointF at(random.bounded(w), h * 0.8 + random.bounded(h * 0.18));
        p.setBrush(QColor::fromHsv((hue + static_cast<int>(random.bounded(120))) % 360, 170, 250, 220));
        p.drawEllipse(at, 5 + random.bounded(6.0), 4 + random.bounded(4.0));
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Each picture is encoded to JPEG once, in memory, and those bytes are later served as they
    // are.
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

struct TSite {
    const char* path;
    const char* title;
    const char* intro;
    const char* colour;
};

// Each site's words lead the wizard's category guess to one category.
const TSite kSites[] = {
    {"/coast/", "Coastal Light - ocean and shore pictures",
     "Waves, cliffs and lighthouses along the ocean shore, in every season.", "#1d4e89"},
    {"/birds/", "Garden Birds of the Valley", "Finches, robins and wrens at the feeder: a year of birds in one garden.",
     "#2e6b30"},
    {"/peaks/", "High Trails - mountains in summer", "Ridges, lakes and alpine meadows from a dozen mountains.",
     "#5a3d7a"},
    {"/bloom/", "Spring Bloom", "Tulips, poppies and wild flowers from the spring of this year.", "#a0306a"},
    {"/harbour/", "Old Harbour Towns", "A travel diary of small harbour towns and their markets.", "#8a5a12"},
    {"/museum/", "The Little Museum", "Paintings and sculpture from the rooms of a small museum.", "#444444"},
};

// The thumbnails are named /pic/<site index>-<n>.jpg to match the keys the server stores, while
// the p<n>.html links have no file behind them and are answered with 404.
QByteArray SitePage(const TSite& site, int index)
{
    QString pictures;
    for (int i = 0; i < 8; ++i)
        pictures += QStringLiteral("<a href=\"p%1.html\"><img src=\"/pic/%2-%1.jpg\" width=\"140\" height=\"105\"></a>\n")
                        .arg(i)
                        .arg(index);
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{margin:0;font-family:'DejaVu Sans',sans-serif;background:#f4f2ec;color:#222}"
               "header{background:%4;color:#fff;padding:18px 24px}header h1{margin:0;font-size:30px}"
               "nav{margin-top:6px;font-size:14px;opacity:.85}p{margin:16px 24px;font-size:15px}"
               "main{margin:0 18px}img{margin:6px;border:3px solid #fff;box-shadow:0 1px 3px #999}</style>"
               "</head><body><header><h1>%1</h1><nav>Home &middot; Galleries &middot; About</nav></header>"
               "<p>%2</p><main>%3</main></body></html>")
        .arg(QString::fromUtf8(site.title), QString::fromUtf8(site.intro), pictures, QString::fromUtf8(site.colour))
        .toUtf8();
}

// The sites on 127.0.0.1: each page, its pictures, nothing else.
class TSiteServer final : public QObject {
public:
    TSiteServer()
    {
        // Every path the server answers is put in the table here, once: each site's page under its
        // own path and its eight pictures, each drawn from a distinct seed s*31+i+1.
        for (int s = 0; s < static_cast<int>(std::size(kSites)); ++s) {
            m_files.insert(QByteArray(kSites[s].path), {"text/html; charset=utf-8", SitePage(kSites[s], s)});
            for (int i = 0; i < 8; ++i)
                m_files.insert(QStringLiteral("/pic/%1-%2.jpg").arg(s).arg(i).toUtf8(),
                               {"image/jpeg", Scene(s, static_cast<unsigned>(s * 31 + i + 1))});
        }
        // Every pending connection is taken and read on readyRead, since a request may arrive in
        // several pieces that Serve gathers.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
        });
    }
    // Port 0 lets the system choose a free port, which Url reads back, so Url gives a usable
    // address only after Listen has succeeded.
    bool Listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString Url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path));
    }

private:
    void Serve(QTcpSocket* socket)
    {
        // Bytes are gathered per socket until the blank line that ends the headers arrives; until
        // then Serve returns and waits for more.
        QByteArray& request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // The target is the second word of the request line. A line with fewer words gives an
        // empty key, which finds nothing and gets a 404. The target is looked up exactly as sent,
        // so one carrying a query string misses.
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        m_pending.remove(socket);
        const auto found = m_files.constFind(words.value(1));
        QByteArray answer;
        if (found == m_files.constEnd()) {
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: " + found->first + "\r\nContent-Length: "
                     + QByteArray::number(found->second.size()) + "\r\nConnection: close\r\n\r\n" + found->second;
        }
        // Every answer says Connection: close and the socket is closed after writing, so each
        // connection serves one request; the socket deletes itself once it is disconnected.
        socket->write(answer);
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    // Maps a request path to its content type and body.
    QHash<QByteArray, QPair<QByteArray, QByteArray>> m_files;
    // Holds partly received requests, keyed by socket, until their headers are complete.
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// Runs the wizard modally on one site, as a user does: the address typed,
// Process, Next, Next, Finish. shoot is called on each page once it is shown.
bool RunWizard(TfrmProjMan& manager, TdlgProjWizard& wizard, const QString& url,
               const std::function<void(int page)>& shoot)
{
    // Set by the wizard's ProcessingDone signal; both the wait below and the final result read it.
    bool processed = false;
    const auto connection = QObject::connect(&wizard, &TdlgProjWizard::ProcessingDone, &wizard, [&] {
        processed = true;
    });
    // The steps are queued with no delay, so they run only once an event loop turns, that is while
    // actNewExecute below is running, and not before it is called.
    QTimer::singleShot(0, &wizard, [&] {
        wizard.findChild<QLineEdit*>(QStringLiteral("edURL"))->setText(url);
        wizard.findChild<QPushButton*>(QStringLiteral("btProcessURL"))->click();
        // Waits for processing for at most 600 × 50 ms, about 30 seconds, in small steps, so the
        // wizard's and the server's events keep being handled.
        for (int i = 0; i < 600 && !processed; ++i)
            Settle(50);
        if (!processed) {
            std::fprintf(stderr, "the wizard did not process %s\n", qPrintable(url));
            // Rejecting closes the wizard so that actNewExecute returns, and the count check below
            // reports the failure.
            wizard.reject();
            return;
        }
        Settle(300);
        auto* next = wizard.findChild<QPushButton*>(QStringLiteral("btNext"));
        // Three clicks walk through pages 0, 1 and 2, and shoot sees each page before its click.
        for (int page = 0; page < 3; ++page) {
            if (shoot)
                shoot(page);
            next->click();
            Settle(100);
        }
    });
    // Success is judged by the project list growing by exactly one across the New command.
    const int before = manager.ProjectList().Count();
    manager.actNewExecute();
    // The connection is dropped so that a later ProcessingDone cannot write to this call's
    // processed after it has returned.
    QObject::disconnect(connection);
    return processed && manager.ProjectList().Count() == before + 1;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fotoloom"));
    // Exit code 2 means wrong arguments and 1 means any other failure.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fotoloom_dialog_screenshots HOME FOLDER\n");
        return 2;
    }
    const QString exeFolder = QCoreApplication::applicationDirPath();
    QString error;
    // The home folder comes from the first argument and the install folder from the executable's
    // folder; on failure the error text is printed.
    if (!AppStartup({ResolveHomeFolder(QString::fromLocal8Bit(argv[1]), exeFolder), ResolveInstallFolder(exeFolder)},
                    &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // A slash is appended so file names can be added directly. mkpath makes any missing parents,
    // and a folder that cannot be made shows up later as failed writes in Shoot.
    const QString folder = QString::fromLocal8Bit(argv[2]) + QLatin1Char('/');
    QDir().mkpath(folder);
    TSiteServer sites;
    if (!sites.Listen()) {
        std::fprintf(stderr, "cannot serve the sites\n");
        return 1;
    }
    // The primary screen's full geometry stands in for a maximized window below.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();

    TfrmProjMan manager;
    TdlgProjWizard wizard(&manager);
    // The wizard is handed to the manager so that its New command opens this wizard, which
    // RunWizard then drives.
    manager.SetProjectWizard(&wizard);
    TdlgPreferences preferences;
    TdlgAbout about;
    bool ok = true;

    // the first site through every page of the wizard, pictured; the others made alike
    for (int s = 0; s < static_cast<int>(std::size(kSites)); ++s) {
        const auto shoot = [&](int page) {
            // Shoot comes before && so that every picture is attempted even after a failure, and
            // ok stays false once any shot fails.
            ok = Shoot(wizard, folder + QStringLiteral("wizard_page%1.png").arg(page + 1)) && ok;
        };
        if (!RunWizard(manager, wizard, sites.Url(kSites[s].path), s == 0 ? std::function<void(int)>(shoot) : nullptr)) {
            std::fprintf(stderr, "no project was made of %s\n", kSites[s].path);
            ok = false;
        }
    }

    // the manager as a maximized window shows it (Xvfb has no window manager to maximize it)
    manager.setGeometry(desktop);
    // Queued so it runs inside the manager's Execute loop, where the geometry is set again now
    // that the window is shown.
    QTimer::singleShot(0, &manager, [&] {
        manager.setGeometry(desktop);
        auto* categories = manager.findChild<QTreeWidget*>(QStringLiteral("lvCategories"));
        auto* projects = manager.findChild<QListView*>(QStringLiteral("lvProjects"));
        const QList<QTreeWidgetItem*> nature = categories->findItems(QStringLiteral("Nature"), Qt::MatchExactly);
        if (!nature.isEmpty())
            categories->setCurrentItem(nature.first());
        Settle(300);
        // The second project row is selected only when there is one.
        if (projects->model()->rowCount() > 1)
            projects->setCurrentIndex(projects->model()->index(1, 0));
        Settle(500);
        ok = Shoot(manager, folder + QStringLiteral("project_manager.png")) && ok;
        // A category expected to hold no projects, for the empty-list picture; if it is missing,
        // the current selection stays.
        const QList<QTreeWidgetItem*> empty = categories->findItems(QStringLiteral("Humor"), Qt::MatchExactly);
        if (!empty.isEmpty())
            categories->setCurrentItem(empty.first());
        Settle(500);
        ok = Shoot(manager, folder + QStringLiteral("project_manager_empty.png")) && ok;
        // Rejecting ends Execute, so main goes on to the next dialog.
        manager.reject();
    });
    manager.Execute();

    // The 600 ms delay lets the dialog be drawn before the shot, and reject then ends its Execute.
    QTimer::singleShot(600, &preferences, [&] {
        ok = Shoot(preferences, folder + QStringLiteral("preferences.png")) && ok;
        preferences.reject();
    });
    preferences.Execute();
    QTimer::singleShot(600, &about, [&] {
        ok = Shoot(about, folder + QStringLiteral("about.png")) && ok;
        about.reject();
    });
    about.Execute();
    // The exit code is 0 only when every shot was written and every project was made.
    AppShutdown();
    return ok ? 0 : 1;
}
