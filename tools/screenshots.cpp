// Takes the screenshots of docs/screenshots/: runs Fotoloom's windows and saves
// what the X server shows. scripts/screenshots.sh starts it under Xvfb.
//   fotoloom_screenshots window HOME FOLDER
//       the main window crawling the demo site into an empty home (slots busy, a
//       picture selected), again with the crawl finished, and the busy dialog
//   fotoloom_screenshots viewer HOME PROJECT FOLDER [REPOSITORY-ADDRESS]
//       the viewer and the slide-show dialog on a harvested project, and the
//       repository browser on a repository filled with sample projects
//   fotoloom_screenshots copies HOME FOLDER
//       the copies window over a project harvested keeping every copy: photographs
//       saved at several sizes, and pictures of their own
#include "commands/demo_gallery.h"
#include "session/project_session.h"
#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "settings/settings_keys.h"
#include "ui/dialogs/browser_engine.h"
#include "ui/dialogs/busy_dialog.h"
#include "ui/dialogs/copies_dialog.h"
#include "ui/dialogs/repository_browser.h"
#include "ui/main/app_windows.h"
#include "ui/main/main_window.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/message_boxes.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineScript>

#include <cstdio>
#include <functional>

namespace {

// Lets the windows be drawn and reach the X server.
void Settle(int ms)
{
    // Runs a nested event loop that a single-shot timer quits after ms milliseconds, so paints,
    // timers and queued signals are handled during the pause; the timers queued elsewhere in this
    // file fire from inside such loops.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the events until condition holds; false after timeoutMs.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is checked before any wait, so one that already holds returns true at once;
    // otherwise it is polled about every 20 ms, and the run can pass timeoutMs by up to one pause
    // plus one check.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        Settle(20);
    }
    return true;
}

