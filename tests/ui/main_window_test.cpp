/*
 * Drives the main window through gtest fixtures. Each test gets a temporary home folder, a local
 * HTTP server, recorded message boxes and a shown window whose scheduler ticks every 20 ms and
 * caches under that home. Tests either crawl a generated gallery site into saved projects or write
 * pictures straight into a project. They then open the project through OpenProject and poll with
 * WaitUntil until the session is idle, because crawls, saves and thumbnail decodes finish
 * asynchronously. The window is declared last among the fixture members, so it is destroyed before
 * the boxes, the server and the home it uses.
 */
#include "ui/main/main_window.h"

#include "base/background.h"

#include "pictures/bitmap32.h"
#include "pictures/interface_pictures.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/layered_view.h"

#include "support/damaged_files.h"
#include "support/picture_fixture.h"
#include "support/project_consistency.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QStyleOptionViewItem>
#include <QStyle>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Records the addresses the desktop is asked to open.
class TUrlRecorder final : public QObject {
    Q_OBJECT

public:
    // After these registrations, QDesktopServices::openUrl for http and file addresses calls the
    // Open slot here instead of the desktop. The slot is found by its name at run time, so Open
    // must stay a slot under Q_OBJECT, which is why the moc output is included at the end of the
    // file.
    TUrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open");
    }
    // The handlers are removed when the recorder goes, so a later openUrl never reaches a
    // destroyed object.
    ~TUrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    // The addresses handed over, in the order they arrived; a refused address never appears here.
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

