#include <gtest/gtest.h>

#include "senvik/core/view/redrawPace.h"

namespace {

// Passes `count` times at `interval_ms` apart; the periods it changed to, in order.
std::vector<int> run(RedrawPace& pace, int count, double interval_ms)
{
    std::vector<int> changes;
    for (int i = 0; i < count; ++i)
        if (pace.pass(interval_ms)) changes.push_back(pace.period_ms());
    return changes;
}

RedrawPace::Limits limits()
{
    RedrawPace::Limits l;
    l.period_ms = 20;
    l.slowest_ms = 160;
    l.window = 10;
    l.retry_ms = 1000;
    l.retry_max_ms = 4000;
    return l;
}

TEST(RedrawPace, KeepsItsPeriodWhilePassesComeOnTimeOrStallOnce)
{
    RedrawPace pace(limits());
    EXPECT_TRUE(run(pace, 100, 21).empty());
    // One long stall in a window (a dialog, a busy moment) is no sign of a slow display.
    EXPECT_TRUE(run(pace, 1, 900).empty());
    EXPECT_TRUE(run(pace, 100, 20).empty());
    // Late passes short of a majority neither.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(pace.pass(i % 2 ? 40 : 20));
    EXPECT_EQ(pace.period_ms(), 20);
    EXPECT_FALSE(pace.lowered());
    EXPECT_EQ(pace.rate(), 50);
}

TEST(RedrawPace, HalvesTheRateWhileFallingBehindDownToTheSlowest)
{
    RedrawPace pace(limits());
    // A display that needs 70 ms a picture: 20 -> 40 -> 80, where it keeps up.
    std::vector<int> periods;
    for (int i = 0; i < 30; ++i) {
        const double interval = std::max(70.0, static_cast<double>(pace.period_ms()));
        if (pace.pass(interval)) periods.push_back(pace.period_ms());
    }
    EXPECT_EQ(periods, (std::vector<int>{40, 80}));
    EXPECT_TRUE(pace.lowered());
    EXPECT_EQ(pace.rate(), 12);
    // Never slower than the slowest, however late.
    EXPECT_EQ(run(pace, 100, 5000), (std::vector<int>{160}));
    EXPECT_EQ(pace.period_ms(), 160);
}

TEST(RedrawPace, TriesTheFasterRateAgainAndWaitsLongerAfterEachFailedTry)
{
    RedrawPace pace(limits());
    EXPECT_EQ(run(pace, 10, 35), (std::vector<int>{40}));
    // Keeping up at 40 ms for the retry time (1 s = 25 passes, judged every 10): 20 is tried.
    EXPECT_EQ(run(pace, 30, 40), (std::vector<int>{20}));
    // The try falls behind: back to 40, and the next try waits 2 s, then 4 s, the most.
    EXPECT_EQ(run(pace, 10, 35), (std::vector<int>{40}));
    EXPECT_TRUE(run(pace, 40, 40).empty());
    EXPECT_EQ(run(pace, 10, 40), (std::vector<int>{20}));
    EXPECT_EQ(run(pace, 10, 35), (std::vector<int>{40}));
    EXPECT_TRUE(run(pace, 90, 40).empty());
    EXPECT_EQ(run(pace, 10, 40), (std::vector<int>{20}));
    EXPECT_EQ(run(pace, 10, 35), (std::vector<int>{40}));
    EXPECT_TRUE(run(pace, 90, 40).empty());
    EXPECT_EQ(run(pace, 10, 40), (std::vector<int>{20}));
    // This try holds (4 s at the full rate): a later slow spell starts again from the short wait.
    EXPECT_TRUE(run(pace, 200, 20).empty());
    EXPECT_EQ(run(pace, 10, 35), (std::vector<int>{40}));
    EXPECT_EQ(run(pace, 30, 40), (std::vector<int>{20}));
}

TEST(RedrawPace, ResetReturnsToTheWantedPeriod)
{
    RedrawPace pace(limits());
    run(pace, 29, 200);  // nine late passes of a window not yet judged
    ASSERT_TRUE(pace.lowered());
    pace.reset();
    EXPECT_EQ(pace.period_ms(), 20);
    EXPECT_FALSE(pace.lowered());
    // Passes counted before the reset do not carry over into the next judgement.
    EXPECT_TRUE(run(pace, 10, 20).empty());
}

}  // namespace
