// The main window as a desktop user drives it: the menus by their letters and
// keys, the title, the project's place on the disk, the lists' context menu, the
// status bar and a second look at a finished site.
#include "ui/main/main_window.h"

#include "description/project_options.h"
#include "project/check_again.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"

#include "support/picture_fixture.h"
#include "support/project_consistency.h"
#include "ui/window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Records the local addresses the desktop is asked to show.
class TFolderRecorder final : public QObject {
    Q_OBJECT

public:
    TFolderRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~TFolderRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TfrmMain>();
        window->Session().Scheduler().SetTickInterval(20);
        window->Session().Scheduler().SetCacheFolder(home.Path() + QStringLiteral("cache/"));
        window->resize(1200, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (window)
            window->Session().WaitForSave();
    }
    template <class T>
    T* Child(const char* name) const
    {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QAction* Action(const char* name) const { return Child<QAction>(name); }
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return THttpTestServer::WaitUntil(condition, timeoutMs);
    }
    bool Idle() const
    {
        const TProjectSession::TState phase = window->Session().State();
        return (phase == TProjectSession::TState::Open || phase == TProjectSession::TState::NoProject)
               && !window->Session().Saving();
    }
    bool Crawling() const { return window->Session().State() == TProjectSession::TState::Crawling; }
    void Open(const std::string& name)
    {
        window->OpenProject(name);
        ASSERT_TRUE(WaitUntil([&] { return Idle() && window->CurrentProject(); }));
    }
    static void SelectRow(QTableView* view, int row)
    {
        view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The entries of the context menu a right click on the row opens, as "text:enabled";
    // then the entry named by choose is clicked (none: the menu is closed).
    QStringList ContextMenu(QTableView* view, int row, const QString& choose = QString())
    {
        QStringList entries;
        QTimer::singleShot(0, window.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                entries << action->text() + (action->isEnabled() ? ":on" : ":off");
            for (QAction* action : menu->actions())
                if (action->text() == choose) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    return;
                }
            menu->close();
        });
        const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        // the right button selects the row; the menu comes with the context menu event
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
        return entries;
    }
    // the whole line (the label cuts it where the window is narrow)
    QString StatusLine() const { return Child<QLabel>("lbCrawlState")->toolTip(); }

    TTempHome home;
    THttpTestServer server;
    TRecordedBoxes boxes;
    std::unique_ptr<TfrmMain> window;
};

