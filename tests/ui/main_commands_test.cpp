// The main window's commands that lead through the dialogs: New (the wizard, with
// its real browser engine), Preferences and About.
#include "project/project.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/dialogs/project_wizard.h"
#include "ui/main/main_window.h"

#include "support/http_test_server.h"
#include "support/temp_home.h"
#include "ui/window_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

class MainCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        wizard = new TdlgProjWizard(&window);
        wizard->SetTickInterval(100);
        preferences = new TdlgPreferences(&window);
        about = new TdlgAbout(&window);
        window.SetWizard(wizard);
        window.SetPreferences(preferences);
        window.SetAbout(about);
        window.show();
    }

    // Runs a command whose dialog is modal: user() plays the user once it is up.
    void WithDialog(QAction* command, const std::function<void(QWidget* dialog)>& user)
    {
        bool ran = false;
        QTimer::singleShot(0, &window, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            EXPECT_NE(dialog, nullptr);
            ran = true;
            if (dialog)
                user(dialog);
        });
        command->trigger();
        EXPECT_TRUE(ran) << command->objectName().toStdString();
    }
    QAction* Action(const char* name) { return window.findChild<QAction*>(QString::fromLatin1(name)); }

    TTempHome home;
    THttpTestServer server;
    TRecordedBoxes boxes;
    TfrmMain window;
    TdlgProjWizard* wizard = nullptr;
    TdlgPreferences* preferences = nullptr;
    TdlgAbout* about = nullptr;
};

// New completed in the wizard: the project is saved in a folder of its own,
// opened, and its starting address is the only document, waiting.
TEST_F(MainCommands, NewMakesSavesAndOpensTheWizardsProject)
{
    server.SetRoute("/", THttpTestResponse::Html("<html><head><title>Lakes</title></head><body>lakes</body></html>"));
    WithDialog(Action("actNewProj"), [&](QWidget* dialog) {
        EXPECT_EQ(dialog, wizard);
        wizard->findChild<QLineEdit*>("edURL")->setText(server.Url("/"));
        QSignalSpy done(wizard, &TdlgProjWizard::ProcessingDone);
        wizard->btProcessURLClick();
        ASSERT_TRUE(done.wait(30000));
        for (int i = 0; i < 3; ++i)
            wizard->findChild<QPushButton*>("btNext")->click();
    });
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return window.CurrentProject() && !window.Session().Saving(); }));
    TProject* project = window.CurrentProject();
    EXPECT_EQ(GetString(project->Options(), Option::Title), "Lakes");
    const std::string name = project->GetDiskName();
    EXPECT_TRUE(QFileInfo::exists(ProjectsFolder() + QString::fromStdString(name) + "/Info/project.dat"));
    ASSERT_EQ(project->Documents()->Count(), 1);
    TFileRecord first;
    ASSERT_TRUE(window.Session().DocumentAt(0, first));
    EXPECT_EQ(first.Link, server.Url("/").toStdString());
    EXPECT_EQ(first.Status, flsInitial);
    EXPECT_TRUE(window.findChild<QTextEdit*>("Terminal")->toPlainText().contains("Title: Lakes"));
    EXPECT_TRUE(window.findChild<QWidget*>("btStart")->isEnabled());
    // the wizard left with Cancel changes nothing
    WithDialog(Action("actNewProj"), [&](QWidget*) { wizard->findChild<QPushButton*>("btCancel")->click(); });
    EXPECT_EQ(window.CurrentProject()->GetDiskName(), name);
    EXPECT_EQ(QDir(ProjectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

// Preferences and About run their dialogs modally, whatever the phase.
TEST_F(MainCommands, PreferencesAndAboutShowTheirDialogs)
{
    WithDialog(Action("actPrefs"), [&](QWidget* dialog) {
        EXPECT_EQ(dialog, preferences);
        preferences->findChild<QPushButton*>("btCancel")->click();
    });
    WithDialog(Action("About1"), [&](QWidget* dialog) {
        EXPECT_EQ(dialog, about);
        about->findChild<QPushButton*>("btOk")->click();
    });
    EXPECT_TRUE(Action("actPrefs")->isEnabled());
    EXPECT_TRUE(Action("About1")->isEnabled());
}

} // namespace
