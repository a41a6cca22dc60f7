// The main window's commands on the program's own windows, made as at start-up:
// Open through the project manager, New through the wizard, Preferences, About,
// and Repository through the repository browser on the real fotoloom-repository,
// from a crawl that contributes its project to a download that is crawled again.
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/busy_dialog.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/dialogs/project_manager.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/dialogs/repository_browser.h"
#include "ui/main/app_windows.h"
#include "ui/main/main_window.h"

#include "support/http_test_server.h"
#include "support/repository_server_process.h"
#include "support/temp_home.h"
#include "ui/window_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    return THttpTestServer::WaitUntil(condition, timeoutMs);
}

QVariant RunScript(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    WaitUntil([&] { return done; });
    return result;
}

// Whether a widget has been shown.
class TShowSeen final : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        seen = seen || event->type() == QEvent::Show;
        return QObject::eventFilter(watched, event);
    }
};

class ProgramCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        Main().Session().Scheduler().SetTickInterval(20);
        Main().Session().Scheduler().SetCacheFolder(home.Path() + QStringLiteral("cache/"));
        Main().resize(1200, 800);
        Main().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Main()));
    }
    void TearDown() override
    {
        Main().Session().WaitForSave();
        Main().hide();
    }

    TfrmMain& Main() const { return windows->frmMain(); }
    QAction* Action(const char* name) const { return Main().findChild<QAction*>(QString::fromLatin1(name)); }
    bool Idle() const
    {
        const TProjectSession::TState phase = Main().Session().State();
        return (phase == TProjectSession::TState::Open || phase == TProjectSession::TState::NoProject)
               && !Main().Session().Saving();
    }
    QString Info() const { return Main().findChild<QTextEdit*>(QStringLiteral("Terminal"))->toPlainText(); }
    std::string CurrentUIN() const
    {
        return Main().CurrentProject() ? GetString(Main().CurrentProject()->Options(), Option::UIN) : std::string();
    }

    // Starts a command (act) whose window is modal; user() plays the user once
    // that window, which must be `expected`, is up. A window that does not come
    // up fails the test, and whatever modal window came instead is closed.
    static void WithModal(const std::function<void()>& act, QWidget* expected, const std::function<void()>& user)
    {
        bool ran = false;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == expected && expected->isVisible()) {
                poll.stop();
                ran = true;
                user();
                // a user who failed half-way leaves the window open: it is closed
                if (::testing::Test::HasFailure() && expected->isVisible())
                    expected->close();
                return;
            }
            if (clock.elapsed() > kWaitMs) {
                poll.stop();
                if (modal)
                    modal->close();
            }
        });
        poll.start(20);
        act();
        poll.stop();
        EXPECT_TRUE(ran) << expected->objectName().toStdString() << " did not come up";
    }

    // Follows the link of a project's title on the repository browser's page
    // with a click of the mouse.
    void ClickProjectLink(const QString& title)
    {
        QWebEnginePage* page = windows->dlgRepository().Page();
        ASSERT_TRUE(WaitUntil([&] { return RunScript(page, "document.readyState").toString() == "complete"; }));
        // the engine draws into a widget of its own once the view is shown
        RunScript(page, "requestAnimationFrame(function(){requestAnimationFrame(function(){"
                        "document.documentElement.dataset.drawn='yes';});});");
        ASSERT_TRUE(WaitUntil([&] { return RunScript(page, "document.documentElement.dataset.drawn").toString() == "yes"; }));
        const QVariantList at =
            RunScript(page, QStringLiteral("(function(){var a=Array.from(document.querySelectorAll('h2 a')).filter("
                                           "function(a){return a.textContent=='%1'})[0];if(!a)return [];"
                                           "a.scrollIntoView();var r=a.getBoundingClientRect();"
                                           "return [r.left+r.width/2,r.top+r.height/2,a.getAttribute('href')];})()")
                                .arg(title))
                .toList();
        ASSERT_EQ(at.size(), 3) << title.toStdString() << " is not on " << page->url().toString().toStdString();
        EXPECT_TRUE(at[2].toString().startsWith("plm://")) << at[2].toString().toStdString();
        QWidget* surface = windows->dlgRepository().Display()->focusProxy();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(at[0].toInt(), at[1].toInt()));
        EXPECT_TRUE(WaitUntil([&] { return !windows->dlgRepository().isVisible(); }));
    }

    TTempHome home;
    THttpTestServer server;
    TRecordedBoxes boxes;
    std::unique_ptr<TAppWindows> windows = std::make_unique<TAppWindows>();
};

