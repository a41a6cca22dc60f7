// Measures opening the project manager as the user does it, against reading the
// same projects' LoadInfo alone, in the same run:
//  - the core half: LoadProjects with BuildThumbnails, FillListView of a category
//    that holds every project, and the thumbnails of the first screen of rows
//    decoded for their first painting;
//  - the real window: TfrmProjMan::Execute (made once, as at start-up, with the
//    category already chosen at an earlier opening), from the call to the first
//    painting of the whole maximized window on a 1920 x 1080 offscreen screen.
// It also times decoding every thumbnail, as scrolling through the whole view does.
//
//   project_list_bench [--projects N] [--runs R] [--docs N] [--pics N] [--screen ROWS] [--events]
//
// --events lets pending events run at every folder read, as the program's busy
// dialog does (without painting one); by default the busy progress is silent.
//
// Each project has a 160 x 120 JPEG thumbnail drawn like a page capture and lists of
// --docs documents and --pics pictures (which LoadInfo skips). Runs are interleaved so
// that the machine's noise falls on both sides alike; the medians and their ratio are
// printed.
#include "bench/project_fixture.h"

#include "project/project.h"
#include "project/project_list.h"
#include "project/project_list_model.h"
#include "settings/app_settings.h"
#include "base/busy_progress.h"
#include "ui/dialogs/project_manager.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QApplication>
#include <QListView>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <random>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A thumbnail like the wizard's: a page with a banner, text lines and pictures.
QByteArray PageThumbnail(std::mt19937& random)
{
    QImage page(640, 480, QImage::Format_RGB32);
    page.fill(QColor::fromHsv(static_cast<int>(random() % 360), 20, 245));
    QPainter p(&page);
    p.fillRect(0, 0, 640, 70, QColor::fromHsv(static_cast<int>(random() % 360), 160, 140));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(34);
    p.setFont(font);
    p.drawText(20, 48, QStringLiteral("Gallery %1").arg(random() % 1000));
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int line = 0; line < 6; ++line)
        p.drawText(20, 100 + line * 20, QStringLiteral("Pictures of the coast, the mountains and the old town, %1").arg(random()));
    for (int i = 0; i < 8; ++i) {
        const QRect box(20 + (i % 4) * 152, 230 + (i / 4) * 120, 140, 105);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 150, 200));
        fill.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 200, 90));
        p.fillRect(box, fill);
    }
    p.end();
    const QImage thumb = page.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "JPEG", 75);
    return bytes;
}

// A busy progress that lets pending events run whenever the list asks it to.
class TEventsBusy final : public TBusyProgress {
public:
    void ProcessEvents() override { QCoreApplication::processEvents(); }
};

// Calls a function once, when a window has been shown.
class TOnShown final : public QObject {
public:
    std::function<void()> action;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && action) {
            // after the show has been handled, in the window's own modal loop
            QTimer::singleShot(0, this, [this] { action(); });
        }
        return QObject::eventFilter(watched, event);
    }
};