// Every menu entry has a letter of its own within its menu, and the menu titles
// have letters of their own in the bar; the "&Project" menu follows "&Edit".
TEST_F(Desktop, EveryMenuEntryHasALetterOfItsOwn)
{
    QStringList menus;
    QSet<QChar> titles;
    for (QAction* menuAction : window->menuBar()->actions()) {
        const QString title = menuAction->text();
        ASSERT_TRUE(title.contains('&')) << title.toStdString();
        EXPECT_FALSE(titles.contains(title.at(title.indexOf('&') + 1).toLower())) << title.toStdString();
        titles << title.at(title.indexOf('&') + 1).toLower();
        QStringList items{title};
        QSet<QChar> letters;
        for (QAction* item : menuAction->menu()->actions()) {
            items << (item->isSeparator() ? QStringLiteral("-") : item->text());
            if (item->isSeparator())
                continue;
            const int amp = static_cast<int>(item->text().indexOf('&'));
            ASSERT_GE(amp, 0) << item->text().toStdString();
            const QChar letter = item->text().at(amp + 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << item->text().toStdString();
            letters << letter;
        }
        menus << items.join('|');
    }
    EXPECT_EQ(menus, (QStringList{"&File|&New|&Open|&Save|-|&Repository|-|E&xit", "&Edit|&Preferences",
                                  "&Project|&Start|S&top|&Check for new pictures|-|Open &folder|Show fi&le|-|Find co&pies\u2026|Project p&roperties",
                                  "&Help|&About"}));
    EXPECT_EQ(Action("actStart")->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(Action("actStop")->shortcut(), QKeySequence(Qt::Key_Escape));
}

// F5 starts the crawl, Esc stops it; Esc without a crawl changes nothing. The
// title names the open project.
TEST_F(Desktop, F5StartsEscStopsAndTheTitleNamesTheProject)
{
    EXPECT_EQ(window->windowTitle(), "Fotoloom");
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_EQ(window->Session().State(), TProjectSession::TState::NoProject) << "no project, nothing to start";

    MakeGallerySite(server, 3, 4, 150);
    Open(MakeSavedProject(server, "Keyboard walk"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fotoloom \u2014 Keyboard walk"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(window->Session().State(), TProjectSession::TState::Open);

    Child<QTableView>("lvDocs")->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(Crawling());
    EXPECT_FALSE(Action("actStart")->isEnabled());
    EXPECT_TRUE(Action("actStop")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return window->CurrentProject()->Pictures()->Count() > 0; }));
    QTest::keyClick(Child<QTableView>("lvPics"), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(boxes.messages, QStringList{"Process Finished"});
    EXPECT_TRUE(Action("actStart")->isEnabled());
    EXPECT_FALSE(Action("actStop")->isEnabled());
    window->Session().CloseProject();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(window->windowTitle(), "Fotoloom");
}

// Home and End show the first and the last downloaded picture; the information
// lines say where the picture stands among the downloaded ones.
TEST_F(Desktop, HomeAndEndInTheViewerAndItsPlaceInTheInformation)
{
    TfrmViewer viewer;
    window->SetViewer(&viewer);
    TPictureProject pictures("Places");
    pictures.Add(flsFailed);
    const TFileRecord first = pictures.Add(flsSucceed, QSize(320, 240), Qt::red);
    pictures.Add(flsInitial);
    const TFileRecord second = pictures.Add(flsSucceed, QSize(320, 240), Qt::green);
    const TFileRecord last = pictures.Add(flsSucceed, QSize(320, 240), Qt::blue);
    pictures.Add(flsFailed);
    ASSERT_TRUE(pictures.Project().Save());
    Open(pictures.Project().GetDiskName());
    auto* list = Child<QTableView>("lvPics");
    SelectRow(list, 3);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(viewer.isVisible());
    // the lists under the full-screen viewer are not repainted while it covers them
    auto* documents = Child<QTableView>("lvDocs");
    EXPECT_TRUE(WaitUntil([&] { return !list->viewport()->updatesEnabled() && !documents->viewport()->updatesEnabled(); }));
    // the information follows the picture, which is decoded on a worker
    ASSERT_TRUE(WaitUntil([&] { return !viewer.PictureLoading(); }));
    EXPECT_EQ(viewer.CurrentRecord().FileID, second.FileID);
    EXPECT_EQ(window->ViewerInfo().last(), "2 of 3");

    struct TStep {
        Qt::Key key;
        const TFileRecord* shown;
        const char* place;
    };
    for (const TStep& step : {TStep{Qt::Key_End, &last, "3 of 3"}, TStep{Qt::Key_End, &last, "3 of 3"},
                              TStep{Qt::Key_Home, &first, "1 of 3"}, TStep{Qt::Key_Right, &second, "2 of 3"}}) {
        QTest::keyClick(&viewer, step.key);
        ASSERT_TRUE(WaitUntil([&] { return !viewer.PictureLoading(); }));
        EXPECT_EQ(viewer.CurrentRecord().FileID, step.shown->FileID) << step.place;
        EXPECT_EQ(window->ViewerInfo().last(), step.place);
        EXPECT_TRUE(viewer.LastInfoText().endsWith(step.place));
    }
    // a picture that is not downloaded has no place
    TFileRecord failed;
    failed.Status = flsFailed;
    EXPECT_EQ(PicturePlace(failed, *window->CurrentProject()).place, 0);
    // minimised or closed, the viewer leaves the lists to be seen and repainted
    viewer.showMinimized();
    EXPECT_TRUE(WaitUntil([&] { return list->viewport()->updatesEnabled() && documents->viewport()->updatesEnabled(); }));
    viewer.showNormal();
    EXPECT_TRUE(WaitUntil([&] { return !list->viewport()->updatesEnabled(); }));
    viewer.close();
    EXPECT_TRUE(WaitUntil([&] { return list->viewport()->updatesEnabled() && documents->viewport()->updatesEnabled(); }));
}

// Open folder shows the project's folder; Show file falls back to the folder
// where no file manager answers on the session bus. The context menu offers
// View, Open URL, Show file and Copy address, each as the row allows.
TEST_F(Desktop, TheProjectsPlaceAndTheListsContextMenu)
{
    TFolderRecorder desktop;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-fotoloom-test-bus");
    TPictureProject pictures("Places on disk");
    const TFileRecord saved = pictures.Add(flsSucceed, QSize(320, 240), Qt::red);
    pictures.Add(flsInitial);
    pictures.Project().AddEntryPoint();
    ASSERT_TRUE(pictures.Project().Save());
    Open(pictures.Project().GetDiskName());
    const QString folder = window->CurrentProject()->Folder();
    EXPECT_FALSE(Action("actShowFile")->isEnabled()) << "no picture row selected";
    Action("actOpenFolder")->trigger();
    ASSERT_EQ(desktop.urls.size(), 1);
    EXPECT_EQ(QDir::cleanPath(desktop.urls.last().toLocalFile()), QDir::cleanPath(folder));

    auto* list = Child<QTableView>("lvPics");
    const QStringList saved_entries = ContextMenu(list, 0, "Show &file");
    EXPECT_EQ(saved_entries, (QStringList{"&View:on", "Open &URL:on", "Show &file:on", "&Copy address:on"}));
    ASSERT_TRUE(WaitUntil([&] { return desktop.urls.size() == 2; }, 5000));
    EXPECT_EQ(QDir::cleanPath(desktop.urls.last().toLocalFile()), QDir::cleanPath(folder));

    EXPECT_EQ(ContextMenu(list, 1, "&Copy address"),
              (QStringList{"&View:off", "Open &URL:on", "Show &file:on", "&Copy address:on"}));
    TFileRecord waiting;
    ASSERT_TRUE(window->Session().PictureAt(1, waiting));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), waiting.URL.empty() ? waiting.Link : waiting.URL);
    EXPECT_EQ(ContextMenu(Child<QTableView>("lvDocs"), 0),
              (QStringList{"&View:off", "Open &URL:on", "Show &file:off", "&Copy address:on"}));
    EXPECT_EQ(desktop.urls.size(), 2);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();
    Q_UNUSED(saved);
}

// The status bar counts the crawl as a whole: the pictures it saved, the
// documents still waiting, the bytes received and the time it took.
TEST_F(Desktop, TheStatusBarCountsTheCrawl)
{
    MakeGallerySite(server, 2, 3, 20);
    Open(MakeSavedProject(server, "Counted"));
    EXPECT_EQ(StatusLine(), "Not crawled since it was opened   Documents left: 1");
    Action("actStart")->trigger();
    ASSERT_TRUE(Crawling());
    ASSERT_TRUE(WaitUntil([&] { return StatusLine().startsWith("Pictures saved: "); }, 3000)) << StatusLine().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000));
    TProject& project = *window->CurrentProject();
    int saved = 0;
    qint64 bytes = 0;
    for (const TOptionsList* list : {project.Pictures(), project.Documents()})
        for (int i = 0; i < list->Count(); ++i) {
            TFileRecord record;
            ASSERT_TRUE(record.FromText(list->Get(i)));
            if (record.Status != flsSucceed)
                continue;
            bytes += record.ContentSize;
            saved += record.IsPicture ? 1 : 0;
        }
    EXPECT_EQ(saved, 6);
    const QString line = StatusLine();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Crawl ended.   Pictures saved: 6   Documents left: 0   Received: %1   Elapsed: 0:00:")
                                    .arg(QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat))))
        << line.toStdString();
    EXPECT_GT(bytes, 6 * 20000);
    EXPECT_EQ(Child<QLabel>("lbCrawlState")->text(), line) << "the whole line where there is room";
    // at the smallest size it is cut at its end
    window->resize(380, 313);
    QApplication::processEvents();
    const QString cut = Child<QLabel>("lbCrawlState")->text();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(line.startsWith(cut.chopped(1))) << cut.toStdString();
    EXPECT_EQ(StatusLine(), line);
}