class MainWindow : public ::testing::Test {
protected:
    // A 20 ms tick keeps the crawls short. Waiting for the window to be exposed makes sure its
    // layout has run before the tests read geometry or grab pixels.
    void SetUp() override
    {
        window = std::make_unique<TfrmMain>();
        window->Session().Scheduler().SetTickInterval(20);
        window->Session().Scheduler().SetCacheFolder(home.Path() + QStringLiteral("cache/"));
        window->resize(1200, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Any save still in progress is finished before the fixture's members are destroyed, so no
    // write runs into the temporary home as it is removed.
    void TearDown() override
    {
        if (window)
            window->Session().WaitForSave();
    }

    template <class T>
    T* Child(const char* name) const
    {
        // The lookup is by objectName and the type, so a child with the right name but another
        // type counts as missing.
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        // A missing child records a failure that names it but still returns null, so the test goes
        // on to its next check.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // An action of that name takes precedence. Otherwise the widget decides: "btStart" and
    // "btStop", for example, are tool buttons and not actions.
    bool Enabled(const char* name) const
    {
        if (auto* action = window->findChild<QAction*>(QString::fromLatin1(name)))
            return action->isEnabled();
        return Child<QWidget>(name)->isEnabled();
    }
    // Pumps events until the condition holds; the default gives it 20 s.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return THttpTestServer::WaitUntil(condition, timeoutMs);
    }
    // Idle means no crawl, opening or closing phase is under way and no save is running. Open with
    // no project loaded also counts, so a failed open still ends the wait.
    bool Idle() const
    {
        const TProjectSession::TState phase = window->Session().State();
        return (phase == TProjectSession::TState::Open || phase == TProjectSession::TState::NoProject)
               && !window->Session().Saving();
    }
    // The wait requires a current project, so an open that ends without one fails here after the
    // timeout.
    void Open(const std::string& name)
    {
        window->OpenProject(name);
        ASSERT_TRUE(WaitUntil([&] { return Idle() && window->CurrentProject(); }));
    }
    // Selects a row as a click does.
    static void SelectRow(QTableView* view, int row)
    {
        // ClearAndSelect together with Rows makes the whole row current and selected, as a mouse
        // click does under SelectRows.
        view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // the thumbnail is decoded on a worker: wait for it to come in
    void ThumbnailIn() { ASSERT_TRUE(WaitUntil([&] { return !window->ThumbnailLoading(); })); }
    // The centre of the row's first cell, a point inside the row that a mouse event can target.
    QPoint RowCentre(QTableView* view, int row) const
    {
        return view->visualRect(view->model()->index(row, 0)).center();
    }
    // The information panel's text, with its lines separated by '\n'.
    QString Info() const { return Child<QTextEdit>("Terminal")->toPlainText(); }

    TTempHome home;
    THttpTestServer server;
    TRecordedBoxes boxes;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(MainWindow, StartsWithoutAProjectItsControlsNamedAndCaptioned)
{
    EXPECT_EQ(window->windowTitle(), "Fotoloom");
    auto* terminal = Child<QTextEdit>("Terminal");
    const QStringList lines = terminal->toPlainText().split('\n');
    // With no project, the panel holds its heading and then 26 empty lines, 27 in all.
    ASSERT_EQ(lines.size(), 27);
    EXPECT_EQ(lines.first(), "Info panel");
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines.at(i).isEmpty()) << i;
    EXPECT_TRUE(terminal->isReadOnly());
    EXPECT_EQ(terminal->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(terminal->palette().color(QPalette::Base), QColor(193, 196, 179));
    EXPECT_TRUE(terminal->font().bold());
    EXPECT_TRUE(QFontInfo(terminal->font()).fixedPitch());

    // One row of expectations for an action: its objectName, its text, its tooltip (not checked
    // when empty) and whether it is enabled with no project loaded.
    struct TActionCase {
        const char* name;
        const char* caption;
        const char* hint;
        bool enabled;
    };
    const TActionCase actions[] = {
        {"actOpenPic", "View", "Open in the Viewer", false},
        {"actOpenPicURL", "Open URL", "Navigate to URL", false},
        {"actOpenDocURL", "Open URL", "", false},
        {"actNewProj", "&New", "Create new project", true},
        {"actOpenProj", "&Open", "Browse projects", true},
        {"actRepository", "&Repository", "Download projects from the repository", true},
        {"actSaveProj", "&Save", "Save project", false},
        {"actPrefs", "&Preferences", "Program preferences", true},
    };
    for (const TActionCase& c : actions) {
        auto* action = Child<QAction>(c.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), c.caption) << c.name;
        // Only actOpenDocURL has an empty hint, so its tooltip is left unchecked.
        if (*c.hint) {
            EXPECT_EQ(action->toolTip(), c.hint) << c.name;
        }
        EXPECT_EQ(action->isEnabled(), c.enabled) << c.name;
    }
    for (const char* name : {"btStart", "btStop"}) {
        auto* button = Child<QToolButton>(name);
        EXPECT_FALSE(button->isEnabled()) << name;
        // Both tool buttons are at least 55 px wide and exactly 43 px high.
        EXPECT_GE(button->width(), 55);
        EXPECT_EQ(button->height(), 43);
    }
    EXPECT_EQ(Child<QToolButton>("btStart")->toolTip(), "Start project");
    EXPECT_EQ(Child<QToolButton>("btStop")->toolTip(), "Stop project");
    // the toolbar: Open, New, Repository, a separator, Save, Start, Stop
    QStringList toolbar;
    // Each toolbar entry is written as "-" for a separator, as the widget's name when that name
    // starts with "bt", and otherwise as the action's name. That is why Start and Stop appear by
    // their button names.
    for (QAction* action : Child<QToolBar>("tbProjects")->actions()) {
        QWidget* widget = Child<QToolBar>("tbProjects")->widgetForAction(action);
        toolbar << (action->isSeparator() ? QStringLiteral("-")
                    : widget && !widget->objectName().isEmpty() && widget->objectName().startsWith(QLatin1String("bt"))
                        ? widget->objectName()
                        : action->objectName());
    }
    EXPECT_EQ(toolbar, (QStringList{"actOpenProj", "actNewProj", "actRepository", "-", "actSaveProj", "btStart", "btStop"}));
    // the menus
    QStringList menus;
    // Each menu becomes its title followed by its items, joined with '|', and separators become
    // "-".
    for (QAction* menu : window->menuBar()->actions()) {
        QStringList items{menu->text()};
        for (QAction* item : menu->menu()->actions())
            items << (item->isSeparator() ? QStringLiteral("-") : item->text());
        menus << items.join(QLatin1Char('|'));
    }
    EXPECT_EQ(menus, (QStringList{"&File|&New|&Open|&Save|-|&Repository|-|E&xit", "&Edit|&Preferences",
                                  "&Project|&Start|S&top|&Check for new pictures|-|Open &folder|Show fi&le|-|Find co&pies\u2026|Project p&roperties",
                                  "&Help|&About"}));

    // the slot panel
    for (int i = 1; i <= 4; ++i) {
        // The digit is added to each name stem, so lbThreadURL1 to lbThreadURL4 and the matching
        // bars and icons belong to the slots 1 to 4.
        const QByteArray n = QByteArray::number(i);
        EXPECT_EQ(Child<QLabel>("lbThreadURL" + n)->text(), "Empty");
        EXPECT_TRUE(Child<QLabel>("lbThreadInfo" + n)->text().isEmpty());
        auto* bar = Child<QProgressBar>("pbThread" + n);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        auto* icon = Child<QLabel>("imThread" + n);
        EXPECT_EQ(icon->size(), QSize(8, 8));
        EXPECT_FALSE(icon->pixmap().isNull());
    }
    // the lists: their columns at least as wide as given, the last one filling the rest
    struct TListCase {
        const char* name;
        QStringList columns;
        QList<int> widths;
    };
    // Only positive widths are minimums that get checked. A 0 or a -1 skips the check; -1 marks
    // the stretched last column.
    const TListCase lists[] = {
        {"lvPics", {"Path", "Attempt", "Result", "Info", "File Size", "Referer"}, {250, 20, 100, 70, 0, -1}},
        {"lvDocs", {"URL", "Attempt", "Result", "Referer"}, {350, 30, 180, -1}},
    };
    for (const TListCase& c : lists) {
        auto* view = Child<QTableView>(c.name);
        ASSERT_EQ(view->model()->columnCount(), c.columns.size());
        for (int column = 0; column < c.columns.size(); ++column) {
            EXPECT_EQ(view->model()->headerData(column, Qt::Horizontal).toString(), c.columns.at(column));
            if (c.widths.at(column) > 0) {
                EXPECT_GE(view->columnWidth(column), c.widths.at(column)) << c.name << column;
            }
        }
        EXPECT_TRUE(view->horizontalHeader()->stretchLastSection()) << c.name;
        EXPECT_TRUE(view->showGrid());
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    auto* tabs = Child<QTabWidget>("pcLists");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Images");
    EXPECT_EQ(tabs->tabText(1), "Links");
    auto* group = Child<QGroupBox>("grpAutomatically");
    EXPECT_EQ(group->title(), " Automatically ");
    EXPECT_EQ(group->toolTip(), "Upon an image download completion");
    EXPECT_EQ(Child<QCheckBox>("ckSelectNewPic")->text(), "Select new image");
    EXPECT_EQ(Child<QCheckBox>("ckOpenNewPic")->text(), "Open new image");
    // both on unless the settings say otherwise
    EXPECT_TRUE(Child<QCheckBox>("ckSelectNewPic")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("ckOpenNewPic")->isChecked());
    auto* refresh = Child<QTimer>("tmRefresh");
    EXPECT_EQ(refresh->interval(), 4000);
    EXPECT_FALSE(refresh->isActive());
    EXPECT_EQ(Child<TLayeredView>("imgThumb")->cursor().shape(), Qt::PointingHandCursor);
}

// The check boxes write the settings at once, and a window made later reads them.
// The slot panel reads at every size: at the window's smallest no label lies on
// a bar and every row is inside the panel; at full width the bars grow with it.
TEST_F(MainWindow, TheSlotPanelReadsAtEverySize)
{
    // The four bars of the slots, in slot order, so index i - 1 belongs to slot i.
    auto* panel = Child<QWidget>("panDisplay");
    const auto bars = [&] {
        std::vector<QProgressBar*> found;
        for (int i = 1; i <= 4; ++i)
            found.push_back(Child<QProgressBar>(("pbThread" + std::to_string(i)).c_str()));
        return found;
    }();
    // The window cannot shrink below its minimum size hint, so its width ends at 380 or at that
    // hint, whichever is larger.
    window->resize(380, 313);
    QCoreApplication::processEvents();
    EXPECT_LE(window->width(), std::max(380, window->minimumSizeHint().width()));
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        QWidget* address = Child<QLabel>(("lbThreadURL" + n).c_str());
        QWidget* info = Child<QLabel>(("lbThreadInfo" + n).c_str());
        QProgressBar* bar = bars[static_cast<std::size_t>(i - 1)];
        EXPECT_FALSE(address->geometry().intersects(bar->geometry()));
        EXPECT_FALSE(info->geometry().intersects(bar->geometry()));
        EXPECT_GE(address->height(), address->fontMetrics().height());
        EXPECT_TRUE(panel->rect().contains(bar->geometry())) << bar->geometry().y() << " in " << panel->height();
        EXPECT_TRUE(panel->rect().contains(address->geometry()));
        EXPECT_GE(bar->width(), 60);
        // From slot 2 on, each slot's address label must also clear the previous slot's bar, so
        // the rows do not overlap.
        if (i > 1) {
            EXPECT_FALSE(bars[static_cast<std::size_t>(i - 2)]->geometry().intersects(address->geometry()));
        }
    }
    // At 1600 x 900, each bar must be wider than 300 px, so the bars take up the panel's extra
    // width.
    window->resize(1600, 900);
    QCoreApplication::processEvents();
    for (QProgressBar* bar : bars)
        EXPECT_GT(bar->width(), 300) << "the bars grow with the panel (" << panel->width() << " wide)";
}

// A picture 9999 pixels each way shows its whole size in the "Info" column.
TEST_F(MainWindow, TheInfoColumnHoldsFourDigitSizes)
{
    auto* pictures = Child<QTableView>("lvPics");
    ASSERT_EQ(pictures->model()->headerData(3, Qt::Horizontal).toString(), "Info");
    QStyleOptionViewItem option;
    option.initFrom(pictures);
    // The margin is twice the style's focus-frame horizontal margin plus one, one share for each
    // side of the text. The column must fit "9999 x 9999" with this margin added.
    const int margin = 2 * (pictures->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, pictures) + 1);
    EXPECT_GE(pictures->columnWidth(3), pictures->fontMetrics().horizontalAdvance("9999 x 9999") + margin);
}

TEST_F(MainWindow, TheCheckBoxesWriteTheSettings)
{
    // a click on the box itself
    auto click = [&](const char* name) {
        auto* box = Child<QCheckBox>(name);
        // A click at x = 6, half-way down the box, toggles it through a real mouse event, as the
        // user would. The new state reaches the settings as the text "TRUE" or "FALSE".
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    };
    click("ckOpenNewPic");
    EXPECT_EQ(GetText(Settings(), Setting::OpenNewPic), "FALSE");
    click("ckSelectNewPic");
    EXPECT_EQ(GetText(Settings(), Setting::SelectNewPic), "FALSE");
    click("ckSelectNewPic");
    EXPECT_EQ(GetText(Settings(), Setting::SelectNewPic), "TRUE");
    // A window made after the clicks reads the stored settings when it is built: Open is off and
    // Select is back on.
    TfrmMain later;
    EXPECT_FALSE(later.findChild<QCheckBox*>("ckOpenNewPic")->isChecked());
    EXPECT_TRUE(later.findChild<QCheckBox*>("ckSelectNewPic")->isChecked());
}

// The active tab shows the list icon 1, the others icon 0.
TEST_F(MainWindow, TheActiveTabShowsIconOne)
{
    QImage strip;
    ASSERT_TRUE(LoadPNGToBitmap32(ImagesFolder() + "list_states.png", strip));
    // The strip holds 16 x 16 icons side by side, icon 0 at x 0 and icon 1 at x 16. Both sides are
    // converted to one format so that QImage equality compares pixels only.
    const QImage one = strip.copy(16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage zero = strip.copy(0, 0, 16, 16).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto* tabs = Child<QTabWidget>("pcLists");
    auto iconOf = [&](int tab) {
        return tabs->tabIcon(tab).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    EXPECT_EQ(iconOf(0), one);
    EXPECT_EQ(iconOf(1), zero);
    tabs->setCurrentIndex(1);
    EXPECT_EQ(iconOf(0), zero);
    EXPECT_EQ(iconOf(1), one);
}

// The actions follow the phases: no project, open, running, finished.
TEST_F(MainWindow, TheActionsFollowTheCrawlsPhases)
{
    MakeGallerySite(server, 3, 4, 100);
    Open(MakeSavedProject(server, "Phases"));
    EXPECT_TRUE(Enabled("btStart"));
    EXPECT_TRUE(Enabled("actSaveProj"));
    EXPECT_FALSE(Enabled("btStop"));
    EXPECT_TRUE(Info().contains("Title: Phases"));

    // The enabled states are checked right after the click without any wait, so the window
    // switches them as soon as the click arrives.
    QTest::mouseClick(Child<QToolButton>("btStart"), Qt::LeftButton);
    EXPECT_FALSE(Enabled("btStart"));
    EXPECT_TRUE(Enabled("btStop"));
    for (const char* name : {"actNewProj", "actOpenProj", "actRepository"})
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_TRUE(Enabled("actPrefs"));
    EXPECT_TRUE(Child<QTimer>("tmRefresh")->isActive());
    // the slot panel shows what the slots fetch
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 1; i <= 4; ++i)
            if (Child<QLabel>("lbThreadURL" + QByteArray::number(i))->text().contains(server.Url("/")))
                return true;
        return false;
    }));
    ASSERT_TRUE(WaitUntil([&] { return window->CurrentProject()->Pictures()->Count() > 0; }));

