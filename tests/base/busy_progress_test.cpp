/*
 * Drives a recording busy indicator with a manual clock. It checks that progress updates act at
 * most once per clock tick and only while shown, and that a bar hidden by an empty range returns
 * on the next Show after a Hide. It also checks that the scope guard shows with its caption and
 * hides on every way out, exceptions included, and that tick differences survive the counter's
 * wrap.
 */
#include "base/busy_progress.h"
#include "base/tick_clock.h"

#include "support/busy_recorder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(BusyProgress, SetProgressActsOncePerTickAndOnlyWhileShown)
{
    TManualClock clock(1000);
    TBusyRecorder busy;
    busy.SetClock(&clock);
    busy.SetPosition(3);
    // While hidden, neither the position nor the processEvents count changes.
    busy.SetProgress(50, 100);
    EXPECT_EQ(busy.Position(), 3);  // hidden: nothing happens
    EXPECT_EQ(busy.processEventsCalls, 0);

    busy.Show();
    busy.SetProgress(10, 200);
    EXPECT_EQ(busy.Position(), 10);
    EXPECT_EQ(busy.Maximum(), 200);
    EXPECT_TRUE(busy.BarVisible());
    EXPECT_EQ(busy.processEventsCalls, 1);
    // The clock still reads 1000, so this second call in the same tick is dropped.
    busy.SetProgress(20, 200);  // same tick count: ignored
    EXPECT_EQ(busy.Position(), 10);
    EXPECT_EQ(busy.processEventsCalls, 1);

    clock.Advance(1);
    // A maximum of 0, or a negative position, hides the bar and leaves the position at 10. Each
    // call after an Advance still processes events, so three more calls make 4.
    busy.SetProgress(5, 0);
    EXPECT_FALSE(busy.BarVisible());
    EXPECT_EQ(busy.Position(), 10);
    clock.Advance(1);
    busy.SetProgress(-1, 10);
    EXPECT_FALSE(busy.BarVisible());
    clock.Advance(1);
    busy.SetProgress(0, 0);
    EXPECT_FALSE(busy.BarVisible());
    EXPECT_EQ(busy.processEventsCalls, 4);
}

// A bar hidden by one operation (a list of one line) is shown again for the next,
// which may only set its range and position (a save).
TEST(BusyProgress, TheNextShowBringsTheBarBack)
{
    TManualClock clock(1000);
    TBusyRecorder busy;
    busy.SetClock(&clock);
    busy.Show();
    busy.SetProgress(0, 0);
    EXPECT_FALSE(busy.BarVisible());
    // Show while already shown keeps the bar hidden. Only Hide ends the operation.
    busy.Show();  // shown already: the same operation
    EXPECT_FALSE(busy.BarVisible());
    busy.Hide();
    busy.SetMaximum(1000);
    busy.SetPosition(0);
    busy.Show();
    EXPECT_TRUE(busy.BarVisible());
}

TEST(BusyProgress, ScopeShowsWithCaptionAndHidesOnEveryWayOut)
{
    TBusyRecorder busy;
    try {
        TBusyScope scope(busy, QStringLiteral("Loading links"));
        EXPECT_TRUE(busy.IsVisible());
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(busy.IsVisible());
    EXPECT_EQ(busy.events, QStringList({"show Loading links", "hide Loading links"}));
    EXPECT_FALSE(busy.CancelRequested());
    busy.RequestCancel();
    EXPECT_TRUE(busy.CancelRequested());
}

TEST(TickClock, DifferencesSurviveTheWrapOfTheCount)
{
    // From 0xFFFFFF00 up to the wrap is 0x100 ticks, and another 0x100 after it, giving 0x200 by
    // unsigned subtraction.
    EXPECT_EQ(TicksSince(0xFFFFFF00u, 0x00000100u), 0x200u);
    EXPECT_EQ(TicksSince(5, 5), 0u);
}

} // namespace