bool Shoot(const QString& path)
{
    // Window 0 is the root window, so the whole screen is grabbed, with every popup and dialog
    // lying over the main window; a null grab or a failed save prints to stderr and returns false.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Grabs the part of the screen a widget covers, with a margin of a few pixels.
bool ShootArea(QWidget& widget, const QString& path, int margin = 4)
{
    // The widget's top-left corner is mapped to screen coordinates, then the rectangle grows by
    // margin on every side: a status bar at (100, 50) sized 300 x 20 with margin 4 gives (96, 46)
    // sized 308 x 28, and margin 0 gives exactly the widget.
    const QRect area = QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()).adjusted(-margin, -margin, margin, margin);
    const QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Grabs one window as the X server shows it.
bool ShootWindow(QWidget& window, const QString& path)
{
    // Grabbing by winId takes only that window's own surface, not the screen around it.
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window.winId());
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The script runs in the application world, apart from the page's own scripts; the call blocks for
// up to 10 seconds, and if no result arrives the returned QVariant is still invalid, which reads
// as false from toBool and as an empty list from toList.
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
    // Both settings are stored before the dialog is created, so they are already in place when it
    // is built.
    SetString(Settings(), Setting::RepositoryURL, repository.toStdString());
    SetBoolean(Settings(), Setting::AutoContribute, true);
    TdlgRepository dialog;
    bool ok = false;
    // The dialog is the timer's context, and the work is queued, so it runs from the event loop
    // reached through Execute below; every path ends with reject, which lets Execute return with
    // ok already set.
    QTimer::singleShot(0, &dialog, [&] {
        // maximized as a window manager would (Xvfb runs none)
        dialog.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QWebEnginePage* page = dialog.Page();
        // Loaded means three things: the page is at the search address, the Stop action is
        // disabled so no load is running, and every image has finished with a nonzero natural
        // width, so the shot shows real thumbnails; each poll runs one script, and the whole wait
        // is capped at 20 seconds.
        const bool loaded = WaitFor(
            [&] {
                return page->url() == QUrl(TdlgRepository::SearchPageAddress())
                       && !page->action(QWebEnginePage::Stop)->isEnabled()
                       && RunScript(page, QStringLiteral("Array.from(document.images).every(function(i){"
                                                         "return i.complete && i.naturalWidth > 0})"))
                              .toBool();
            },
            20000);
        // Takes the second "h2 a" link (index 1) and returns the centre of its box in page pixels:
        // left 40, width 200, top 300, height 24 gives [140, 312]; with fewer than two links the
        // list is empty.
        const QVariantList at = RunScript(page, QStringLiteral("(function(){var a=document.querySelectorAll('h2 a')[1];"
                                                               "if(!a)return [];var r=a.getBoundingClientRect();"
                                                               "return [r.left+r.width/2,r.top+r.height/2];})()"))
                                    .toList();
        // A page that never loaded, or a list of a length other than two, leaves ok false, and the
        // dialog is still rejected.
        if (!loaded || at.size() != 2) {
            std::fprintf(stderr, "the repository's search page did not load with its projects\n");
        } else {
            // The display's focus proxy, when it has one, is the widget the page coordinates are
            // mapped through; the cursor is moved there, and the 800 ms pause lets the page draw
            // its hover state before the grab.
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

bool Start(const char* home)
{
    const QString exeFolder = QCoreApplication::applicationDirPath();
    QString error;
    // On failure the error text is printed, and every caller then ends with status 1.
    if (!AppStartup({ResolveHomeFolder(QString::fromLocal8Bit(home), exeFolder), ResolveInstallFolder(exeFolder)}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

// "Process Finished" is counted instead of waiting for a click.
class TQuietMessages final : public TMessageSink {
public:
    // Constructing the sink installs it and destroying it removes it, so the stack object must
    // outlive every message the run triggers; errors go to stderr, every yes/no question is
    // answered no, and plain messages are collected, the first one being the end-of-crawl signal
    // that ShootMainWindow waits for.
    TQuietMessages() { SetMessageSink(this); }
    ~TQuietMessages() override { SetMessageSink(nullptr); }
    void Error(const QString& text) override { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); }
    bool YesNo(const QString&) override { return false; }
    void Message(const QString& text) override { messages << text; }
    QStringList messages;
};

int BusySlots(TCrawlScheduler& scheduler)
{
    int busy = 0;
    // Slots are numbered from 1 to kSlots inclusive, and a slot that does not exist counts as
    // idle.
    for (int i = 1; i <= TCrawlScheduler::kSlots; ++i)
        busy += scheduler.Slot(i) && scheduler.Slot(i)->State == slotBusy ? 1 : 0;
    return busy;
}

int ShootMainWindow(const char* home, const QString& folder)
{
    if (!Start(home))
        return 1;
    // new pictures are selected in the list (their thumbnail shown), not opened full screen
    SetBoolean(Settings(), Setting::SelectNewPic, true);
    // Both flags are set before the project is adopted, so they hold from the first picture the
    // crawl finds.
    SetBoolean(Settings(), Setting::OpenNewPic, false);
    TQuietMessages messages;
    TDemoGallery site;
    site.SetPace(250, 160 * 1024);
    int status = 0;
    std::unique_ptr<TProject> project = DemoProject(site, &status);
    // A null project ends the run with status 1, before any window exists.
    if (!project)
        return 1;
    TAppWindows windows;
    TfrmMain& main = windows.frmMain();
    main.ShowMaximised();
    Settle(800);
    // as the program starts: no project, the information panel waiting
    bool ok = Shoot(folder + QStringLiteral("main_window_empty.png"));
    main.Session().AdoptProject(std::move(project), true);
    TCrawlScheduler& scheduler = main.Session().Scheduler();
    // a picture selected and shown, and slots at work
    const bool caught = WaitFor(
        [&] {
            // All four must hold together: a selected picture that succeeded, at least two busy
            // slots and at least three finished pictures; the wait gives up after 120 seconds.
            return main.SelectedPicture() && main.SelectedPicture()->Status == flsSucceed && BusySlots(scheduler) >= 2
                   && GetInteger(main.CurrentProject()->Options(), Option::PicsFinished) >= 3;
        },
        120000);
    if (!caught) {
        std::fprintf(stderr, "the crawl never showed a picture with two slots busy\n");
        return 1;
    }
    Settle(300);
    ok = Shoot(folder + QStringLiteral("main_window_crawling.png")) && ok;
    // the window at its smallest, the slots still at work
    main.showNormal();
    // showNormal first leaves the maximized state so the resize takes effect, and the window is
    // maximized again afterwards for the later full-screen shots.
    main.resize(380, 313);
    Settle(600);
    ok = ShootWindow(main, folder + QStringLiteral("main_window_small.png")) && ok;
    main.ShowMaximised();
    Settle(300);

    // The end of the crawl is taken as the first collected message with no save still running,
    // waited for up to 300 seconds.
    if (!WaitFor([&] { return !messages.messages.isEmpty() && !main.Session().Saving(); }, 300000)) {
        std::fprintf(stderr, "the crawl did not finish\n");
        return 1;
    }
    // the finished project: a picture selected, the information panel's summary
    auto* pictures = main.findChild<QTableView*>(QStringLiteral("lvPics"));
    TListRowModel& model = main.Session().PicturesModel();
    // Selects the first succeeded landscape picture: 1600 x 1200 qualifies, while 900 x 1200 is
    // skipped; if none qualifies, the selection is left as it was.
    for (int row = 0; row < model.rowCount(); ++row) {
        TFileRecord record;
        if (model.RecordAt(row, record) && record.Status == flsSucceed && record.PicWidth > record.PicHeight) {
            pictures->selectionModel()->setCurrentIndex(model.index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            pictures->scrollTo(model.index(row, 0));
            break;
        }
    }
    // Fills the information panel with the project's summary for the shot.
    main.ShowProjectInfo(main.CurrentProject()->GetInfo());
    Settle(800);
    ok = Shoot(folder + QStringLiteral("main_window.png")) && ok;
    // the links of the finished project, a gallery page selected and its record
    // in the information panel
    auto* tabs = main.findChild<QTabWidget*>(QStringLiteral("pcLists"));
    auto* links = main.findChild<QTableView*>(QStringLiteral("lvDocs"));
    // The second tab shows the links list; the first tab is restored afterwards, so the later
    // shots show the pictures list again.
    tabs->setCurrentIndex(1);
    TListRowModel& documents = main.Session().DocumentsModel();
    for (int row = 0; row < documents.rowCount(); ++row) {
        TFileRecord record;
        // The first succeeded document whose URL contains "gallery" is selected and scrolled into
        // view.
        if (documents.RecordAt(row, record) && record.Status == flsSucceed
            && record.URL.find("gallery") != std::string::npos) {
            links->selectionModel()->setCurrentIndex(documents.index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            links->scrollTo(documents.index(row, 0));
            break;
        }
    }
    Settle(800);
    ok = Shoot(folder + QStringLiteral("main_window_links.png")) && ok;
    tabs->setCurrentIndex(0);
    Settle(300);
    // the status bar's line on the finished crawl
    if (QStatusBar* status = main.statusBar())
        ok = ShootArea(*status, folder + QStringLiteral("main_window_status.png"), 0) && ok;
    // the pictures list's context menu on the selected row
    if (pictures) {
        const QModelIndexList rows = pictures->selectionModel()->selectedRows();
        // With no selected row, row 0 is used; the cell's centre is in viewport coordinates, and
        // the event carries both that point and its screen position.
        const QModelIndex row = rows.isEmpty() ? model.index(0, 0) : rows.first();
        const QPoint at = pictures->visualRect(row).center();
        // The shot is queued before the event is sent, because sendEvent may only return once the
        // menu closes; 600 ms later the timer takes a full-screen grab, so the popup is in it,
        // then closes whatever popup is active.
        QTimer::singleShot(600, [&] {
            ok = Shoot(folder + QStringLiteral("main_window_context_menu.png")) && ok;
            if (QWidget* menu = QApplication::activePopupWidget())
                menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pictures->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pictures->viewport(), &event);
        Settle(200);
    }
    // the project's properties over the window
    QTimer::singleShot(800, [&] {
        // If no modal dialog is active when the timer fires, no shot is taken and ok keeps its
        // value.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ok = ShootWindow(*dialog, folder + QStringLiteral("project_properties.png")) && ok;
            dialog->reject();
        }
    });
    main.actProjPropsExecute();
    Settle(200);
    // the busy dialog over the window, as a save of a big project shows it
    TdlgAppBusy& busy = windows.dlgAppBusy();
    busy.SetCaption(QStringLiteral("Compressing data..."));
    busy.SetMaximum(1000);
    // Position 420 of a maximum of 1000 shows the bar at 42 per cent.
    busy.SetPosition(420);
    busy.Show();
    Settle(600);
    ok = Shoot(folder + QStringLiteral("busy_dialog.png")) && ok;
    busy.Hide();
    main.close();
    Settle(200);
    // Runs only after the main window has closed, once every shot is taken; ok decides the exit
    // status 0 or 1.
    AppShutdown();
    return ok ? 0 : 1;
}

int ShootViewer(const char* home, const char* name, const QString& folder, const QString& repository)
{
    if (!Start(home))
        return 1;
    TProject project;
    // The project is loaded by the name given on the command line; a failed load ends the run with
    // status 1.
    if (!project.Load(name)) {
        std::fprintf(stderr, "no project %s\n", name);
        return 1;
    }
    // the third picture of the demo gallery, as a user who stepped twice sees it
    TFileRecord record;
    // Stepping from an empty record gives the first picture, and two more steps give the third; a
    // step that returns NoMorePictures is not taken, so a project of two pictures shows its
    // second.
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
    // Connected before ShowPicture, so the first picture shown already fills the information panel
    // with its lines.
    QObject::connect(&viewer, &TfrmViewer::PictureChanged, &viewer, [&](const TFileRecord& shown) {
        const QStringList lines = BuildViewerInfo(shown, project);
        viewer.DrawInfoPanel(&lines, 0);
    });
    viewer.ShowPicture(&record);
    // Clicking the info button opens the panel the connection above draws into.
    viewer.findChild<QToolButton*>(QStringLiteral("btShowInfo"))->click();
    Settle(800);
    bool ok = Shoot(folder + QStringLiteral("viewer.png"));

    // Same pattern as the context menu: the timer is queued before btSlideShowClick, fires while
    // the slide-show dialog is open, takes the shot and rejects the dialog so the click returns.
    QTimer::singleShot(800, [&] {
        ok = Shoot(folder + QStringLiteral("slideshow_dialog.png")) && ok;
        viewer.SlideShowDialog()->reject();
    });
    viewer.btSlideShowClick();
    viewer.close();

    // The repository browser is shot only when a sixth argument gives its address.
    if (!repository.isEmpty())
        ok = ShootRepositoryBrowser(folder, repository) && ok;
    AppShutdown();
    return ok ? 0 : 1;
}

// A photograph-like picture drawn on a 1600 x 1200 canvas: a sky, a sun, hills and
// flowers in a palette of its own; the same seed draws the same picture at any size.
QImage Photograph(unsigned seed, QSize size)
{
    // The generator is seeded, and its draws always come in the same order on a fixed 1600 x 1200
    // canvas, so one seed gives one scene, only scaled; every size used below is 4:3, so ignoring
    // the aspect ratio never distorts it.
    QRandomGenerator random(seed);
    const int w = 1600;
    const int h = 1200;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The hue is in 0 to 359; the sky runs from hue + 200 to hue + 20, wrapped by % 360.
    const int hue = static_cast<int>(random.bounded(360));
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor::fromHsv((hue + 200) % 360, 120, 235));
    sky.setColorAt(1, QColor::fromHsv((hue + 20) % 360, 70, 250));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 190, 230));
    // The sun's centre lies between 20 and 80 per cent of the width and between 15 and 30 per cent
    // of the height, with a radius of 90.
    p.drawEllipse(QPointF(w * (0.2 + random.bounded(0.6)), h * (0.15 + random.bounded(0.15))), 90, 90);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        // The three hill layers start at 45, 57 and 69 per cent of the height; layer 0 has base
        // 540 and rises of up to 320, so its tops lie between 220 and 540, with a point every 160
        // pixels (11 points from 0 to 1600).
        const double base = h * (0.45 + 0.12 * layer);
        hills.moveTo(0, h);
        hills.lineTo(0, base);
        for (int x = 0; x <= w; x += 160)
            hills.lineTo(x, base - random.bounded(120.0 + 100 * (2 - layer)));
        hills.lineTo(w, h);
        p.setBrush(QColor::fromHsv((hue + 90 + 40 * layer) % 360, 110 + layer * 30, 170 - layer * 45));
        p.drawPath(hills);
    }
    for (int i = 0; i < 30; ++i) {
        // Thirty flowers lie between 80 and 98 per cent of the height, each in a hue within 120
        // degrees of the base.
        const QPointF at(random.bounded(w), h * 0.8 + random.bounded(h * 0.18));
        p.setBrush(QColor::fromHsv((hue + static_cast<int>(random.bounded(120))) % 360, 170, 250, 220));
        p.drawEllipse(at, 20 + random.bounded(24.0), 16 + random.bounded(16.0));
    }
    p.end();
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray Jpeg(const QImage& image, int quality)
{
    // Encodes the image as JPEG into a byte array in memory, at the given quality.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// A project harvested with "KeepLargestCopy" off from a gallery that links each
// photograph as a slide, a medium size and the original: the copies window over
// it in the main window.
int ShootCopies(const char* home, const QString& folder)
{
    if (!Start(home))
        return 1;
    TQuietMessages messages;
    auto project = std::make_unique<TProject>();
    SetString(project->Options(), Option::Title, "Harbour walk");
    SetString(project->Options(), Option::URL, "http://harbour.example/gallery/");
    SetString(project->Options(), Option::Domain, "harbour.example");
    QString error;
    // The first save happens before any picture file is written into project->Folder(); if it
    // fails the run ends with status 1.
    if (!project->Save(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    struct TShot {
        unsigned seed;
        const char* name;
        std::vector<QSize> sizes;
    };
    // Five scenes give ten files (3 + 1 + 2 + 1 + 3), and each scene with more than one size
    // becomes a set of copies.
    const TShot shots[] = {
        {11, "lighthouse", {QSize(400, 300), QSize(800, 600), QSize(1600, 1200)}},
        {23, "market", {QSize(1024, 768)}},
        {37, "boats", {QSize(640, 480), QSize(1280, 960)}},
        {41, "pier", {QSize(1200, 900)}},
        {59, "sunset", {QSize(480, 360), QSize(960, 720), QSize(1440, 1080)}},
    };
    int n = 0;
    for (const TShot& shot : shots) {
        for (const QSize size : shot.sizes) {
            // Quality is 90 for widths of 1200 and up, and 80 below that.
            const QByteArray jpeg = Jpeg(Photograph(shot.seed, size), size.width() >= 1200 ? 90 : 80);
            char id[32];
            // n is raised before use, so the first suffix is 0x9E2F30 + 0x1F3 = 9E3123, and each
            // later file adds 0x1F3, giving every record its own six hex digits.
            std::snprintf(id, sizeof id, "01AC0D3%06X", 0x9E2F30 + 0x1F3 * ++n);
            TFileRecord record;
            record.FileID = std::string("FILE-") + id;
            record.FileName = std::string(id) + ".jpg";
            // The width picks the folder: up to 480 is slides, below 1200 is medium, the rest
            // original; the lighthouse gives 400 slides, 800 medium and 1600 original, and the
            // pier's 1200 is original.
            const char* kind = size.width() <= 480 ? "slides" : size.width() < 1200 ? "medium" : "original";
            record.URL = std::string("http://harbour.example/gallery/") + kind + "/" + shot.name + ".jpg";
            record.Link = record.URL;
            record.Referer = "http://harbour.example/gallery/";
            record.Status = std::string(flsSucceed);
            record.IsPicture = true;
            record.PicWidth = size.width();
            record.PicHeight = size.height();
            record.ContentSize = static_cast<std::int32_t>(jpeg.size());
            record.ResultText = "OK";
            QFile file(project->Folder() + QString::fromStdString(record.FileName));
            // A file that cannot be opened, or a short write, ends the run with status 1 before
            // the record is stored.
            if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
            project->StoreRecord(record);
        }
    }
    if (!project->Save(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const std::string name = project->GetDiskName();
    // The disk name is kept and the object freed before the window opens the project by that name.
    project.reset();

    TAppWindows windows;
    TfrmMain& main = windows.frmMain();
    main.ShowMaximised();
    main.OpenProject(name);
    // Opening is done once there is a current project and the session's state is Open, waited for
    // up to 20 seconds.
    if (!WaitFor([&] { return main.CurrentProject() && main.Session().State() == TProjectSession::TState::Open; }, 20000)) {
        std::fprintf(stderr, "the project did not open\n");
        return 1;
    }
    Settle(400);
    bool ok = false;
    // Queued before actFindCopiesExecute, so it runs while the copies dialog is modal; it waits up
    // to 60 seconds for the search to stop working before the shot, and rejects the dialog even
    // when there is no shot.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TdlgCopies*>(QApplication::activeModalWidget());
        if (!dialog || !WaitFor([&] { return !dialog->Working(); }, 60000)) {
            std::fprintf(stderr, "the copies window did not find its copies\n");
        } else {
            Settle(600);
            ok = ShootWindow(*dialog, folder + QStringLiteral("copies_window.png"));
        }
        if (dialog)
            dialog->reject();
    });
    main.actFindCopiesExecute();
    main.close();
    Settle(200);
    AppShutdown();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the QApplication is created.
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fotoloom"));
    // Each mode needs an exact argument count; the folder gets a trailing '/' and is created with
    // mkpath, so file names are simply appended; any other call prints the usage and exits with 2,
    // apart from the 0 or 1 of a run.
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("window") && argc == 4) {
        const QString folder = QString::fromLocal8Bit(argv[3]) + QLatin1Char('/');
        QDir().mkpath(folder);
        return ShootMainWindow(argv[2], folder);
    }
    if (mode == QLatin1String("viewer") && (argc == 5 || argc == 6)) {
        const QString folder = QString::fromLocal8Bit(argv[4]) + QLatin1Char('/');
        QDir().mkpath(folder);
        return ShootViewer(argv[2], argv[3], folder, argc == 6 ? QString::fromLocal8Bit(argv[5]) : QString());
    }
    if (mode == QLatin1String("copies") && argc == 4) {
        const QString folder = QString::fromLocal8Bit(argv[3]) + QLatin1Char('/');
        QDir().mkpath(folder);
        return ShootCopies(argv[2], folder);
    }
    std::fprintf(stderr, "usage: fotoloom_screenshots window HOME FOLDER\n"
                         "       fotoloom_screenshots copies HOME FOLDER\n"
                         "       fotoloom_screenshots viewer HOME PROJECT FOLDER [REPOSITORY-ADDRESS]\n");
    return 2;
}