    // Stop turns btStop off and stops the refresh timer at once. The crawl then winds down to
    // idle, with exactly one "Process Finished" message.
    QTest::mouseClick(Child<QToolButton>("btStop"), Qt::LeftButton);
    EXPECT_FALSE(Enabled("btStop"));
    EXPECT_FALSE(Child<QTimer>("tmRefresh")->isActive());
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(boxes.messages, QStringList{"Process Finished"});
    EXPECT_TRUE(Enabled("btStart"));
    EXPECT_FALSE(Enabled("btStop"));
    for (const char* name : {"actNewProj", "actOpenProj", "actRepository", "actSaveProj"})
        EXPECT_TRUE(Enabled(name)) << name;
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(Child<QLabel>("lbThreadURL" + QByteArray::number(i))->text(), "Empty");
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();
    // The project on disk is checked against the lists the window holds in memory, so the saved
    // file agrees with what was shown.
    ExpectConsistentProjectOnDisk(window->CurrentProject()->GetDiskName(),
                                  window->CurrentProject()->Lists().SectionedText());
}

// A picture that cannot be written ends the crawl with an error box that names
// the file and the system's reason; the picture waits for the next crawl.
TEST_F(MainWindow, APictureThatCannotBeWrittenEndsTheCrawlWithAnErrorBox)
{
    MakeGallerySite(server, 1, 1, 0);
    const std::string name = MakeSavedProject(server, "NoRoom");
    {
        TProject project;
        ASSERT_TRUE(project.Load(name));
        TFileRecord r;
        // The file name on disk is the ID without its "FILE-" prefix, followed by ".jpg", as the
        // path built below shows.
        r.FileID = "FILE-0000000000EE";
        r.Link = server.Url("/g0/p0.jpg").toStdString();
        r.IsPicture = true;
        project.StoreRecord(r);
        ASSERT_TRUE(project.Save());
        // something that is not a file stands under the picture's name
        ASSERT_TRUE(QDir().mkpath(project.Folder() + "0000000000EE.jpg"));
    }
    Open(name);
    QTest::mouseClick(Child<QToolButton>("btStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Idle() && !boxes.errors.isEmpty(); }));
    const QString file = window->CurrentProject()->Folder() + "0000000000EE.jpg";
    ASSERT_EQ(boxes.errors.size(), 1);
    // The error begins with the full path and the system's reason, followed by a newline; more
    // text may follow.
    EXPECT_TRUE(boxes.errors[0].startsWith("Cannot write " + file + ": Is a directory\n")) << boxes.errors[0].toStdString();
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
    TFileRecord after;
    ASSERT_TRUE(after.FromText(GetString(*window->CurrentProject()->Pictures(), TOptionName::Unchecked("FILE-0000000000EE"))));
    // The failed picture stays in the list as deferred, with a shorter result text that leaves out
    // the path.
    EXPECT_EQ(after.Status, "flsDeferred");
    EXPECT_EQ(after.ResultText, "Cannot write: Is a directory");
    EXPECT_TRUE(Enabled("btStart"));
}

// Closing during a crawl is refused, the crawl stopped and saved, and the window
// closes by itself once "Process Finished" has been confirmed.
TEST_F(MainWindow, CloseDuringACrawlIsRefusedAndHappensAfterProcessFinished)
{
    MakeGallerySite(server, 3, 4, 100);
    Open(MakeSavedProject(server, "Closing"));
    const std::string name = window->CurrentProject()->GetDiskName();
    QSignalSpy closed(window.get(), &TfrmMain::Closed);
    int closedWhenConfirmed = -1;
    window->StartCrawl();
    // Waiting for the first request to reach the server makes sure the crawl is running before the
    // close is tried.
    ASSERT_TRUE(server.WaitForRequests("/", 1));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->close()) << "refused again while the crawl ends";
    EXPECT_FALSE(Enabled("btStart"));
    EXPECT_FALSE(Enabled("actOpenProj"));
    // the message comes first, the close after it
    QObject::connect(&window->Session(), &TProjectSession::CrawlFinished, [&] { closedWhenConfirmed = closed.count(); });
    ASSERT_TRUE(closed.wait(20000));
    EXPECT_EQ(closedWhenConfirmed, 0);
    EXPECT_EQ(boxes.messages, QStringList{"Process Finished"});
    EXPECT_FALSE(window->isVisible());
    ExpectConsistentProjectOnDisk(name, window->CurrentProject()->Lists().SectionedText());
}

// LoadPNGToBitmap32's result is ignored here, so a missing template gives a null image and a zero
// border.
QImage FrameTemplate()
{
    QImage frame;
    LoadPNGToBitmap32(ImagesFolder() + "frame.png", frame);
    return frame;
}

struct TThumbCase {
    const char* name;
    QSize picture;    // 0 x 0: no file; -1 x -1: a file that is no picture
    QSize box;
    TFloatRect rect;  // where the picture lies
    bool noPicture;
};

// Runs the MainWindow fixture once for each TThumbCase below.
class Thumbnail : public MainWindow, public ::testing::WithParamInterface<TThumbCase> {};

// The picture (or the no-picture image) is fitted into the view, scaled up or
// down, centred with halves rounded to the even pixel, and framed.
TEST_P(Thumbnail, FitsCentresAndFramesThePicture)
{
    const TThumbCase& c = GetParam();
    TPictureProject pictures("Thumbs");
    TFileRecord record;
    // The sign of the width picks the case: a positive width writes a picture in one colour, a
    // negative one writes bytes that do not decode, and zero adds the record with false, which
    // leaves no file.
    if (c.picture.width() > 0)
        record = pictures.Add(flsSucceed, c.picture, QColor(200, 40, 40));
    else if (c.picture.width() < 0)
        record = pictures.Add(flsSucceed, QByteArray("\xFF\xD8\xFF\xE0 this is no picture at all", 30));
    else
        record = pictures.Add(flsSucceed, c.picture, Qt::red, false);
    ASSERT_TRUE(pictures.Project().Save());
    auto* view = Child<TLayeredView>("imgThumb");
    // The view's size is fixed before the project opens, so the first layout already fits the
    // picture into this box.
    view->setFixedSize(c.box);
    Open(pictures.Project().GetDiskName());
    SelectRow(Child<QTableView>("lvPics"), 0);
    ThumbnailIn();
    ASSERT_TRUE(window->SelectedPicture());
    EXPECT_TRUE(Enabled("actOpenPic"));
    EXPECT_TRUE(Enabled("actOpenPicURL"));

    TBitmapLayer* picture = window->PictureLayer();
    TBitmapLayer* frame = window->FrameLayer();
    EXPECT_EQ(picture->Location(), c.rect);
    // the frame lies around the picture: grown by the template's border
    QImage frameTemplate;
    ASSERT_TRUE(LoadPNGToBitmap32(ImagesFolder() + "frame.png", frameTemplate));
    const int border = FrameBorder(frameTemplate);
    ASSERT_GT(border, 0);
    // The frame's rectangle is the picture's rectangle grown by the template's border on all four
    // sides.
    EXPECT_EQ(frame->Location(), (TFloatRect{c.rect.Left - border, c.rect.Top - border, c.rect.Right + border,
                                             c.rect.Bottom + border}));
    // The rectangles are inclusive, so the size is Right - Left + 1. For Wide that is 269 - 10 + 1
    // = 260 by 194 - 0 + 1 = 195.
    const QSize fitted(static_cast<int>(c.rect.Right - c.rect.Left + 1), static_cast<int>(c.rect.Bottom - c.rect.Top + 1));
    EXPECT_EQ(frame->Bitmap().size(), fitted + QSize(2 * border, 2 * border));
    EXPECT_EQ(frame->Bitmap().pixel(0, 0), frameTemplate.pixel(0, 0));
    // The three alpha checks: the frame's outer corner is opaque, the pixel where the picture
    // begins is clear, and the last border pixel on the left, half-way down, is opaque.
    EXPECT_EQ(qAlpha(frame->Bitmap().pixel(0, 0)), 255) << "opaque from its outer edge";
    EXPECT_EQ(qAlpha(frame->Bitmap().pixel(border, border)), 0) << "clear from the picture's edge";
    EXPECT_EQ(qAlpha(frame->Bitmap().pixel(border - 1, fitted.height() / 2 + border)), 255);
    if (c.noPicture) {
        // OR-ing in 0xFF000000 sets alpha to full on both sides, so only the colour channels are
        // compared.
        EXPECT_EQ(picture->Bitmap().size(), window->NoPicture().size());
        EXPECT_EQ(picture->Bitmap().pixel(3, 3) | 0xFF000000u, window->NoPicture().pixel(3, 3) | 0xFF000000u);
    } else {
        EXPECT_TRUE(Near(picture->Bitmap().pixel(2, 2), qRgb(200, 40, 40))) << std::hex << picture->Bitmap().pixel(2, 2);
    }
    // on screen: the background left of the picture, the picture's top left quadrant inside the frame
    QCoreApplication::processEvents();
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A point a quarter of the way in from the picture's top left corner, safely inside both the
    // picture and the frame.
    const QPoint inside(static_cast<int>(c.rect.Left) + fitted.width() / 4, static_cast<int>(c.rect.Top) + fitted.height() / 4);
    if (!c.noPicture) {
        EXPECT_TRUE(Near(shown.pixel(inside), qRgb(200, 40, 40))) << std::hex << shown.pixel(inside);
    }
    // A gap of at least border + 4 px left of the picture leaves x = 1 on the background. The
    // expected pixel comes from the view's own bitmap, with the row taken modulo its height.
    if (c.rect.Left >= border + 4) {
        EXPECT_EQ(shown.pixel(1, c.box.height() / 2), view->Bitmap().pixel(1, (c.box.height() / 2) % view->Bitmap().height()) | 0xFF000000u);
    }
    if (!c.noPicture) {
        // the frame meets the picture: the outermost pixels of each side show the
        // picture as it is a few pixels in, and the pixel beyond them, where it is on
        // the screen, is the frame's inner line
        const QRect drawn = picture->PixelRect();
        // The frame's inner line is taken at x = border - 1, half-way down the frame, with alpha
        // set to full.
        const QRgb line = frame->Bitmap().pixel(border - 1, frame->Bitmap().height() / 2) | 0xFF000000u;
        const int quarterX = drawn.left() + drawn.width() / 4;
        const int quarterY = drawn.top() + drawn.height() / 4;
        const struct {
            QPoint edge;
            QPoint step;  // toward the inside
        } sides[] = {{QPoint(drawn.left(), quarterY), QPoint(1, 0)},
                     {QPoint(drawn.right(), quarterY), QPoint(-1, 0)},
                     {QPoint(quarterX, drawn.top()), QPoint(0, 1)},
                     {QPoint(quarterX, drawn.bottom()), QPoint(0, -1)}};
        for (const auto& side : sides) {
            SCOPED_TRACE(std::to_string(side.edge.x()) + "," + std::to_string(side.edge.y()));
            // Each side's outermost picture pixel must match the pixel 3 px further in, within a
            // tolerance of 16, so the picture is not scaled away from its edge. It must also
            // differ from the frame's line, and the pixel just outside it must be the line.
            EXPECT_TRUE(Near(shown.pixel(side.edge), shown.pixel(side.edge + 3 * side.step), 16))
                << std::hex << shown.pixel(side.edge) << " " << shown.pixel(side.edge + 3 * side.step);
            EXPECT_FALSE(Near(shown.pixel(side.edge), line, 16));
            const QPoint beyond = side.edge - side.step;
            if (shown.rect().contains(beyond)) {
                EXPECT_TRUE(Near(shown.pixel(beyond), line, 16)) << std::hex << shown.pixel(beyond);
            }
        }
    }
}

// Each case's rectangle is the source scaled to fit the box and centred, with halves rounded to
// the even pixel. MissingFile fits the 160 x 120 image to a height of 195, giving 260 x 195 and
// the same rectangle as Wide. NoPicture fits it to 150 in a 300 x 150 box: 200 wide, with (300 -
// 200) / 2 = 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, Thumbnail,
    ::testing::Values(
        // 4:3 is narrower than the view: the height fills it, (281 - 260) / 2 = 10.5 rounds to 10
        TThumbCase{"Wide", QSize(1600, 1200), QSize(281, 195), TFloatRect{10, 0, 269, 194}, false},
        // 97.5 wide rounds to 98, (281 - 98) / 2 = 91.5 rounds to 92
        TThumbCase{"Portrait", QSize(300, 600), QSize(281, 195), TFloatRect{92, 0, 189, 194}, false},
        // a small picture is scaled up to the view's width
        TThumbCase{"SmallAndFlat", QSize(100, 20), QSize(281, 195), TFloatRect{0, 70, 280, 125}, false},
        // the no-picture image (160 x 120) for a missing file and for one that does not decode
        TThumbCase{"MissingFile", QSize(0, 0), QSize(281, 195), TFloatRect{10, 0, 269, 194}, true},
        TThumbCase{"NoPicture", QSize(-1, -1), QSize(300, 150), TFloatRect{50, 0, 249, 149}, true}),
    [](const ::testing::TestParamInfo<TThumbCase>& info) { return std::string(info.param.name); });