// Check for new pictures on a finished project fetches again its starting page
// and the pages pictures were found on, and harvests only what is new: no
// saved or failed picture is fetched again, no address is queued twice, and a
// page that gave no pictures is left alone.
TEST_F(Desktop, CheckForNewPicturesHarvestsOnlyWhatIsNew)
{
    MakeGallerySite(server, 2, 3, 0);
    // a page without pictures, and a picture that fails
    server.SetRoute("/", THttpTestResponse::Html("<html><body><a href=\"/g0/index.html\">g</a>"
                                                 "<a href=\"/g1/index.html\">g</a><a href=\"/about.html\">a</a></body></html>"));
    server.SetRoute("/about.html", THttpTestResponse::Html("<html><body>about</body></html>"));
    server.RemoveRoute("/g1/p2.jpg");
    Open(MakeSavedProject(server, "Again"));
    EXPECT_FALSE(Action("actCheckNew")->isEnabled()) << "the starting page waits: Start goes on with it";
    Action("actStart")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 30000));
    TProject& project = *window->CurrentProject();
    // the picture that failed stays a failed document: it never became a picture
    ASSERT_EQ(project.Pictures()->Count(), 5);
    const int links = project.Links()->Count();
    const int linksFinished = GetInteger(project.Options(), Option::LinksFinished);
    ASSERT_TRUE(Action("actCheckNew")->isEnabled());

    // the site grows: one more picture in each gallery; the failed one answers now.
    MakeGallerySite(server, 2, 4, 0);
    // the new pictures are photographs not seen before (the site numbers its
    // pictures through all galleries, so a longer gallery renumbers them)
    for (const int g : {0, 1})
        server.SetRoute("/g" + QByteArray::number(g) + "/p3.jpg",
                        THttpTestResponse::Content("image/jpeg", DistinctPicture(GalleryPicture(), 100 + g)));
    server.SetRoute("/", THttpTestResponse::Html("<html><body><a href=\"/g0/index.html\">g</a>"
                                                 "<a href=\"/g1/index.html\">g</a><a href=\"/about.html\">a</a></body></html>"));
    QMap<QByteArray, int> before;
    for (const QByteArray path : {"/", "/about.html", "/g0/index.html", "/g1/index.html", "/g0/p0.jpg", "/g1/p1.jpg",
                                  "/g1/p2.jpg", "/g0/p3.jpg", "/g1/p3.jpg"})
        before[path] = server.RequestCount(path);
    boxes.messages.clear();
    Action("actCheckNew")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && !boxes.messages.isEmpty(); }, 30000));

    EXPECT_GT(server.RequestCount("/"), before["/"]);
    EXPECT_GT(server.RequestCount("/g0/index.html"), before["/g0/index.html"]);
    EXPECT_GT(server.RequestCount("/g1/index.html"), before["/g1/index.html"]);
    for (const QByteArray path : {"/about.html", "/g0/p0.jpg", "/g1/p1.jpg", "/g1/p2.jpg"})
        EXPECT_EQ(server.RequestCount(path), before[path]) << path.constData();
    // a new picture is fetched as a picture of the first crawl was
    EXPECT_EQ(server.RequestCount("/g0/p3.jpg"), before["/g0/p0.jpg"]);
    EXPECT_EQ(server.RequestCount("/g1/p3.jpg"), before["/g0/p0.jpg"]);
    EXPECT_EQ(project.Pictures()->Count(), 7);
    EXPECT_EQ(project.Links()->Count(), links + 2) << "nothing known was queued again";
    // the pages fetched again count once, the two new links once each
    EXPECT_EQ(GetInteger(project.Options(), Option::LinksFinished), linksFinished + 2);
    int saved = 0;
    for (int i = 0; i < project.Pictures()->Count(); ++i) {
        TFileRecord record;
        ASSERT_TRUE(record.FromText(project.Pictures()->Get(i)));
        saved += record.Status == flsSucceed ? 1 : 0;
    }
    EXPECT_EQ(saved, 7);
    EXPECT_FALSE(HasWaitingRecords(project));
    ExpectConsistentProjectOnDisk(project.GetDiskName(), project.Lists().SectionedText());
}

