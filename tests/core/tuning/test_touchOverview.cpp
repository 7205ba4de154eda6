#include <gtest/gtest.h>

#include "senvik/core/tuning/touchOverview.h"

namespace {

// Baseline 1000 and ratio 0.02: the touch threshold is 20 counts above the baseline.
TEST(TouchOverview, DiffInPercentOfTheThresholdWithAPeakThatHoldsThenDecays)
{
    TouchOverview o;
    EXPECT_FALSE(o.bar(1).reported);
    o.update(1, 1030, 1000, 0.02, 10.0);
    EXPECT_DOUBLE_EQ(*o.bar(1).percent, 150.0);
    o.update(1, 1005, 1000, 0.02, 10.1);
    EXPECT_DOUBLE_EQ(*o.bar(1).percent, 25.0);
    EXPECT_DOUBLE_EQ(o.bar(1).peak, 150.0);

    o.tick(10.9);  // still held
    EXPECT_DOUBLE_EQ(o.bar(1).peak, 150.0);
    o.tick(11.5);  // 0.5 s of decay at 100 points per second
    EXPECT_DOUBLE_EQ(o.bar(1).peak, 100.0);
    o.update(1, 1005, 1000, 0.02, 11.6);
    o.tick(13.0);  // never below the current value
    EXPECT_DOUBLE_EQ(o.bar(1).peak, 25.0);

    o.tick(13.7);  // silent for more than 2 s: greyed again
    EXPECT_FALSE(o.bar(1).reported);
    EXPECT_FALSE(o.bar(1).percent);
}

TEST(TouchOverview, NoPercentWithoutAThreshold)
{
    TouchOverview o;
    o.update(2, 5, 0, 0.02, 1.0);       // baseline 0
    o.update(3, 1030, 1000, 0.0, 1.0);  // ratio 0
    for (int ch : {2, 3}) {
        EXPECT_TRUE(o.bar(ch).reported) << ch;
        EXPECT_FALSE(o.bar(ch).percent) << ch;
    }
    o.set_active(2, true);
    EXPECT_TRUE(o.bar(2).active);
    o.update(15, 1030, 1000, 0.02, 1.0);  // not a touch channel: ignored
    EXPECT_FALSE(o.bar(15).reported);
}

}  // namespace