// The thumbnail is decoded on a worker: selecting a row returns before it is in,
// and a picture for a row the selection has left is never shown.
TEST_F(MainWindow, TheThumbnailComesFromAWorkerAndOneForARowLeftIsDropped)
{
    TPictureProject pictures("Stale thumbnails");
    pictures.Add(flsSucceed, QSize(2400, 1800), QColor(200, 40, 40));
    pictures.Add(flsSucceed, QSize(2400, 1800), QColor(40, 200, 40));
    pictures.Add(flsSucceed, QSize(320, 240), QColor(40, 40, 200));
    ASSERT_TRUE(pictures.Project().Save());
    Child<TLayeredView>("imgThumb")->setFixedSize(281, 195);
    Open(pictures.Project().GetDiskName());
    auto* pics = Child<QTableView>("lvPics");
    ASSERT_EQ(pics->model()->rowCount(), 3);
    // The bitmap's cache key changes whenever a new image is set. An unchanged key right after
    // selecting shows that the select returned before any decode was done.
    const qint64 before = window->PictureLayer()->Bitmap().cacheKey();
    SelectRow(pics, 0);
    EXPECT_TRUE(window->ThumbnailLoading());
    EXPECT_EQ(window->PictureLayer()->Bitmap().cacheKey(), before) << "decoded on the GUI thread";
    // Rows 1 and 0 are left while their large decodes are still running; only row 2's picture may
    // end up shown.
    SelectRow(pics, 1);
    SelectRow(pics, 2);
    ThumbnailIn();
    const QImage& shown = window->PictureLayer()->Bitmap();
    EXPECT_TRUE(Near(shown.pixel(2, 2), qRgb(40, 40, 200))) << std::hex << shown.pixel(2, 2);
    // the decodes of the rows left behind end without replacing it
    ASSERT_TRUE(WaitUntil([] { return BackgroundJobs() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Near(window->PictureLayer()->Bitmap().pixel(2, 2), qRgb(40, 40, 200)));
    EXPECT_EQ(window->SelectedPicture()->FileID, pictures.Records()[2].FileID);
    // a row without a picture file shows the no-picture image at once, and a
    // decode still under way does not come over it
    SelectRow(pics, 0);
    // With no record, the window shows the no-picture image at once and no longer reports a
    // thumbnail loading, even though row 0's decode is still running.
    window->ShowThumbnail(nullptr);
    EXPECT_FALSE(window->ThumbnailLoading());
    ASSERT_TRUE(WaitUntil([] { return BackgroundJobs() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->PictureLayer()->Bitmap().size(), window->NoPicture().size());
}

// A new size of the thumbnail view lays the picture and its frame out again.
TEST_F(MainWindow, ResizingTheThumbnailViewLaysThePictureOutAgain)
{
    TPictureProject pictures("Resized");
    pictures.Add(flsSucceed, QSize(1600, 1200), QColor(40, 200, 40));
    ASSERT_TRUE(pictures.Project().Save());
    auto* view = Child<TLayeredView>("imgThumb");
    view->setFixedSize(281, 195);
    Open(pictures.Project().GetDiskName());
    SelectRow(Child<QTableView>("lvPics"), 0);
    ThumbnailIn();
    EXPECT_EQ(window->PictureLayer()->Location(), (TFloatRect{10, 0, 269, 194}));
    // At 400 x 195, the 260 px wide fit is centred at (400 - 260) / 2 = 70, so it covers columns
    // 70 to 329.
    view->setFixedSize(400, 195);
    QCoreApplication::processEvents();
    ThumbnailIn();
    EXPECT_EQ(window->PictureLayer()->Location(), (TFloatRect{70, 0, 329, 194}));
    EXPECT_EQ(window->FrameLayer()->Location(), GrownRect(TFloatRect{70, 0, 329, 194}, FrameBorder(FrameTemplate())));
    // At 800 x 600, the 1600 x 1200 picture scales by exactly 0.5 and fills the whole view, from 0
    // to 799 and from 0 to 599.
    view->setFixedSize(800, 600);
    QCoreApplication::processEvents();
    ThumbnailIn();
    EXPECT_EQ(window->PictureLayer()->Location(), (TFloatRect{0, 0, 799, 599}));
    const int border = FrameBorder(FrameTemplate());
    EXPECT_EQ(window->FrameLayer()->Bitmap().size(), QSize(800 + 2 * border, 600 + 2 * border));
    // decoded anew for the bigger place: no longer the small decode of before
    EXPECT_GE(window->PictureLayer()->Bitmap().width(), 800);
}

// View (double click, Enter, the action, a click on the thumbnail) opens the
// selected picture in the viewer only when it was downloaded.
TEST_F(MainWindow, ViewOpensOnlyADownloadedPictureInTheViewer)
{
    TfrmViewer viewer;
    window->SetViewer(&viewer);
    TPictureProject pictures("Viewed");
    pictures.Add(flsFailed);
    const TFileRecord good = pictures.Add(flsSucceed, QSize(640, 480), QColor(20, 20, 200));
    pictures.Add(flsInitial);
    ASSERT_TRUE(pictures.Project().Save());
    Open(pictures.Project().GetDiskName());
    auto* list = Child<QTableView>("lvPics");

    // Rows 0 and 2 hold a failed picture and one never downloaded. Their records read, so
    // actOpenPic is on, but a double click, Enter and the action all leave the viewer hidden.
    for (int row : {0, 2}) {
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowCentre(list, row));
        ASSERT_TRUE(window->SelectedPicture());
        EXPECT_TRUE(Enabled("actOpenPic")) << "its record was read";
        QTest::keyClick(list, Qt::Key_Return);
        Child<QAction>("actOpenPic")->trigger();
        EXPECT_FALSE(viewer.isVisible()) << row;
    }
    SelectRow(list, 1);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(viewer.isVisible());
    EXPECT_EQ(viewer.CurrentRecord().FileID, good.FileID);
    // The viewer gets the same info lines that BuildViewerInfo gives for the record, joined with
    // CRLF.
    EXPECT_EQ(window->ViewerInfo(), BuildViewerInfo(good, pictures.Project()));
    EXPECT_EQ(viewer.LastInfoText(), window->ViewerInfo().join("\r\n"));
    viewer.close();
    QTest::mouseClick(Child<TLayeredView>("imgThumb"), Qt::LeftButton);
    EXPECT_TRUE(viewer.isVisible()) << "a click on the thumbnail";
    viewer.close();
    window->showMinimized();
    // The slot is called directly, without any UI route, so the minimised check is inside the slot
    // itself.
    window->actOpenPicExecute();
    EXPECT_FALSE(viewer.isVisible()) << "nothing while the window is minimised";
}

// A picture's Open URL opens the page it was found on; a link's its address.
// An address that is no web address is refused with a message.
TEST_F(MainWindow, OpenURLHandsTheRightAddressToTheDesktop)
{
    TUrlRecorder desktop;
    TPictureProject pictures("Addresses");
    const TFileRecord picture = pictures.Add(flsSucceed);
    TFileRecord hostile = pictures.Add(flsSucceed);
    // A referer with the file scheme, which is not a web address and must be refused.
    hostile.Referer = "file:///etc/passwd";
    pictures.Project().StoreRecord(hostile);
    TFileRecord document;
    document.FileID = "FILE-0000000000D1";
    document.Link = "http://pictures.example/gallery/";
    document.URL = "http://pictures.example/gallery/index.html";
    document.Referer = "http://pictures.example/";
    document.Status = std::string(flsSucceed);
    document.ResultText = "OK";
    // The document is stored as its text line under its FileID in the Documents list, the same way
    // the crawl records it.
    SetString(*pictures.Project().Lists().GetList(ProjectList::Documents), document.FileID, document.ToText());
    ASSERT_TRUE(pictures.Project().Save());
    Open(pictures.Project().GetDiskName());

    SelectRow(Child<QTableView>("lvPics"), 0);
    Child<QAction>("actOpenPicURL")->trigger();
    ASSERT_EQ(desktop.urls.size(), 1);
    EXPECT_EQ(desktop.urls.first(), QUrl(QString::fromStdString(picture.Referer)));
    SelectRow(Child<QTableView>("lvPics"), 1);
    Child<QAction>("actOpenPicURL")->trigger();
    // The recorder also handles the file scheme, so the count staying at 1 shows the window
    // refused the address before handing it on.
    EXPECT_EQ(desktop.urls.size(), 1) << "a file address is not opened";
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors.first().contains("file:///etc/passwd"));

    auto* links = Child<QTableView>("lvDocs");
    EXPECT_FALSE(Enabled("actOpenDocURL"));
    SelectRow(links, 0);
    EXPECT_TRUE(Enabled("actOpenDocURL"));
    EXPECT_EQ(Info().split('\n'), document.GetInfo()) << "the link's information in the panel";
    Child<QAction>("actOpenDocURL")->trigger();
    ASSERT_EQ(desktop.urls.size(), 2);
    // A link's Open URL uses the record's URL field, not its Link field, which differs here.
    EXPECT_EQ(desktop.urls.last(), QUrl(QString::fromStdString(document.URL)));
    links->selectionModel()->clearSelection();
    EXPECT_FALSE(Enabled("actOpenDocURL"));
    EXPECT_FALSE(window->SelectedDocument());
}

struct TNewPictureCase {
    const char* name;
    bool openNew;
    bool selectNew;
};

class NewPictures : public MainWindow, public ::testing::WithParamInterface<TNewPictureCase> {};

// A picture saved during a crawl opens in the viewer, or has its row selected
// (its thumbnail shown, the Images tab in front), as the settings say.
TEST_P(NewPictures, AreShownAsTheSettingsSay)
{
    const TNewPictureCase& c = GetParam();
    // The settings are changed after SetUp has already built the window, before the crawl finds
    // any picture.
    SetBoolean(Settings(), Setting::OpenNewPic, c.openNew);
    SetBoolean(Settings(), Setting::SelectNewPic, c.selectNew);
    TfrmViewer viewer;
    window->SetViewer(&viewer);
    MakeGallerySite(server, 1, 2, 20);
    Open(MakeSavedProject(server, "New pictures"));
    auto* tabs = Child<QTabWidget>("pcLists");
    // The Links tab is put in front, so a move to the Images tab (index 0) can only come from a
    // new picture being selected.
    tabs->setCurrentIndex(1);
    window->StartCrawl();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && !boxes.messages.isEmpty(); }));
    // The crawl finished both pictures of the one gallery before the checks start.
    ASSERT_EQ(GetInteger(window->CurrentProject()->Options(), Option::PicsFinished), 2);
    if (c.openNew) {
        ASSERT_TRUE(WaitUntil([&] { return !viewer.PictureLoading(); }));
        EXPECT_TRUE(viewer.isVisible());
        EXPECT_EQ(viewer.CurrentRecord().Status, flsSucceed);
        EXPECT_EQ(viewer.LastInfoText(), BuildViewerInfo(viewer.CurrentRecord(), *window->CurrentProject()).join("\r\n"));
    } else {
        EXPECT_FALSE(viewer.isVisible());
    }
    // with both boxes on, the row is selected as well as shown in the viewer
    if (c.selectNew) {
        ThumbnailIn();
        ASSERT_TRUE(window->SelectedPicture());
        EXPECT_EQ(window->SelectedPicture()->Status, flsSucceed);
        EXPECT_EQ(tabs->currentIndex(), 0);
        EXPECT_FALSE(window->PictureLayer()->Bitmap().isNull());
        // A size different from the no-picture image shows the downloaded picture was decoded, not
        // the placeholder.
        EXPECT_NE(window->PictureLayer()->Bitmap().size(), window->NoPicture().size());
    } else {
        EXPECT_FALSE(window->SelectedPicture());
        EXPECT_EQ(tabs->currentIndex(), 1);
    }
    viewer.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, NewPictures,
                         ::testing::Values(TNewPictureCase{"OpenedAndSelected", true, true},
                                           TNewPictureCase{"OpenedOnly", true, false},
                                           TNewPictureCase{"Selected", false, true},
                                           TNewPictureCase{"Neither", false, false}),
                         [](const ::testing::TestParamInfo<TNewPictureCase>& info) { return std::string(info.param.name); });

