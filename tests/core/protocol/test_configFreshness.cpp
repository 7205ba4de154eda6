/*
 * Follows ConfigFreshness through one connection's life: records make a key fresh, the return of
 * the source makes what was reported stale, and a new record makes it fresh again. One object goes
 * through the whole test, so each step builds on the state left by the one before.
 */
#include <string>

#include <gtest/gtest.h>

#include "senvik/core/protocol/configFreshness.h"

namespace {

// The type word is int even for the ratios: what counts here is the channel and the key, not
// whether the value fits its type.
Fields cf_int_record(const std::string& channel, const std::string& key, const std::string& value)
{
    return {"cf", "0", channel, key, "int", value};
}

using State = ConfigFreshness::State;

}  // namespace

TEST(ConfigFreshness, ReportedStaleAfterReturnAndFreshAgain)
{
    ConfigFreshness f;
    EXPECT_EQ(f.state("sleep_cycle"), State::unreported);
    EXPECT_EQ(f.state("threshold_ratio", 3), State::unreported);

    f.take_record(cf_int_record("-1", "sleep_cycle", "20"));
    f.take_record(cf_int_record("3", "threshold_ratio", "0.030"));
    f.take_record({"cf", "0", "-1"});  // cut short: nothing
    EXPECT_EQ(f.state("sleep_cycle"), State::fresh);
    EXPECT_EQ(f.state("sleep_cycle", 7), State::fresh);  // a chip-wide key, whatever channel is asked
    EXPECT_EQ(f.state("threshold_ratio", 3), State::fresh);
    EXPECT_EQ(f.state("threshold_ratio", 4), State::unreported);  // per channel
    EXPECT_FALSE(f.any_stale());

    // Only what had been reported can go stale, and any_stale stays true until the last such slot
    // is reported again.
    f.source_returned();
    EXPECT_TRUE(f.any_stale());
    EXPECT_EQ(f.state("sleep_cycle"), State::stale);
    EXPECT_EQ(f.state("threshold_ratio", 3), State::stale);
    EXPECT_EQ(f.state("threshold_ratio", 4), State::unreported);  // never reported stays so

    f.take_record(cf_int_record("3", "threshold_ratio", "0.040"));
    EXPECT_EQ(f.state("threshold_ratio", 3), State::fresh);
    EXPECT_EQ(f.state("sleep_cycle"), State::stale);
    f.take_record(cf_int_record("0", "sleep_cycle", "15"));  // the channel field of a chip-wide key does not matter
    EXPECT_EQ(f.state("sleep_cycle"), State::fresh);
    EXPECT_FALSE(f.any_stale());
}
