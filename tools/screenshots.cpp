// Takes the screenshots of docs/screenshots/: runs Fotoloom's windows on a
// harvested project and saves what the X server shows. scripts/screenshots.sh
// starts it under Xvfb after harvesting the demo gallery and filling a
// repository with sample projects.
//   fotoloom_screenshots HOME PROJECT FOLDER [REPOSITORY-ADDRESS]
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "settings/options_list.h"
#include "settings/settings_keys.h"
#include "ui/dialogs/browser_engine.h"
#include "ui/dialogs/repository_browser.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineScript>

#include <cstdio>
#include <functional>

namespace {

// Lets the windows be drawn and reach the X server.
void Settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Shoot(const QString& path)
{
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Grabs one window as the X server shows it.
bool ShootWindow(QWidget& window, const QString& path)
{
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window.winId());
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        Settle(20);
    }
    return true;
}

QVariant RunScript(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    WaitFor([&] { return done; }, 10000);
    return result;
}

// The repository browser on the search page of a repository, the mouse over the
// title of the second project.
bool ShootRepositoryBrowser(const QString& folder, const QString& repository)
{
    SetString(Settings(), RepositoryURL.name, repository.toStdString());
    SetBoolean(Settings(), AutoContribute.name, true);
    TdlgRepository dialog;
    bool ok = false;
    QTimer::singleShot(0, &dialog, [&] {
        // maximized as a window manager would (Xvfb runs none)
        dialog.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QWebEnginePage* page = dialog.Page();
        const bool loaded = WaitFor(
            [&] {
                return page->url() == QUrl(TdlgRepository::SearchPageAddress())
                       && !page->action(QWebEnginePage::Stop)->isEnabled()
                       && RunScript(page, QStringLiteral("Array.from(document.images).every(function(i){"
                                                         "return i.complete && i.naturalWidth > 0})"))
                              .toBool();
            },
            20000);
        const QVariantList at = RunScript(page, QStringLiteral("(function(){var a=document.querySelectorAll('h2 a')[1];"
                                                               "if(!a)return [];var r=a.getBoundingClientRect();"
                                                               "return [r.left+r.width/2,r.top+r.height/2];})()"))
                                    .toList();
        if (!loaded || at.size() != 2) {
            std::fprintf(stderr, "the repository's search page did not load with its projects\n");
        } else {
            QWidget* surface = dialog.Display()->focusProxy() ? dialog.Display()->focusProxy() : dialog.Display();
            QCursor::setPos(surface->mapToGlobal(QPoint(at[0].toInt(), at[1].toInt())));
            Settle(800);
            ok = ShootWindow(dialog, folder + QStringLiteral("repository_browser.png"));
        }
        dialog.reject();
    });
    dialog.Execute();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fotoloom"));
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: fotoloom_screenshots HOME PROJECT FOLDER [REPOSITORY-ADDRESS]\n");
        return 2;
    }
    const QString exeFolder = QCoreApplication::applicationDirPath();
    QString error;
    if (!AppStartup({ResolveHomeFolder(QString::fromLocal8Bit(argv[1]), exeFolder), ResolveInstallFolder(exeFolder)},
                    &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[3]) + QLatin1Char('/');
    QDir().mkpath(folder);
    TProject project;
    if (!project.Load(argv[2])) {
        std::fprintf(stderr, "no project %s\n", argv[2]);
        return 1;
    }
    // the third picture of the demo gallery, as a user who stepped twice sees it
    TFileRecord record;
    project.StepPicture(TFileRecord(), record, false);
    for (int i = 0; i < 2; ++i) {
        TFileRecord next;
        project.StepPicture(record, next, false);
        if (next.Link != NoMorePictures)
            record.Assign(next);
    }
    if (record.Link == NoMorePictures) {
        std::fprintf(stderr, "the project has no picture to show\n");
        return 1;
    }

    TfrmViewer viewer;
    viewer.SetProject(&project);
    QObject::connect(&viewer, &TfrmViewer::PictureChanged, &viewer, [&](const TFileRecord& shown) {
        const QStringList lines = BuildViewerInfo(shown, project);
        viewer.DrawInfoPanel(&lines, 0);
    });
    viewer.ShowPicture(&record);
    viewer.findChild<QToolButton*>(QStringLiteral("btShowInfo"))->click();
    Settle(800);
    bool ok = Shoot(folder + QStringLiteral("viewer.png"));

    QTimer::singleShot(800, [&] {
        ok = Shoot(folder + QStringLiteral("slideshow_dialog.png")) && ok;
        viewer.SlideShowDialog()->reject();
    });
    viewer.btSlideShowClick();
    viewer.close();

    if (argc == 5)
        ok = ShootRepositoryBrowser(folder, QString::fromLocal8Bit(argv[4])) && ok;
    AppShutdown();
    return ok ? 0 : 1;
}
