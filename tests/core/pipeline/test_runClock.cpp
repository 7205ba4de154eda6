/*
 * Checks how chip times are mapped onto one time line that keeps rising when the chip's clock
 * starts again from zero. Arrival times are passed in as arguments, so pauses of up to an hour are
 * tested without waiting. The period learned from earlier readings matters here: it sets the gap
 * that counts as a break and the shortest pause put in at a restart.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "senvik/core/pipeline/runClock.h"

namespace {

using namespace std::chrono_literals;
const RunClock::Clock::time_point t0{};

// Readings of channels 1 and 2 every 10 ms from `from` (chip milliseconds) for `count` ticks.
void ticks(RunClock& c, double from, int count, RunClock::Clock::time_point at = t0)
{
    for (int i = 0; i < count; ++i)
        for (int ch : {1, 2}) c.place(ch, from + 10.0 * i, at);
}

}  // namespace

TEST(RunClock, ChipTimesPassUnchangedUntilTheClockGoesBack)
{
    RunClock c;
    ticks(c, 5000.0, 100);
    EXPECT_DOUBLE_EQ(c.place(1, 6000.0, t0), 6000.0);
    EXPECT_TRUE(c.restarts().empty());
    EXPECT_NEAR(c.period(1), 10.0, 1e-9);
    EXPECT_NEAR(c.break_gap(1), RunClock::break_periods * 10.0, 1e-9);
    EXPECT_TRUE(std::isinf(c.break_gap(3)));  // a channel never seen breaks nowhere
}

TEST(RunClock, ARestartedClockIsPlacedAfterTheDataWithThePauseThatPassed)
{
    // One row per arrival pause; expected_pause is in milliseconds of view time.
    struct Case {
        const char* name;
        std::chrono::milliseconds paused;
        double expected_pause;
    };
    const Case cases[] = {
        {"short pause: at least one period", 0ms, 10.0},
        {"pause as it passed", 700ms, 700.0},
        {"long pause: at most the limit", 3600s, RunClock::max_pause_s * 1000.0},
    };
    for (const Case& k : cases) {
        RunClock c;
        ticks(c, 5000.0, 100);  // newest chip time 5990 ms
        const auto later = t0 + k.paused;
        const double first = c.place(1, 0.0, later);  // rebooted: its clock starts at 0
        // With the 700 ms row the new clock's 0 lands at 5990 + 700 = 6690. With no pause it lands
        // one period on, at 6000.
        EXPECT_NEAR(first, 5990.0 + k.expected_pause, 1e-6) << k.name;
        // The other channel, still on the old clock's count, joins the new span: one restart.
        EXPECT_NEAR(c.place(2, 0.0, later), first, 1e-9) << k.name;
        EXPECT_NEAR(c.place(1, 10.0, later), first + 10.0, 1e-9) << k.name;
        ASSERT_EQ(c.restarts().size(), 1u) << k.name;
        EXPECT_NEAR(c.restarts()[0].time, first, 1e-9) << k.name;
        // Offset and time agree only because the new clock's first reading is 0; view_time() then
        // adds this offset, so 500 becomes 7190 in the 700 ms row.
        EXPECT_NEAR(c.restarts()[0].offset, first, 1e-9) << k.name;
        EXPECT_NEAR(c.view_time(500.0), first + 500.0, 1e-9) << k.name;
    }
}

TEST(RunClock, EveryRestartMovesOnAndTheViewNeverGoesBack)
{
    RunClock c;
    double newest = -1;
    for (int run = 0; run < 3; ++run) {
        for (int i = 0; i < 50; ++i) {
            // Each run covers 0 to 980 and arrives at the same instant, so only the added period
            // keeps the time rising.
            const double v = c.place(1, 20.0 * i, t0);
            EXPECT_GT(v, newest);
            newest = v;
        }
    }
    // Three runs have two boundaries between them.
    EXPECT_EQ(c.restart_count(), 2u);
}

TEST(RunClock, AGapDoesNotSpoilThePeriod)
{
    RunClock c;
    for (int i = 0; i < 50; ++i) c.place(1, 10.0 * i, t0);
    c.place(1, 30000.0, t0);  // the output stopped for half a minute
    for (int i = 1; i < 5; ++i) c.place(1, 30000.0 + 10.0 * i, t0);
    // A plain average would give 30040 ms over 54 steps, about 556 ms, so the one long gap must
    // not weigh in like that.
    EXPECT_LT(c.period(1), 20.0);
}

TEST(RunClock, BadInputIsPassedThrough)
{
    RunClock c;
    EXPECT_TRUE(std::isnan(c.place(1, NAN, t0)));
    // A channel number out of range gets its time back unchanged and leaves no restart behind.
    EXPECT_DOUBLE_EQ(c.place(99, 4.0, t0), 4.0);
    EXPECT_TRUE(c.restarts().empty());
}