// Open, New, Preferences and About each bring up the program's window of that
// name modally; Open opens the project chosen in the manager, and a window left
// without a choice changes nothing.
TEST_F(ProgramCommands, EachCommandRunsItsWindow)
{
    MakeGallerySite(server, 1, 1, 0);
    const std::string first = MakeSavedProject(server, "First choice");
    TfrmProjMan& manager = windows->frmProjMan();
    WithModal([&] { Action("actOpenProj")->trigger(); }, &manager, [&] {
        auto* categories = manager.findChild<QTreeWidget*>(QStringLiteral("lvCategories"));
        const QList<QTreeWidgetItem*> other = categories->findItems(QStringLiteral("Other"), Qt::MatchExactly);
        ASSERT_EQ(other.size(), 1);
        QTest::mouseClick(categories->viewport(), Qt::LeftButton, {}, categories->visualItemRect(other.first()).center());
        auto* projects = manager.findChild<QListView*>(QStringLiteral("lvProjects"));
        ASSERT_TRUE(WaitUntil([&] { return projects->model()->rowCount() == 1; }));
        const QPoint centre = projects->visualRect(projects->model()->index(0, 0)).center();
        QTest::mouseClick(projects->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(projects->viewport(), Qt::LeftButton, {}, centre);
    });
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Main().CurrentProject(); }));
    EXPECT_EQ(Main().CurrentProject()->GetDiskName(), first);
    EXPECT_TRUE(Info().contains("Title: First choice"));

    const std::string second = MakeSavedProject(server, "Second choice");
    WithModal([&] { Action("actOpenProj")->trigger(); }, &manager, [&] { manager.reject(); });
    EXPECT_EQ(Main().CurrentProject()->GetDiskName(), first) << "left without a choice";

    WithModal([&] { Action("actNewProj")->trigger(); }, &windows->dlgProjWizard(),
              [&] { windows->dlgProjWizard().findChild<QPushButton*>(QStringLiteral("btCancel"))->click(); });
    WithModal([&] { Action("actPrefs")->trigger(); }, &windows->dlgPreferences(),
              [&] { windows->dlgPreferences().findChild<QPushButton*>(QStringLiteral("btCancel"))->click(); });
    WithModal([&] { Action("About1")->trigger(); }, &windows->dlgAbout(),
              [&] { windows->dlgAbout().findChild<QPushButton*>(QStringLiteral("btOk"))->click(); });
    EXPECT_EQ(Main().CurrentProject()->GetDiskName(), first);
    EXPECT_EQ(QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('|').toStdString();
    EXPECT_TRUE(boxes.questions.isEmpty());
}

