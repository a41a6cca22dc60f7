#include "ui/main/app_windows.h"

#include "project/project_list.h"
#include "base/busy_progress.h"
#include "settings/app_settings.h"
#include "settings/settings_keys.h"
#include "base/options_list.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/busy_dialog.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/dialogs/project_manager.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/dialogs/repository_browser.h"
#include "ui/main/application.h"
#include "ui/main/main_window.h"
#include "ui/viewer/slide_show_dialog.h"
#include "ui/viewer/viewer_window.h"

#include "ui/window_fixture.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <stdexcept>

namespace {

// Every window is made once, hidden, in the program's order, after the busy
// dialog and the empty project list; the busy dialog is the busy progress of
// every long operation until the windows go.
TEST(AppWindows, AreMadeOnceHiddenInOrder)
{
    TTempHome home;
    const QStringList before = [] {
        QStringList names;
        for (QWidget* window : QApplication::topLevelWidgets())
            names << window->objectName();
        return names;
    }();
    {
        TAppWindows windows;
        EXPECT_EQ(windows.CreationOrder(), (QStringList{"dlgAppBusy", "ProjectList", "frmMain", "frmProjMan", "dlgProjWizard",
                                                        "frmViewer", "dlgRepository", "dlgPreferences", "dlgAbout",
                                                        "dlgSS"}));
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
        EXPECT_EQ(&AppBusy(), static_cast<TBusyProgress*>(&windows.dlgAppBusy()));
        EXPECT_EQ(windows.ProjectList().Count(), 0);
        EXPECT_EQ(QCoreApplication::applicationName(), "Fotoloom");
        EXPECT_EQ(windows.frmMain().windowTitle(), "Fotoloom");
        EXPECT_EQ(windows.frmMain().Viewer(), &windows.frmViewer());
        EXPECT_EQ(windows.frmViewer().SlideShowDialog(), &windows.dlgSS());
        EXPECT_EQ(windows.frmProjMan().ProjectWizard(), &windows.dlgProjWizard());
        EXPECT_TRUE(windows.frmProjMan().HasRepositoryBrowser());
        EXPECT_EQ(windows.frmMain().CurrentProject(), nullptr);
    }
    EXPECT_NE(dynamic_cast<TdlgAppBusy*>(&AppBusy()), &AppBusy()) << "the windows are gone, the busy progress too";
    QStringList after;
    for (QWidget* window : QApplication::topLevelWidgets())
        after << window->objectName();
    EXPECT_EQ(after, before);
}

// The windows' text is of one size: the dialogs and their fields as the main
// window and its lists (the headings of the wizard and the about box, and the
// project manager's own faces aside).
TEST(AppWindows, ShowTheirTextInOneSize)
{
    TTempHome home;
    TAppWindows windows;
    const int size = windows.frmMain().font().pixelSize();
    EXPECT_GT(size, 0);
    const QWidget* shown[] = {&windows.dlgPreferences(),
                              &windows.dlgProjWizard(),
                              &windows.dlgAbout(),
                              &windows.dlgSS(),
                              &windows.dlgRepository(),
                              &windows.dlgAppBusy(),
                              &windows.frmProjMan(),
                              windows.frmMain().findChild<QWidget*>(QStringLiteral("lvPics")),
                              windows.frmMain().findChild<QWidget*>(QStringLiteral("lvDocs")),
                              windows.dlgProjWizard().findChild<QWidget*>(QStringLiteral("edURL")),
                              windows.dlgProjWizard().findChild<QWidget*>(QStringLiteral("reStatus")),
                              windows.dlgPreferences().findChild<QWidget*>(QStringLiteral("edRepositoryURL"))};
    for (const QWidget* widget : shown) {
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->font().pixelSize(), size) << widget->objectName().toStdString();
    }
}

// The windows start no browser: the main window shows with no browser profile or
// view anywhere (whose making starts the engine's processes); the repository
// browser makes its own when it is first opened, and keeps it.
TEST(AppWindows, NoBrowserIsMadeUntilAWebWindowOpens)
{
    TTempHome home;
    SetBoolean(Settings(), Setting::AutoContribute, true);
    SetString(Settings(), Setting::RepositoryURL, "http://127.0.0.1:1/plm/catalog/");
    TAppWindows windows;
    auto browsers = [] {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            count += window->findChildren<QWebEngineView*>().size() + window->findChildren<QWebEngineProfile*>().size();
        return count;
    };
    windows.frmMain().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&windows.frmMain()));
    QTest::qWait(200);
    EXPECT_EQ(browsers(), 0);
    EXPECT_FALSE(windows.dlgRepository().HasBrowser());
    EXPECT_EQ(windows.dlgProjWizard().Browser(), nullptr);

    TdlgRepository& repository = windows.dlgRepository();
    QTimer::singleShot(0, &repository, [&] {
        EXPECT_TRUE(repository.isVisible());
        repository.reject();
    });
    EXPECT_FALSE(repository.Execute());
    EXPECT_TRUE(repository.HasBrowser());
    EXPECT_FALSE(repository.HomePending()) << "its search page was asked for";
    EXPECT_EQ(repository.findChildren<QWebEngineView*>().size(), 1);
    EXPECT_EQ(repository.findChild<QWebEngineView*>(), repository.Display());
    windows.frmMain().hide();
}

// An error that escapes an event handler reaches one error box, and the program
// goes on with its next events; one that comes while that box is open is logged.
TEST(AppWindows, AnErrorInAnEventHandlerIsReportedOnceAndTheProgramGoesOn)
{
    ASSERT_NE(qobject_cast<TFotoloomApplication*>(QCoreApplication::instance()), nullptr);
    class TNestedBoxes final : public TMessageSink {
    public:
        TNestedBoxes() { SetMessageSink(this); }
        ~TNestedBoxes() override { SetMessageSink(nullptr); }
        void Error(const QString& text) override
        {
            errors << text;
            // while the box is open, a timer's handler fails too
            QTimer::singleShot(0, [] { throw std::runtime_error("while the box is open"); });
            QCoreApplication::processEvents();
        }
        bool YesNo(const QString&) override { return false; }
        QStringList errors;
    } boxes;
    const int reported = TFotoloomApplication::ErrorsReported();
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("the disk is on fire"); });
    QTimer::singleShot(5, [&] { after = true; });
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return after; }, 5000));
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors.first().contains("the disk is on fire"));
    EXPECT_EQ(TFotoloomApplication::ErrorsReported(), reported + 2);
}

} // namespace