// The offscreen platform with one 1920 x 1080 screen, unless a platform is chosen.
void UseLargeOffscreenScreen(const QString& folder)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const QString config = folder + QStringLiteral("/offscreen.json");
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
        file.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir screenFolder;
    UseLargeOffscreenScreen(screenFolder.path());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int projects = 1000;
    int runs = 7;
    int documents = 100;
    int pictures = 100;
    int screen = 60;  // a maximized window of 1920 x 1080 shows about 10 x 6 thumbnails
    bool events = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--events")) {
            events = true;
            continue;
        }
        if (i + 1 >= args.size())
            break;
        if (args[i] == QLatin1String("--projects"))
            projects = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--docs"))
            documents = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pics"))
            pictures = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--screen"))
            screen = args[i + 1].toInt();
        ++i;
    }
    TEventsBusy eventsBusy;
    if (events)
        SetAppBusy(&eventsBusy);

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    // the installation is the source tree: data/ with the keyword files, images/ with the toolbar strips
    QString error;
    if (!AppStartup(TAppFolders{home.path(), QStringLiteral(FOTOLOOM_SOURCE_DIR "/")}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::mt19937 random(7);
    qint64 thumbBytes = 0;
    qint64 fileBytes = 0;
    for (int i = 0; i < projects; ++i) {
        TProject project;
        SetString(project.Options(), Option::Title, "Gallery " + std::to_string(i));
        // identifiers of their own: two projects made in the same second may draw the same one
        SetString(project.Options(), Option::UIN, "PRJ-BENCH" + std::to_string(i));
        SetString(project.Options(), Option::URL, "http://www.gallery" + std::to_string(i) + ".com/index.html");
        SetString(project.Options(), Option::Category, "Nature");
        project.ThumbnailStream() = PageThumbnail(random);
        thumbBytes += project.ThumbnailStream().size();
        FillCrawledProject(project, documents, pictures, static_cast<unsigned>(i + 1));
        if (!project.Save(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        fileBytes += QFileInfo(project.Folder() + QStringLiteral("Info/project.dat")).size();
    }
    std::printf("%d projects: thumbnails %.1f KB on average, project files %.1f KB on average\n", projects,
                thumbBytes / 1024.0 / projects, fileBytes / 1024.0 / projects);

    QStringList folders;
    ListFiles(ProjectsFolder() + QStringLiteral("*"), folders, true, true, true);

    // the window, made once as at start-up; the category chosen at an earlier opening
    TfrmProjMan window;
    window.ReloadProjects();
    {
        auto* categories = window.findChild<QTreeWidget*>(QStringLiteral("lvCategories"));
        const QList<QTreeWidgetItem*> nature = categories->findItems(QStringLiteral("Nature"), Qt::MatchExactly);
        if (nature.isEmpty()) {
            std::fprintf(stderr, "no category Nature in catnames.dat\n");
            return 1;
        }
        categories->setCurrentItem(nature.first());
    }
    auto* windowView = window.findChild<QListView*>(QStringLiteral("lvProjects"));
    TOnShown shown;
    window.installEventFilter(&shown);
    int windowShown = 0;  // thumbnails the window asked for at its first painting (decoded on the pool)
    QSize windowSize;

    std::vector<double> infoOnly, manager, thumbsOnly, windowOpen;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        int read = 0;
        for (const QString& folder : folders) {
            TProject project;
            read += project.LoadInfo(folder.toStdString());
        }
        infoOnly.push_back(timer.nsecsElapsed() / 1e6);
        if (read != projects) {
            std::fprintf(stderr, "LoadInfo read %d of %d\n", read, projects);
            return 1;
        }

        timer.restart();
        TProjectList list;
        TProjectListModel view;
        list.LoadProjects();
        list.FillListView(view, "Nature");
        qint64 pixels = 0;
        // a screenful asked for, decoded on the pool, then shown
        for (int row = 0; row < std::min(screen, view.Count()); ++row)
            view.index(row).data(Qt::DecorationRole);
        list.Thumbnails()->WaitForDecoding();
        for (int row = 0; row < std::min(screen, view.Count()); ++row)
            pixels += view.index(row).data(Qt::DecorationRole).value<QImage>().width();
        manager.push_back(timer.nsecsElapsed() / 1e6);
        if (list.Count() != projects || view.Count() != projects || pixels != 160LL * std::min(screen, projects)) {
            std::fprintf(stderr, "the list holds %d projects, the view %d rows\n", list.Count(), view.Count());
            return 1;
        }
        timer.restart();
        for (int i = 0; i < list.Count(); ++i)
            list.Thumbnail(i);
        list.Thumbnails()->WaitForDecoding();
        for (int i = 0; i < list.Count(); ++i)
            pixels += list.Thumbnail(i).width();
        thumbsOnly.push_back(timer.nsecsElapsed() / 1e6);

        // the real window: Execute to the first painting of the whole window
        double opened = -1;
        shown.action = [&] {
            // the rows are laid out as the first painting of the shown window does it
            windowView->visualRect(windowView->model()->index(0, 0));
            window.grab();
            windowSize = window.size();
            opened = timer.nsecsElapsed() / 1e6;
            windowShown = 0;
            for (int i = 0; i < window.ProjectList().Count(); ++i)
                windowShown += window.ProjectList().Thumbnails()->IsRequested(i);
            window.reject();
        };
        timer.restart();
        window.Execute();
        if (opened < 0 || window.ProjectList().Count() != projects || windowView->model()->rowCount() != projects) {
            std::fprintf(stderr, "the window did not show the %d projects\n", projects);
            return 1;
        }
        windowOpen.push_back(opened);
        // the user works on a while: the window's own deferred work is done
        QEventLoop idle;
        QTimer::singleShot(400, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const double base = Median(infoOnly);
    const double whole = Median(manager);
    if (events)
        std::printf("events run at every folder read, as under the busy dialog\n");
    std::printf("LoadInfo alone                                  %8.1f ms\n", base);
    std::printf("opening: LoadProjects + FillListView + %3d shown %8.1f ms  (%.2fx LoadInfo alone; target <= 2x)\n",
                screen, whole, whole / base);
    std::printf("the window: Execute to its first painting      %8.1f ms  (%.2fx LoadInfo alone; target <= 2x;"
                " window %dx%d, %d thumbnails asked for)\n",
                Median(windowOpen), Median(windowOpen) / base, windowSize.width(), windowSize.height(), windowShown);
    std::printf("decoding the other %4d thumbnails (scrolling)   %8.1f ms  (%.2fx LoadInfo alone)\n",
                projects - std::min(screen, projects), Median(thumbsOnly), Median(thumbsOnly) / base);
    return 0;
}