// After Ctrl+S (and its busy dialog) the keys go where they went before: the
// window is active again, the list has its focus back, and its arrow keys and the
// menu's keys work without a click.
TEST_F(ProgramCommands, SaveGivesTheKeysBack)
{
    MakeGallerySite(server, 1, 3, 0);
    Main().OpenProject(MakeSavedProject(server, "Keys"));
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Main().CurrentProject(); }));
    auto* links = Main().findChild<QTableView*>(QStringLiteral("lvDocs"));
    Main().findChild<QTabWidget*>(QStringLiteral("pcLists"))->setCurrentIndex(1);
    Main().activateWindow();
    links->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == links; }));
    for (int i = 0; i < 2; ++i) {
        TShowSeen busy;
        windows->dlgAppBusy().installEventFilter(&busy);
        if (i == 0)
            QTest::keyClick(links, Qt::Key_S, Qt::ControlModifier);
        else
            Action("actSaveProj")->trigger();
        Main().Session().WaitForSave();
        ASSERT_TRUE(WaitUntil([&] { return Idle() && !windows->dlgAppBusy().isVisible(); }));
        QCoreApplication::processEvents();
        windows->dlgAppBusy().removeEventFilter(&busy);
        EXPECT_TRUE(busy.seen) << "the save showed its busy dialog";
        EXPECT_EQ(QApplication::activeWindow(), &Main());
        EXPECT_EQ(QApplication::focusWidget(), links);
    }
    // the keys reach the list and the window's shortcuts
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_TRUE(links->currentIndex().isValid());
    bool opened = false;
    QTimer::singleShot(50, [&] {
        opened = QApplication::activeModalWidget() == &windows->frmProjMan();
        windows->frmProjMan().reject();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(opened);
}

// Deleting in the manager the project open in the main window closes it there
// first: Save cannot bring its file back, and the list no longer has it.
TEST_F(ProgramCommands, DeletingTheOpenProjectClosesItFirst)
{
    MakeGallerySite(server, 1, 1, 0);
    const std::string doomed = MakeSavedProject(server, "Doomed");
    Main().OpenProject(doomed);
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Main().CurrentProject(); }));
    TfrmProjMan& manager = windows->frmProjMan();
    boxes.answer = true;
    WithModal([&] { Action("actOpenProj")->trigger(); }, &manager, [&] {
        auto* categories = manager.findChild<QTreeWidget*>(QStringLiteral("lvCategories"));
        const QList<QTreeWidgetItem*> other = categories->findItems(QStringLiteral("Other"), Qt::MatchExactly);
        ASSERT_EQ(other.size(), 1);
        QTest::mouseClick(categories->viewport(), Qt::LeftButton, {}, categories->visualItemRect(other.first()).center());
        auto* projects = manager.findChild<QListView*>(QStringLiteral("lvProjects"));
        ASSERT_TRUE(WaitUntil([&] { return projects->model()->rowCount() == 1; }));
        QTest::mouseClick(projects->viewport(), Qt::LeftButton, {},
                          projects->visualRect(projects->model()->index(0, 0)).center());
        QTest::mouseClick(manager.findChild<QToolButton*>(QStringLiteral("btDelete")), Qt::LeftButton);
        EXPECT_EQ(projects->model()->rowCount(), 0);
        manager.reject();
    });
    EXPECT_EQ(Main().CurrentProject(), nullptr);
    EXPECT_FALSE(Action("actSaveProj")->isEnabled());
    Action("actSaveProj")->trigger();
    Main().Session().WaitForSave();
    EXPECT_FALSE(QFileInfo::exists(ProjectsFolder() + QString::fromStdString(doomed)));
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('|').toStdString();
}

