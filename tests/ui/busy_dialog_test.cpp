/*
 * Tests the busy dialog: its fixed layout, its progress throttle, and its cancel keys. It also
 * tests that showing it disables the other windows and sets a wait cursor, and that hiding it
 * undoes both. The fixture gives the dialog a TManualClock, so the once-per-tick throttle moves
 * only when the test calls Advance. The last test makes the dialog the application's busy progress
 * and records its captions and Show events while a real project is opened and saved.
 */
#include "ui/dialogs/busy_dialog.h"

#include "project/project.h"
#include "project/row_model.h"
#include "base/tick_clock.h"
#include "ui/main/main_window.h"

#include "ui/window_fixture.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

class BusyDialog : public ::testing::Test {
protected:
    // Every test starts with the manual clock, so ticks are set by the test and not by elapsed
    // time.
    void SetUp() override { dialog.SetClock(&clock); }
    void TearDown() override
    {
        // Hides the dialog so a failed test does not leave other windows disabled for the next
        // test.
        dialog.Hide();
        // Override cursors stack, so each one pushed is popped until none is left.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Starts at 1000 and moves only through Advance.
    TManualClock clock{1000};
    TdlgAppBusy dialog;
};

TEST_F(BusyDialog, HasItsCaptionBarAndCancelButton)
{
    EXPECT_EQ(dialog.objectName(), "dlgAppBusy");
    EXPECT_EQ(dialog.windowTitle(), "Working...");
    // The exact sizes and positions are checked, so any change to the layout fails these lines.
    EXPECT_EQ(dialog.size(), QSize(417, 31));
    EXPECT_EQ(dialog.ProgressBar()->objectName(), "ProgressBar");
    EXPECT_EQ(dialog.ProgressBar()->geometry(), QRect(8, 8, 321, 16));
    EXPECT_EQ(dialog.ProgressBar()->maximum(), 100);
    EXPECT_EQ(dialog.CancelButton()->objectName(), "btnCancel");
    EXPECT_EQ(dialog.CancelButton()->text(), "Cancel");
    EXPECT_EQ(dialog.CancelButton()->geometry(), QRect(336, 6, 75, 20));
    EXPECT_TRUE(dialog.CancelButton()->isDefault());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    // There is no close button, yet close() still asks to cancel, as a later test checks.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.cursor().shape(), Qt::WaitCursor);
    dialog.SetCaption("Loading images");
    EXPECT_EQ(dialog.windowTitle(), "Loading images");
}

TEST_F(BusyDialog, SetProgressWorksOnlyWhileShownAndOncePerTick)
{
    // While the dialog is hidden, SetProgress leaves the bar untouched.
    dialog.SetProgress(40, 100);
    EXPECT_EQ(dialog.ProgressBar()->value(), 0) << "hidden: nothing";
    dialog.Show();
    // Each Advance puts the next SetProgress in a new tick; without it the call would be ignored.
    clock.Advance(1);
    // A maximum of 0 hides the bar instead of showing an empty range.
    dialog.SetProgress(5, 0);
    EXPECT_FALSE(dialog.ProgressBar()->isVisibleTo(&dialog)) << "no range: no bar";
    clock.Advance(1);
    dialog.SetProgress(3, 10);
    EXPECT_TRUE(dialog.ProgressBar()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.ProgressBar()->maximum(), 10);
    EXPECT_EQ(dialog.ProgressBar()->value(), 3);
    // This is still the tick of the 3 of 10, so the value stays 3.
    dialog.SetProgress(7, 10);
    EXPECT_EQ(dialog.ProgressBar()->value(), 3) << "the same tick: ignored";
    clock.Advance(1);
    // pending events run inside it (repaint, Cancel)
    bool ran = false;
    // SetProgress runs pending events, so this queued timer fires during the call.
    QTimer::singleShot(0, [&] { ran = true; });
    dialog.SetProgress(7, 10);
    EXPECT_EQ(dialog.ProgressBar()->value(), 7);
    EXPECT_TRUE(ran);
    // ranges beyond a bar's int are shown in proportion
    dialog.SetMaximum(5'000'000'000LL);
    dialog.SetPosition(2'500'000'000LL);
    EXPECT_EQ(dialog.ProgressBar()->value() * 2, dialog.ProgressBar()->maximum());
}

// Showing disables every other window and sets the hourglass; hiding enables
// them again (not one that was disabled before) and restores the cursor.
TEST_F(BusyDialog, ShowDisablesTheOtherWindowsAndHideRestoresThem)
{
    TTempHome home;
    TfrmMain main;
    main.show();
    QWidget other;
    other.show();
    QWidget disabledBefore;
    // This window was disabled before Show and must stay disabled after Hide. So Hide may
    // re-enable only the windows Show disabled.
    disabledBefore.setEnabled(false);
    disabledBefore.show();
    // A cross cursor is pushed first, to prove that Hide restores the earlier cursor rather than
    // clearing all of them.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    dialog.Show();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_FALSE(main.isEnabled());
    EXPECT_FALSE(other.isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // If a second Show recorded main and other as already disabled, Hide would leave them
    // disabled.
    dialog.Show();  // a second show changes nothing
    dialog.Hide();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(main.isEnabled());
    EXPECT_TRUE(other.isEnabled());
    EXPECT_FALSE(disabledBefore.isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    // Pops the cross cursor pushed before Show.
    QApplication::restoreOverrideCursor();
}

TEST_F(BusyDialog, CancelEnterAndEscapeAskToCancelAndTheDialogStays)
{
    // Four ways to cancel: the button, Escape, Return and close(). Each must set CancelRequested
    // and leave the dialog visible.
    const std::function<void()> presses[] = {
        [&] { QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton); },
        [&] { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [&] { QTest::keyClick(&dialog, Qt::Key_Return); },
        [&] { dialog.close(); },
    };
    for (const auto& press : presses) {
        dialog.Show();
        press();
        EXPECT_TRUE(dialog.CancelRequested());
        EXPECT_TRUE(dialog.isVisible());
        dialog.Hide();
    }
}

// Its users show it with their captions: filling the lists while a project opens
// and saving it, the main window disabled meanwhile.
TEST_F(BusyDialog, OpeningAndSavingAProjectShowIt)
{
    TTempHome home;
    dialog.SetClock(nullptr);
    // The main window's long operations now report to this dialog. This is undone at the end,
    // before the fixture's dialog is destroyed.
    SetAppBusy(&dialog);
    TfrmMain main;
    main.show();
    TProject project;
    SetString(project.Options(), Option::Title, "Busy");
    SetString(project.Options(), Option::URL, "http://busy.example/");
    // Three thousand succeeded document records, keyed by FileID, give the load and the save a
    // sizeable list.
    for (int i = 0; i < 3000; ++i) {
        TFileRecord r;
        r.Link = "http://busy.example/page" + std::to_string(i) + ".html";
        r.Status = std::string(flsSucceed);
        SetString(*project.Lists().GetList(ProjectList::Documents), r.FileID, r.ToText());
    }
    ASSERT_TRUE(project.Save());
    QStringList captions;
    // Records every caption the dialog is given, in order.
    QObject::connect(&dialog, &QWidget::windowTitleChanged, [&](const QString& title) { captions << title; });
    // whether the main window was disabled whenever the dialog was on the screen
    class TShownProbe final : public QObject {
    public:
        explicit TShownProbe(QWidget& main) : m_main(main) {}
        // On each Show, mainDisabled stays true only if the main window was disabled at that
        // moment.
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Show) {
                ++shows;
                mainDisabled = mainDisabled && !m_main.isEnabled();
            }
            // Returns false so the event still reaches the dialog.
            return false;
        }
        int shows = 0;
        bool mainDisabled = true;

    private:
        QWidget& m_main;
    } probe(main);
    dialog.installEventFilter(&probe);
    main.OpenProject(project.GetDiskName());
    // Waits until the project is loaded and any save it started has ended.
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return main.CurrentProject() && !main.Session().Saving(); }));
    // An explicit save, so the save's own caption is shown.
    main.Session().Save();
    ASSERT_TRUE(THttpTestServer::WaitUntil([&] { return !main.Session().Saving(); }));
    EXPECT_TRUE(captions.contains("Loading links")) << captions.join(", ").toStdString();
    EXPECT_TRUE(captions.contains("Loading images"));
    EXPECT_TRUE(captions.contains("Compressing data..."));
    // At least three shows, and the main window was disabled at every one of them.
    EXPECT_GE(probe.shows, 3);
    EXPECT_TRUE(probe.mainDisabled);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(main.isEnabled());
    // No cursor is left pushed once the operations end.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Clears the busy progress, so nothing refers to the dialog after the fixture destroys it.
    SetAppBusy(nullptr);
}

} // namespace
