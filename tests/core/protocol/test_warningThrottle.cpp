/*
 * Checks that WarningThrottle logs the first warnings of a burst in full and condenses the rest
 * into summaries with a count. Each call is given its own time as an offset from t0, so the tests
 * cover seconds of traffic without sleeping. Warnings and flushes act on one throttle, and their
 * times must rise.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "senvik/core/protocol/warningThrottle.h"
#include "support/logCapture.h"

using namespace std::chrono_literals;

namespace {

class WarningThrottleTest : public ::testing::Test {
protected:
    WarningThrottle::Clock::time_point t0 = WarningThrottle::Clock::now();
    // Three warnings of a burst pass in full, and summaries come at most once a second.
    WarningThrottle throttle{"Parser", "lines could not be decoded", 3, 1s};
    LogCapture log;

    std::vector<std::string> warnings() const { return log.messages("Parser", Loggerlevel::warning); }
};

TEST_F(WarningThrottleTest, FirstFewInFullThenOneSummaryPerSecondWithTheCount)
{
    // At 500 µs apart the 1237 warnings span about 618 ms and so stay within one second. Three are
    // logged and 1234 held back.
    for (int i = 0; i < 1237; ++i) throttle.warn("bad line " + std::to_string(i), t0 + i * 500us);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"bad line 0", "bad line 1", "bad line 2"}));
    EXPECT_EQ(throttle.held_back(), 1234u);

    throttle.flush(t0 + 900ms);  // within the second: nothing yet
    EXPECT_EQ(warnings().size(), 3u);
    throttle.flush(t0 + 1100ms);
    ASSERT_EQ(warnings().size(), 4u);
    EXPECT_EQ(warnings().back(), "... 1,234 more lines could not be decoded");

    // Noise goes on: the next second gives one more summary, not full lines.
    for (int i = 0; i < 10; ++i) throttle.warn("more", t0 + 1200ms + i * 10ms);
    throttle.flush(t0 + 2200ms);
    EXPECT_EQ(warnings().back(), "... 10 more lines could not be decoded");
    EXPECT_EQ(warnings().size(), 5u);
    // The total counts held back warnings too: 1237 + 10.
    EXPECT_EQ(throttle.total(), 1247u);
}

TEST_F(WarningThrottleTest, AQuietSecondStartsANewBurstInFull)
{
    for (int i = 0; i < 5; ++i) throttle.warn("burst one", t0);
    throttle.flush(t0 + 1s);
    throttle.warn("burst two", t0 + 3s);
    EXPECT_EQ(warnings().back(), "burst two");
}

TEST_F(WarningThrottleTest, ForcedFlushAtTheEndGivesTheRestAndNothingWhenNoneHeld)
{
    for (int i = 0; i < 4; ++i) throttle.warn("x", t0);
    // Forcing gives the summary after only 1 ms, for the one warning of four that was held back.
    throttle.flush(t0 + 1ms, true);
    EXPECT_EQ(warnings().back(), "... 1 more lines could not be decoded");
    const auto count = warnings().size();
    throttle.flush(t0 + 5s, true);
    EXPECT_EQ(warnings().size(), count);
}

}  // namespace