// A crawl contributes its project to the repository; the browser finds it on the
// search page, and its link downloads it into a new project, saved, opened and
// crawled on Yes; the project manager fetches it the same way and opens it; a
// description that cannot be fetched says so and changes nothing.
TEST_F(ProgramCommands, RepositoryDownloadsWhatACrawlContributed)
{
    QTemporaryDir folder;
    TRepositoryServerProcess repository;
    QString error;
    ASSERT_TRUE(repository.Start(folder.filePath(QStringLiteral("repository.sqlite")), {}, &error)) << error.toStdString();
    SetString(Settings(), Setting::RepositoryURL, repository.BaseUrl().toStdString());
    SetBoolean(Settings(), Setting::AutoContribute, true);
    MakeGallerySite(server, 3, 4, 0);

    std::string uin;
    std::string original;
    {
        TProject project;
        SetString(project.Options(), Option::Title, "Lakes of the North");
        SetString(project.Options(), Option::URL, server.Url("/").toStdString());
        SetString(project.Options(), Option::Domain, "127.0.0.1");
        SetString(project.Options(), Option::Category, "Nature");
        project.AddEntryPoint();
        ASSERT_TRUE(project.Save());
        uin = GetString(project.Options(), Option::UIN);
        original = project.GetDiskName();
    }
    Main().OpenProject(original);
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Main().CurrentProject(); }));
    Main().StartCrawl();
    ASSERT_TRUE(WaitUntil([&] { return boxes.messages.size() == 1 && Idle(); }));
    EXPECT_EQ(GetInteger(Main().CurrentProject()->Options(), Option::PicsFinished), 12);
    EXPECT_TRUE(GetBoolean(Main().CurrentProject()->Options(), Option::Contributed));

    // the main window's Repository: downloaded, saved, opened, and crawled on Yes
    boxes.answer = true;
    TdlgRepository& browser = windows->dlgRepository();
    const QString search = repository.BaseUrl() + QStringLiteral("search.php");
    WithModal([&] { Action("actRepository")->trigger(); }, &browser, [&] {
        EXPECT_TRUE(WaitUntil([&] { return browser.Page()->url() == QUrl(search); }));
        ClickProjectLink("Lakes of the North");
    });
    EXPECT_EQ(browser.ProjectAddress(), repository.BaseUrl() + "project.php?UIN=" + QString::fromStdString(uin));
    EXPECT_EQ(boxes.questions, QStringList{"Project downloaded successfully\r\nDo you wish to start loading pictures now?"});
    ASSERT_TRUE(WaitUntil([&] { return boxes.messages.size() == 2 && Idle(); }));
    ASSERT_NE(Main().CurrentProject(), nullptr);
    const std::string downloaded = Main().CurrentProject()->GetDiskName();
    EXPECT_NE(downloaded, original);
    EXPECT_EQ(CurrentUIN(), uin);
    EXPECT_EQ(GetString(Main().CurrentProject()->Options(), Option::Title), "Lakes of the North");
    EXPECT_EQ(GetInteger(Main().CurrentProject()->Options(), Option::PicsFinished), 12);
    EXPECT_EQ(QDir(Main().CurrentProject()->Folder()).entryList({"*.jpg"}, QDir::Files).size(), 12);
    {
        TProject saved;
        ASSERT_TRUE(saved.Load(downloaded));
        EXPECT_EQ(GetInteger(saved.Options(), Option::PicsFinished), 12) << "saved at the end of its crawl";
    }

    // the manager's Repository, through the same browser, which kept its page:
    // the fetched project's category is shown, its row chosen, and it is opened
    TfrmProjMan& manager = windows->frmProjMan();
    WithModal([&] { Action("actOpenProj")->trigger(); }, &manager, [&] {
        WithModal([&] { QTest::mouseClick(manager.findChild<QToolButton*>(QStringLiteral("ToolButton1")), Qt::LeftButton); },
                  &browser, [&] {
                      EXPECT_EQ(browser.Page()->url(), QUrl(search));
                      ClickProjectLink("Lakes of the North");
                  });
    });
    EXPECT_EQ(manager.SelectedCategory(), "Nature");
    // a second copy is saved in a folder of its own, ready to crawl; of the copies
    // of one project the manager lists (and chooses) the one whose folder comes first
    QStringList folders = QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 3);
    folders.removeAll(QString::fromStdString(original));
    folders.removeAll(QString::fromStdString(downloaded));
    ASSERT_EQ(folders.size(), 1);
    {
        TProject copy;
        ASSERT_TRUE(copy.Load(folders.first().toStdString()));
        EXPECT_EQ(GetString(copy.Options(), Option::UIN), uin);
        EXPECT_EQ(copy.Documents()->Count(), 1);
        EXPECT_EQ(GetInteger(copy.Options(), Option::PicsFinished), 0);
    }
    TProject* chosen = manager.SelectedProject();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(GetString(chosen->Options(), Option::UIN), uin);
    const std::string fetchedByManager = chosen->GetDiskName();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && Main().CurrentProject() && Main().CurrentProject()->GetDiskName() == fetchedByManager; }));
    EXPECT_EQ(boxes.questions.size(), 1) << "the manager asks nothing";

    // a link to a description that is not there
    server.SetRoute("/elsewhere.html",
                    THttpTestResponse::Html("<html><body><h2><a href=\"plm://127.0.0.1:" + QByteArray::number(repository.Port())
                                            + "/plm/catalog/project.php?UIN=PRJ-0FF\">Gone</a></h2></body></html>"));
    WithModal([&] { Action("actRepository")->trigger(); }, &browser, [&] {
        browser.Page()->load(QUrl(server.Url("/elsewhere.html")));
        ASSERT_TRUE(WaitUntil([&] { return browser.Page()->url() == QUrl(server.Url("/elsewhere.html")); }));
        ClickProjectLink("Gone");
    });
    const QString gone = repository.BaseUrl() + QStringLiteral("project.php?UIN=PRJ-0FF");
    EXPECT_EQ(boxes.errors, QStringList{"Error downloading project\r\n" + gone});
    EXPECT_EQ(Main().CurrentProject()->GetDiskName(), fetchedByManager);
    EXPECT_EQ(QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_TRUE(repository.ErrorOutput().isEmpty()) << repository.ErrorOutput().toStdString();
}

} // namespace