// Project properties shows the project's title, category, comments and filters,
// writes and saves what OK confirms, keeps everything on Cancel, and is refused
// while the crawl runs.
TEST_F(Desktop, ProjectPropertiesEditsAnExistingProject)
{
    MakeGallerySite(server, 2, 3, 150);
    const std::string name = MakeSavedProject(server, "Before");
    Open(name);
    TProject& project = *window->CurrentProject();
    SetInteger(project.Options(), Option::MinPicSize, 20 * 1024 + 300);
    // runs the window's command with the test's steps in the dialog's modal loop
    auto properties = [&](const std::function<void(QDialog&)>& steps) {
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Project properties");
            steps(*dialog);
            ran = true;
        });
        Action("actProjProps")->trigger();
        EXPECT_TRUE(ran);
    };
    properties([&](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("edTitle")->text(), "Before");
        EXPECT_EQ(dialog.findChild<QSpinBox*>("edMinPicSize")->value(), 20);
        dialog.findChild<QLineEdit*>("edTitle")->setText("Changed but cancelled");
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(GetString(project.Options(), Option::Title), "Before");

    properties([&](QDialog& dialog) {
        auto* title = dialog.findChild<QLineEdit*>("edTitle");
        title->selectAll();
        QTest::keyClicks(title, "After");
        dialog.findChild<QComboBox*>("cmbCategory")->setCurrentText("Nature");
        dialog.findChild<QPlainTextEdit*>("memComments")->setPlainText("two\nlines");
        dialog.findChild<QSpinBox*>("edMinWidth")->setValue(300);
        dialog.findChild<QCheckBox*>("ckSkipGIF")->setChecked(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
    });
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fotoloom \u2014 After"));
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    TProject saved;
    ASSERT_TRUE(saved.Load(name));
    EXPECT_EQ(GetString(saved.Options(), Option::Title), "After");
    EXPECT_EQ(GetString(saved.Options(), Option::Category), "Nature");
    EXPECT_EQ(GetString(saved.Options(), Option::Comments), "two\r\nlines");
    EXPECT_EQ(GetInteger(saved.Options(), Option::MinWidth), 300);
    EXPECT_TRUE(GetBoolean(saved.Options(), Option::SkipGIF));
    EXPECT_EQ(GetInteger(saved.Options(), Option::MinPicSize), 20 * 1024 + 300) << "an untouched size keeps its bytes";

    Action("actStart")->trigger();
    ASSERT_TRUE(Crawling());
    EXPECT_FALSE(Action("actProjProps")->isEnabled());
    window->actProjPropsExecute();
    EXPECT_EQ(boxes.errors, QStringList{"The project's properties cannot be changed while its crawl runs. Stop it first."});
    window->StopCrawl();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_TRUE(Action("actProjProps")->isEnabled());
}

} // namespace

#include "desktop_test.moc"
