/*
 * Tests the slide show's rules: which step a direction number means and when a show stops. It also
 * tests the timer that drives the ticks, and the options dialog that turns the stored interval (in
 * milliseconds) and direction into a seconds spin box and three radio buttons. The timer tests run
 * the Qt event loop by hand with processEvents and cap each wait, so a broken timer fails the test
 * instead of hanging it. The dialog tests drive the modal Execute by queuing a zero-delay single
 * shot before it. That single shot runs inside the modal loop, edits the controls and then clicks
 * a button.
 */
#include "ui/viewer/slide_show.h"
#include "ui/viewer/slide_show_dialog.h"

#include "settings/app_settings.h"
#include "base/options_list.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// Directions 0, 1 and 2 are Next, Previous and Random, and any other number, negative too, is
// Nothing. SlideShowEnds takes the direction, whether a next picture exists and whether a previous
// one exists. Forward ends only without a next picture and reverse only without a previous one.
// Random and unknown directions never end here, even with no neighbours.
TEST(SlideShowRules, TickStepAndEnd)
{
    EXPECT_EQ(SlideShowStep(0), TSlideShowStep::Next);
    EXPECT_EQ(SlideShowStep(1), TSlideShowStep::Previous);
    EXPECT_EQ(SlideShowStep(2), TSlideShowStep::Random);
    EXPECT_EQ(SlideShowStep(3), TSlideShowStep::Nothing);
    EXPECT_EQ(SlideShowStep(-1), TSlideShowStep::Nothing);
    // direction, has next, has previous -> ends
    EXPECT_TRUE(SlideShowEnds(0, false, true));
    EXPECT_FALSE(SlideShowEnds(0, true, false));
    EXPECT_TRUE(SlideShowEnds(1, true, false));
    EXPECT_FALSE(SlideShowEnds(1, false, true));
    EXPECT_FALSE(SlideShowEnds(2, false, false));
    EXPECT_FALSE(SlideShowEnds(7, false, false));
}

// Each tick spends 40 ms pumping events, which is longer than the 30 ms interval. If the timer
// kept running during a tick, a second tick would start inside the first, and the overlapped flag
// catches this.
TEST(SlideShowTimer, TicksNeverOverlapAndEachIntervalFollowsTheWork)
{
    TSlideShowTimer timer;
    EXPECT_EQ(timer.Interval(), 1000);
    timer.SetInterval(30);
    QElapsedTimer clock;
    std::vector<qint64> starts;
    std::vector<qint64> ends;
    bool inTick = false;
    bool overlapped = false;
    QObject::connect(&timer, &TSlideShowTimer::Timer, [&] {
        overlapped = overlapped || inTick;
        inTick = true;
        starts.push_back(clock.elapsed());
        // slow work that lets events run, as showing a picture may
        QElapsedTimer work;
        work.start();
        while (work.elapsed() < 40)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ends.push_back(clock.elapsed());
        inTick = false;
        // Switching the timer off from inside the fourth tick checks that a tick may stop its own
        // timer.
        if (starts.size() == 4)
            timer.SetEnabled(false);
    });
    clock.start();
    timer.SetEnabled(true);
    QElapsedTimer wait;
    wait.start();
    // The 5000 ms cap ends the wait even if the timer never switches itself off.
    while (timer.Enabled() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_FALSE(overlapped);
    EXPECT_GE(starts[0], 29);  // the first tick one interval after switching on
    // Each gap is measured from the end of the previous tick's work, so the interval must start
    // once the work is done. Using 29 instead of 30 leaves one millisecond of slack.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - ends[i - 1], 29) << i;
    // 100 ms is more than three 30 ms intervals, so any tick still queued after switching off
    // would have run by now.
    QTest::qWait(100);
    EXPECT_EQ(starts.size(), 4u);  // switched off inside a tick: no more ticks
}

// Setting the same interval while running keeps the timer on, but any different interval turns it
// off.
TEST(SlideShowTimer, ANewIntervalSwitchesItOff)
{
    TSlideShowTimer timer;
    timer.SetInterval(50);
    timer.SetEnabled(true);
    timer.SetInterval(50);
    EXPECT_TRUE(timer.Enabled());
    timer.SetInterval(60);
    EXPECT_FALSE(timer.Enabled());
}

// ---- the options dialog -----------------------------------------------------------

class SlideShowDialog : public ::testing::Test {
protected:
    // These look controls up by object name, so a renamed control gives a null pointer. Item(i)
    // expects the buttons to be named rgrpDirection0 to rgrpDirection2.
    QSpinBox* Interval() { return m_dialog.findChild<QSpinBox*>("edInterval"); }
    QRadioButton* Item(int i) { return m_dialog.findChild<QRadioButton*>(QString("rgrpDirection%1").arg(i)); }
    // runs Execute and presses a button of the shown dialog
    bool ExecuteAndPress(const char* button, std::function<void()> edit = {})
    {
        // The single shot is queued before Execute starts its modal loop, so it runs only once the
        // dialog is showing.
        QTimer::singleShot(0, [this, button, edit] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_EQ(modal, &m_dialog);
            if (edit)
                edit();
            m_dialog.findChild<QPushButton*>(button)->click();
        });
        // The tests expect Execute to return true after OK and false after Cancel.
        return m_dialog.Execute();
    }
    // m_home is declared before m_dialog, so it is built before the dialog and destroyed after it.
    TTempHome m_home;
    TdlgSS m_dialog;
};

