// Takes the screenshots of docs/screenshots/: runs Fotoloom's windows on a
// harvested project and saves what the X server shows. scripts/screenshots.sh
// starts it under Xvfb after harvesting the demo gallery.
//   fotoloom_screenshots HOME PROJECT FOLDER
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fotoloom"));
    if (argc != 4) {
        std::fprintf(stderr, "usage: fotoloom_screenshots HOME PROJECT FOLDER\n");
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
    AppShutdown();
    return ok ? 0 : 1;
}