// Opening another project during a crawl stops it, shows "Process Finished",
// saves the old project and then shows the new one.
TEST_F(MainWindow, OpeningAnotherProjectDuringACrawlFinishesItFirst)
{
    MakeGallerySite(server, 3, 4, 60);
    const std::string first = MakeSavedProject(server, "First");
    const std::string second = MakeSavedProject(server, "Second");
    Open(first);
    window->StartCrawl();
    ASSERT_TRUE(WaitUntil([&] { return window->CurrentProject()->Pictures()->Count() > 0; }));
    std::string openWhenFinished;
    // The handler records which project is current when the crawl ends. It must still be the first
    // one, so the switch happens only after the old crawl has finished.
    QObject::connect(&window->Session(), &TProjectSession::CrawlFinished,
                     [&] { openWhenFinished = window->CurrentProject()->GetDiskName(); });
    window->OpenProject(second);
    ASSERT_TRUE(WaitUntil([&] { return Idle() && window->CurrentProject()->GetDiskName() == second; }));
    EXPECT_EQ(openWhenFinished, first);
    EXPECT_EQ(boxes.messages, QStringList{"Process Finished"});
    EXPECT_TRUE(Info().contains("Title: Second"));
    // The second project shows only its starting document, one row, and none of the first
    // project's lists.
    EXPECT_EQ(Child<QTableView>("lvDocs")->model()->rowCount(), 1);
    EXPECT_TRUE(Enabled("btStart"));
    ExpectConsistentProjectOnDisk(first);
}