TEST_F(SlideShowDialog, HasItsCaptionAndControls)
{
    EXPECT_EQ(m_dialog.windowTitle(), "SlideShow Options");
    ASSERT_NE(Interval(), nullptr);
    EXPECT_EQ(Interval()->minimum(), 1);
    EXPECT_EQ(Interval()->maximum(), 99);
    EXPECT_EQ(Item(0)->text(), "Forward");
    EXPECT_EQ(Item(1)->text(), "Reverse");
    EXPECT_EQ(Item(2)->text(), "Random");
    auto* ok = m_dialog.findChild<QPushButton*>("btOk");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(m_dialog.findChild<QPushButton*>("btCancel")->text(), "Cancel");
}

// With nothing stored, the dialog shows 4 seconds forward. OK stores the seconds times 1000, so 4
// becomes 4000.
TEST_F(SlideShowDialog, FirstRunShowsFourSecondsForwardAndOkStoresThem)
{
    EXPECT_TRUE(ExecuteAndPress("btOk", [this] {
        EXPECT_EQ(Interval()->value(), 4);
        EXPECT_TRUE(Item(0)->isChecked());
    }));
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowInterval), 4000);
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowDirection), 0);
}

// Each case gives the stored values, what the dialog should show (checkedItem -1 means no button
// is checked), and what saving should write back.
struct TLoadCase {
    int storedInterval;
    int storedDirection;
    int shownSeconds;
    int checkedItem;  // -1 none
    int savedInterval;
    int savedDirection;
};

class SlideShowDialogLoad : public SlideShowDialog, public ::testing::WithParamInterface<TLoadCase> {};

// Loading and then saving without Execute checks the round trip from settings to controls and
// back.
TEST_P(SlideShowDialogLoad, ShowsWholeSecondsWithinRangeAndSavesWhatItShows)
{
    const TLoadCase& c = GetParam();
    SetInteger(Settings(), Setting::SlideShowInterval, c.storedInterval);
    SetInteger(Settings(), Setting::SlideShowDirection, c.storedDirection);
    m_dialog.LoadFromSettings();
    EXPECT_EQ(Interval()->value(), c.shownSeconds);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Item(i)->isChecked(), i == c.checkedItem) << i;
    m_dialog.SaveToSettings();
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowInterval), c.savedInterval);
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowDirection), c.savedDirection);
}

// 500 ms truncates to 0 s, is raised to 1 and is saved as 1000. 150000 ms is 150 s, is capped at
// 99 and is saved as 99000. 7999 ms shows 7 s and is saved as 7000. Direction 5 checks Random and
// saves 2, while -3 checks no button and saves -1.
INSTANTIATE_TEST_SUITE_P(Cases, SlideShowDialogLoad,
                         ::testing::Values(TLoadCase{500, 1, 1, 1, 1000, 1},        // below a second shows 1
                                           TLoadCase{150000, 2, 99, 2, 99000, 2},   // above 99 seconds shows 99
                                           TLoadCase{7999, 0, 7, 0, 7000, 0},       // the remainder is dropped
                                           TLoadCase{4000, 5, 4, 2, 4000, 2},       // above 2 selects Random
                                           TLoadCase{4000, -3, 4, -1, 4000, -1}));  // negative selects nothing

TEST_F(SlideShowDialog, CancelLeavesTheSettings)
{
    SetInteger(Settings(), Setting::SlideShowInterval, 12000);
    SetInteger(Settings(), Setting::SlideShowDirection, 1);
    // Edits made before Cancel must not reach the settings, and Execute reports false.
    EXPECT_FALSE(ExecuteAndPress("btCancel", [this] {
        Interval()->setValue(30);
        Item(2)->setChecked(true);
    }));
    EXPECT_FALSE(m_dialog.Accepted());
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowInterval), 12000);
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowDirection), 1);
    // Esc is Cancel too
    QTimer::singleShot(0, [this] { QTest::keyClick(&m_dialog, Qt::Key_Escape); });
    EXPECT_FALSE(m_dialog.Execute());
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowInterval), 12000);
}

TEST_F(SlideShowDialog, OkStoresTheChoiceAndTextThatIsNoNumberCountsAsOneSecond)
{
    EXPECT_TRUE(ExecuteAndPress("btOk", [this] {
        Interval()->setValue(9);
        Item(2)->setChecked(true);
    }));
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowInterval), 9000);
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowDirection), 2);
    // Putting text that is not a number into the spin box's line edit makes OK store 1000 ms, the
    // same as 1 second.
    EXPECT_TRUE(ExecuteAndPress("btOk", [this] { Interval()->findChild<QLineEdit*>()->setText("soon"); }));
    EXPECT_EQ(GetInteger(Settings(), Setting::SlideShowInterval), 1000);
    // Enter is OK
    QTimer::singleShot(0, [this] { QTest::keyClick(&m_dialog, Qt::Key_Return); });
    EXPECT_TRUE(m_dialog.Execute());
}

} // namespace
