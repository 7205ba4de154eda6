#include <gtest/gtest.h>

#include <cmath>

#include "senvik/core/tuning/thresholdHistory.h"

namespace {

TEST(ThresholdHistory, StepFunctionOfTheReportedRatios)
{
    ThresholdHistory h;
    EXPECT_DOUBLE_EQ(h.ratio_at(3, 100, 0.02), 0.02);  // nothing reported: the fallback
    h.record(3, 1000, 0.05);
    h.record(3, 1500, 0.05);  // the same ratio again: no step
    h.record(3, 2000, 0.01);
    h.record(3, 1800, 0.03);  // a time before the last step is moved up to it: the later report stands
    h.record(3, 2500, NAN);   // not a ratio
    ASSERT_EQ(h.steps(3).size(), 2u);
    const struct {
        double time, ratio;
    } cases[] = {{999, 0.02}, {1000, 0.05}, {1999, 0.05}, {2000, 0.03}, {1e9, 0.03}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(h.ratio_at(3, c.time, 0.02), c.ratio) << c.time;
    EXPECT_DOUBLE_EQ(*h.latest(3), 0.03);
    EXPECT_FALSE(h.latest(4));
    EXPECT_TRUE(h.steps(15).empty());  // outside 0..14
}

TEST(ThresholdHistory, AForgottenRatioIsUnknownUntilReportedAgain)
{
    ThresholdHistory h;
    h.record(1, 100, 0.05);
    h.forget(500);  // the source came back: the chip may have rebooted
    h.forget(600);  // forgotten already: no second step
    EXPECT_DOUBLE_EQ(h.ratio_at(1, 499, 0.0), 0.05);
    EXPECT_TRUE(std::isnan(h.ratio_at(1, 550, 0.0)));
    EXPECT_FALSE(h.latest(1));
    EXPECT_TRUE(h.steps(2).empty());  // a channel never reported has nothing to forget
    h.record(1, 500, 0.02);  // reported at the same moment: the report stands
    EXPECT_DOUBLE_EQ(h.ratio_at(1, 550, 0.0), 0.02);
    EXPECT_EQ(h.steps(1).size(), 2u);
}

TEST(ThresholdHistory, KeepsTheNewestStepsOnly)
{
    ThresholdHistory h;
    const auto n = ThresholdHistory::max_steps + 10;
    for (std::size_t i = 0; i < n; ++i) h.record(1, static_cast<double>(i), 0.001 * static_cast<double>(i % 2 + 1));
    EXPECT_EQ(h.steps(1).size(), ThresholdHistory::max_steps);
    EXPECT_DOUBLE_EQ(h.steps(1).front().time, 10.0);
    EXPECT_DOUBLE_EQ(h.steps(1).back().time, static_cast<double>(n - 1));
}

}  // namespace