// Exit closes the window through the same question as the window's close.
TEST_F(MainWindow, ExitClosesTheWindow)
{
    QSignalSpy closed(window.get(), &TfrmMain::Closed);
    Child<QAction>("Exit1")->trigger();
    // The Closed signal is counted right after trigger without waiting, so Exit closes
    // synchronously when no crawl runs.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window->isVisible());
}

// Open and Repository lead through the windows that yield a project.
TEST_F(MainWindow, OpenAndRepositoryOpenWhatTheirWindowsYield)
{
    MakeGallerySite(server, 1, 1, 0);
    const std::string chosen = MakeSavedProject(server, "Chosen");
    int asked = 0;
    window->SetOpenCommand([&]() -> std::optional<std::string> {
        ++asked;
        // The first call returns an empty optional, as if the user left the chooser without a
        // choice. Every later call returns the chosen project.
        return asked == 1 ? std::optional<std::string>() : std::optional<std::string>(chosen);
    });
    Child<QAction>("actOpenProj")->trigger();
    EXPECT_EQ(window->CurrentProject(), nullptr) << "left without a choice";
    Child<QAction>("actOpenProj")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && window->CurrentProject(); }));
    EXPECT_TRUE(Info().contains("Title: Chosen"));

    // The repository answers with CRLF lines of key=value pairs. The starting address is
    // percent-encoded, so the served text stays one line per key.
    const QByteArray description = "UIN=PRJ-0D0D0\r\nTitle=Shared+gallery\r\nURL=" + QUrl::toPercentEncoding(server.Url("/"))
                                   + "\r\nDomain=127.0.0.1\r\n";
    server.SetRoute("/plm/catalog/project.php?UIN=PRJ-0D0D0", THttpTestResponse::Content("text/plain", description));
    QString address = server.Url("/plm/catalog/project.php?UIN=PRJ-0D0D0");
    window->SetRepositoryCommand([&]() -> std::optional<QString> { return address; });
    // The recorded boxes answer the question No.
    boxes.answer = false;
    Child<QAction>("actRepository")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && window->CurrentProject()
                                       && GetString(window->CurrentProject()->Options(), Option::UIN) == "PRJ-0D0D0"; }));
    EXPECT_EQ(boxes.questions, QStringList{"Project downloaded successfully\r\nDo you wish to start loading pictures now?"});
    EXPECT_FALSE(window->Session().Scheduler().Active()) << "No: no crawl";
    const std::string shared = window->CurrentProject()->GetDiskName();
    {
        TProject saved;
        EXPECT_TRUE(saved.Load(shared)) << "the downloaded project was saved";
    }
    // Yes starts the crawl at once
    Open(chosen);
    boxes.answer = true;
    Child<QAction>("actRepository")->trigger();
    // Right after Yes, the crawl may be active, the project may still be opening, or the crawl may
    // already have finished. Any of the three is accepted.
    EXPECT_TRUE(window->Session().Scheduler().Active() || window->Session().State() == TProjectSession::TState::Opening
                || !boxes.messages.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !boxes.messages.isEmpty() && Idle(); }));
    EXPECT_GE(server.RequestCount("/"), 1);
    // a failed download says so and leaves the current project open
    const std::string current = window->CurrentProject()->GetDiskName();
    // No route is set for this address, so the download fails.
    address = server.Url("/plm/catalog/project.php?UIN=PRJ-MISSING");
    Child<QAction>("actRepository")->trigger();
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_EQ(boxes.errors.first(), "Error downloading project\r\n" + address);
    EXPECT_EQ(window->CurrentProject()->GetDiskName(), current);
}

// ---- bad input

// Lines that do not read as records show as rows by their name; selecting one
// leaves the actions off and the thumbnail and information panel as they were.
TEST_F(MainWindow, RowsWhoseLinesDoNotReadChangeNothing)
{
    TPictureProject pictures("Broken lines");
    pictures.Add(flsSucceed, QSize(320, 240), QColor(10, 200, 200));
    // A line whose value does not read as a record still becomes a row, shown by its key.
    pictures.Project().Pictures()->Add("FILE-00000000BAD1=not a record at all");
    pictures.Project().Lists().GetList(ProjectList::Documents)->Add("FILE-00000000BAD2=neither is this");
    ASSERT_TRUE(pictures.Project().Save());
    Open(pictures.Project().GetDiskName());
    auto* pics = Child<QTableView>("lvPics");
    ASSERT_EQ(pics->model()->rowCount(), 2);
    SelectRow(pics, 0);
    ThumbnailIn();
    ASSERT_TRUE(window->SelectedPicture());
    const QImage shown = window->PictureLayer()->Bitmap();
    SelectRow(pics, 1);
    ThumbnailIn();
    EXPECT_FALSE(window->SelectedPicture());
    EXPECT_FALSE(Enabled("actOpenPic"));
    EXPECT_FALSE(Enabled("actOpenPicURL"));
    // Selecting the unreadable row leaves the previous thumbnail in place, with the same image
    // data as before.
    EXPECT_EQ(window->PictureLayer()->Bitmap(), shown);
    EXPECT_EQ(pics->model()->index(1, 0).data().toString(), "FILE-00000000BAD1");
    const QString info = Info();
    SelectRow(Child<QTableView>("lvDocs"), 0);
    EXPECT_FALSE(Enabled("actOpenDocURL"));
    EXPECT_EQ(Info(), info);
    // Enter on the unreadable row raises no error box.
    QTest::keyClick(pics, Qt::Key_Return);
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// A project file that cannot be read opens as an empty project, says why, and
// can be neither crawled nor saved, so its file stays as it is.
TEST_F(MainWindow, AProjectThatCannotBeReadShowsEmptyAndIsKept)
{
    MakeGallerySite(server, 1, 1, 0);
    const std::string name = MakeSavedProject(server, "Damaged");
    const QString file = home.Path() + "Projects/" + QString::fromStdString(name) + "/Info/project.dat";
    const QByteArray damaged = WithListsBlock(ReadFileBytes(file), InnerBlock(-5, "[Documents]\r\n"));
    ASSERT_TRUE(WriteFileBytes(file, damaged));
    Open(name);
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors.first().contains(QString::fromStdString(name)));
    EXPECT_EQ(Child<QTableView>("lvDocs")->model()->rowCount(), 0);
    EXPECT_FALSE(Enabled("btStart"));
    EXPECT_FALSE(Enabled("actSaveProj"));
    EXPECT_TRUE(Enabled("actOpenProj"));
    EXPECT_EQ(window->PictureLayer()->Bitmap().size(), window->NoPicture().size());
    // The slots are called directly, going past the disabled controls. The file's bytes staying
    // the same shows the slots themselves refuse both the crawl and the save.
    window->btStartClick();
    window->actSaveProjExecute();
    EXPECT_EQ(ReadFileBytes(file), damaged);

    boxes.errors.clear();
    Open("NoSuchProject");
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors.first().contains("NoSuchProject"));
    EXPECT_FALSE(Enabled("btStart"));
    // Opening a name that does not exist reports it and creates no project folder for it.
    EXPECT_FALSE(QDir(home.Path() + "Projects/NoSuchProject").exists());
}

// A save that cannot be written says why.
TEST_F(MainWindow, AFailedSaveSaysWhy)
{
    MakeGallerySite(server, 1, 1, 0);
    Open(MakeSavedProject(server, "Blocked"));
    const QString file = window->CurrentProject()->Folder() + "Info/project.dat";
    QFile::remove(file);
    // A directory now stands where the project file was, so the save's write fails. The error must
    // name that path.
    QDir().mkpath(file);
    Child<QAction>("actSaveProj")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.errors.isEmpty() && Idle(); }));
    EXPECT_TRUE(boxes.errors.first().contains(file)) << boxes.errors.first().toStdString();
}

} // namespace

#include "main_window_test.moc"
