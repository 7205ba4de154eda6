/*
 * Feeds configuration records, split into fields as they come over the wire, to a ConfigMirror and
 * checks what it stores, what it logs and how fresh it calls each value. The fixture gives each
 * test an empty mirror and collects the log through the Logger's user handler, so a test can tell
 * a stored record (a debug line) from a refused one (a warning). Refused records are checked by
 * comparing snapshots of the whole mirror from before and after.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/configMirror.h"

namespace {

struct LogLine {
    Loggerlevel level;
    std::string tag;
    std::string msg;
};

// A mirror of its own and every log message, for the duration of a test.
class ConfigMirrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler captures this and the Logger outlives the fixture, so TearDown has to take
        // it out again; otherwise a later message would write into a destroyed object.
        Logger::_set_user_handler(
            [this](const std::any&, Loggerlevel level, const std::string& tag, const std::string& msg) {
                logs.push_back({level, tag, msg});
            });
    }
    void TearDown() override { Logger::_set_user_handler({}); }

    // Splits a line at its commas without trimming, so blanks around a field reach the mirror as
    // they are.
    static Fields record(const std::string& line)
    {
        Fields out;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) out.push_back(field);
        // getline yields no field after a closing comma. Without this, "cf,0,-1,refh,int," would
        // have five fields and be refused as too short, instead of six with an empty value.
        if (!line.empty() && line.back() == ',') out.emplace_back();
        return out;
    }

    // Counts only messages tagged "MainWindow", the tag under which the mirror logs; each
    // comparison adds 0 or 1.
    int count(Loggerlevel level) const
    {
        int n = 0;
        for (const auto& l : logs) n += l.level == level && l.tag == "MainWindow";
        return n;
    }

    // What the mirror knows, key by key and slot by slot, for comparing before and after.
    std::vector<std::pair<std::string, std::vector<std::optional<ConfigValue>>>> snapshot() const
    {
        std::vector<std::pair<std::string, std::vector<std::optional<ConfigValue>>>> out;
        // Walks the keys in the mirror's own order, so a key that was added or moved shows up as a
        // difference just as a changed value does.
        for (const auto& key : mirror.keys()) {
            std::vector<std::optional<ConfigValue>> values;
            if (mirror.per_channel(key))
                for (int ch = 0; ch < ConfigMirror::channel_slots; ++ch) values.push_back(mirror.value(key, ch));
            else
                values.push_back(mirror.value(key));
            out.emplace_back(key, values);
        }
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's reports.
    ConfigMirror mirror;
    std::vector<LogLine> logs;
};

TEST_F(ConfigMirrorTest, ANewMirrorHasTheFortySixKeysInOrderAndNothingReported)
{
    const std::vector<std::string> expected{
        "sample_freq", "touch_init", "enable_mask", "sleep_cycle", "meas_times", "refh", "refl", "atten",
        "pad_conn", "enable_denoise", "grade", "cap_level", "benchmark_reset", "pad_enable", "slope", "opt",
        "threshold_ratio", "threshold_value", "timeout_meas", "enable_filter", "mode", "debounce_cnt", "noise_thr",
        "jitter_step", "smh_lvl", "enable_interrupt", "interrupt_mask", "pad_fsm_start", "output_meas",
        "enable_nvs", "write_nvs", "read_nvs", "nvs_magic_number", "enable_console", "enable_zem_now",
        "enable_buzzer", "buzzer_io", "buzzer_enable_io", "in_deepsleep", "threshold_deepsleep",
        "threshold_ratio_deepsleep", "smooth_deepsleep", "baseline_deepsleep", "smooth_deepsleep_out",
        "baseline_deepsleep_out", "diff_deepsleep_out"};
    EXPECT_EQ(mirror.keys(), expected);

    const std::vector<std::string> per_channel{"benchmark_reset", "pad_enable", "slope", "opt", "threshold_ratio",
                                               "threshold_value", "in_deepsleep", "threshold_deepsleep",
                                               "threshold_ratio_deepsleep", "smooth_deepsleep", "baseline_deepsleep",
                                               "smooth_deepsleep_out", "baseline_deepsleep_out", "diff_deepsleep_out"};
    // A new connection's mirror: nothing reported, no value standing in for a report.
    for (const auto& key : expected) {
        const bool is_pc = std::find(per_channel.begin(), per_channel.end(), key) != per_channel.end();
        EXPECT_EQ(mirror.per_channel(key), is_pc) << key;
        // One loop for both kinds of key: a per-channel key runs through slots 0 to channel_slots
        // - 1, a chip-wide key runs once with channel -1.
        for (int ch = is_pc ? 0 : -1; ch < (is_pc ? ConfigMirror::channel_slots : 0); ++ch) {
            EXPECT_EQ(mirror.value(key, ch), std::nullopt) << key;
            EXPECT_EQ(mirror.freshness(key, ch), Freshness::unreported) << key;
        }
    }
    EXPECT_FALSE(mirror.any_reported());
}

TEST_F(ConfigMirrorTest, AppliesRecordsByTypeWord)
{
    struct Case {
        const char* line;
        const char* key;
        int channel;  // -1 for a scalar
        ConfigValue expected;
    };
    // Hex is read with or without 0x and in either case: 1e is 16 + 14 = 30. The type word does
    // not decide alone: threshold_ratio sent as int 1 is kept as the real number 1.0, as its key
    // demands. A key the mirror does not know is accepted with channel -1.
    const std::vector<Case> cases{
        {"cf,0,-1,refh,int,2", "refh", -1, 2LL},
        {"cf,0,5,slope,uint,3", "slope", 5, 3LL},
        {"cf,0,-1,interrupt_mask,hex,1e", "interrupt_mask", -1, 30LL},
        {"cf,0,-1,interrupt_mask,hex,0x1E", "interrupt_mask", -1, 30LL},
        {"cf,0,-1,interrupt_mask,hex,FF", "interrupt_mask", -1, 255LL},
        {"cf,0,3,threshold_ratio,float,0.025", "threshold_ratio", 3, 0.025},
        {"cf,0,4,threshold_ratio,int,1", "threshold_ratio", 4, 1.0},
        {"cf,0, -1 ,meas_times,int, 500 ", "meas_times", -1, 500LL},
        {"cf,0,-1,sample_freq,int,-7", "sample_freq", -1, -7LL},
        {"cf,0,2,smooth_deepsleep,float,12.5", "smooth_deepsleep", 2, 12.5},
        {"cf,0,2,diff_deepsleep_out,str,n/a", "diff_deepsleep_out", 2, std::string("n/a")},
        {"cf,0,-1,nvs_magic_number,str,abc", "nvs_magic_number", -1, std::string("abc")},
        {"cf,0,-1,fresh_key,int,7", "fresh_key", -1, 7LL},
    };
    for (const auto& c : cases) {
        // Cleared for each record, so the counts below belong to this record alone. The mirror is
        // not cleared, which the checks after the loop depend on.
        logs.clear();
        const auto set = mirror.apply(record(c.line));
        // apply returns the key and channel it has written, or nothing when it stored nothing.
        // ASSERT is needed because set is dereferenced next.
        ASSERT_TRUE(set.has_value()) << c.line;
        EXPECT_EQ(set->key, c.key);
        EXPECT_EQ(set->channel, c.channel);
        const auto got = mirror.value(c.key, c.channel);
        ASSERT_TRUE(got.has_value()) << c.line;
        EXPECT_EQ(*got, c.expected) << c.line;
        EXPECT_EQ(count(Loggerlevel::warning), 0) << c.line;
        EXPECT_EQ(count(Loggerlevel::debug), 1) << c.line;
    }
    // The per-channel writes touched one slot only.
    EXPECT_EQ(mirror.value("slope", 4), std::nullopt);
    // Only slope 5 was reported, so both its neighbours must still be empty.
    EXPECT_EQ(mirror.value("slope", 6), std::nullopt);
    // A chip that reports -1 has reported -1: nothing reads it as "not reported".
    mirror.apply(record("cf,0,-1,grade,int,-1"));
    EXPECT_EQ(mirror.value("grade"), ConfigValue(-1LL));
    EXPECT_EQ(mirror.freshness("grade"), Freshness::reported);
    // The new key went to the end of the map.
    EXPECT_EQ(mirror.keys().back(), "fresh_key");
}

TEST_F(ConfigMirrorTest, DebugLineAndLaterReportWins)
{
    mirror.apply(record("cf,0,-1,refh,int,3"));
    mirror.apply(record("cf,0,-1,refh,int,1"));
    EXPECT_EQ(mirror.value("refh"), ConfigValue(1LL));
    // Each applied record logs one line, also when it replaces an earlier value. The size is
    // asserted first because logs[0] is read next.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].level, Loggerlevel::debug);
    EXPECT_EQ(logs[0].tag, "MainWindow");
    EXPECT_EQ(logs[0].msg, "-1 refh:3 (int)");
}

TEST_F(ConfigMirrorTest, UnknownTypeWordStoresNothingButStillLogs)
{
    // An unknown type word is treated differently from a bad value: nothing is stored either way,
    // but here the log gets the usual debug line and no warning.
    EXPECT_EQ(mirror.apply(record("cf,0,-1,refh,bool,1")), std::nullopt);
    EXPECT_EQ(mirror.value("refh"), std::nullopt);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, Loggerlevel::debug);
    EXPECT_EQ(logs[0].msg, "-1 refh:1 (bool)");
}

TEST_F(ConfigMirrorTest, UnapplicableRecordsAreSkippedWithOneWarningAndKeepTheShape)
{
    // The value has to suit both the type word and the key: 15.5 is a good float, but sleep_cycle
    // is a count, so the record is refused. 99999999999999999999 has 20 digits, more than 64 bits
    // can hold.
    const std::vector<const char*> bad{
        "cf,0,x,refh,int,2",                      // channel not a whole number
        "cf,0,3.0,slope,int,2",                   // channel with a fraction
        "cf,0,-1,refh,int,2.5",                   // value does not convert as int
        "cf,0,-1,refh,int,",                      // empty value
        "cf,0,-1,refh,int,99999999999999999999",  // overflow
        "cf,0,-1,interrupt_mask,hex,0x",          // prefix without digits
        "cf,0,-1,interrupt_mask,hex,1g",          // not a hex digit
        "cf,0,3,threshold_ratio,float,abc",       // not a real
        "cf,0,3,threshold_ratio,float,nan",       // not a decimal number
        "cf,0,-1,slope,int,3",                    // per-channel key without a channel
        "cf,0,4,refh,int,3",                      // channel slot for a scalar
        "cf,0,4,fresh_key,int,3",                 // channel slot for an unknown key
        "cf,0,15,slope,int,3",                    // channel above 14
        "cf,0,-2,refh,int,3",                     // channel below -1
        "cf,0,-1,refh,str,2.7v",                  // text for an index
        "cf,0,-1,sleep_cycle,float,15.5",         // real for a count
        "cf,0,1,opt,str,high",                    // text for a per-channel index
        "cf,0,1,threshold_ratio,str,0.02",        // text for a ratio
        "cf,0,-1,refh",                           // too few fields
    };
    for (const char* line : bad) {
        logs.clear();
        const auto before = snapshot();
        EXPECT_EQ(mirror.apply(record(line)), std::nullopt) << line;
        EXPECT_EQ(count(Loggerlevel::warning), 1) << line;
        // Equal snapshots show that a refused record neither changed a slot nor added a key;
        // fresh_key with channel 4, for example, must not appear with an empty value.
        EXPECT_EQ(snapshot(), before) << line;
    }
}

TEST_F(ConfigMirrorTest, UnknownKeysAreKeptUpToTheCapThenDroppedWithOneWarning)
{
    const std::size_t known = mirror.keys().size();
    // Offers 50 keys more than fit, so that one warning can be told from one per dropped key.
    const std::size_t offered = ConfigMirror::max_unknown_keys + 50;
    for (std::size_t i = 0; i < offered; ++i)
        mirror.apply(record("cf,0,-1,key" + std::to_string(i) + ",int," + std::to_string(i)));
    // The cap counts unknown keys only; the keys the mirror starts with do not use it up.
    EXPECT_EQ(mirror.keys().size(), known + ConfigMirror::max_unknown_keys);
    EXPECT_EQ(count(Loggerlevel::warning), 1);
    // Kept keys stay found and updatable (through the hashed index), known keys too.
    mirror.apply(record("cf,0,-1,key7,int,70"));
    mirror.apply(record("cf,0,-1,refh,int,2"));
    EXPECT_EQ(mirror.value("key7"), ConfigValue(70LL));
    EXPECT_EQ(mirror.value("refh"), ConfigValue(2LL));
    EXPECT_FALSE(mirror.contains("key" + std::to_string(offered - 1)));
    // Numbering starts at 0 and the first come are kept, so the last one stored is
    // max_unknown_keys - 1.
    EXPECT_EQ(mirror.keys().back(), "key" + std::to_string(ConfigMirror::max_unknown_keys - 1));

    // Each connection's mirror has the cap of its own, with its warning.
    ConfigMirror next;
    // Both mirrors log through the same handler, so the first one's warning has to go before the
    // second is counted.
    logs.clear();
    // The <= offers one key more than the cap, just enough to set off the warning.
    for (std::size_t i = 0; i <= ConfigMirror::max_unknown_keys; ++i) next.apply(record("cf,0,-1,k" + std::to_string(i) + ",int,1"));
    EXPECT_EQ(count(Loggerlevel::warning), 1);
}

// Not reported, reported, stale after the source came back, and reported again: per key and,
// for a per-channel key, per channel.
TEST_F(ConfigMirrorTest, FreshnessFollowsReportsAndTheSourcesReturn)
{
    mirror.apply(record("cf,0,-1,refh,int,2"));
    mirror.apply(record("cf,0,3,slope,int,5"));
    EXPECT_EQ(mirror.freshness("refh"), Freshness::reported);
    EXPECT_EQ(mirror.freshness("slope", 3), Freshness::reported);
    EXPECT_EQ(mirror.freshness("slope", 4), Freshness::unreported);
    EXPECT_EQ(mirror.freshness("refl"), Freshness::unreported);
    EXPECT_FALSE(mirror.any_stale());

    // Marks what has been reported as stale without touching the values; a new report then clears
    // the mark for its own slot only.
    mirror.source_returned();
    EXPECT_EQ(mirror.freshness("refh"), Freshness::stale);
    EXPECT_EQ(mirror.freshness("slope", 3), Freshness::stale);
    EXPECT_EQ(mirror.freshness("refl"), Freshness::unreported) << "nothing reported is not stale either";
    EXPECT_EQ(mirror.value("refh"), ConfigValue(2LL)) << "a stale value is still the last one seen";
    EXPECT_TRUE(mirror.any_stale());

    mirror.apply(record("cf,0,-1,refh,int,1"));
    EXPECT_EQ(mirror.freshness("refh"), Freshness::reported);
    EXPECT_EQ(mirror.freshness("slope", 3), Freshness::stale);
    // The value is the same 5 as before: it is the report that makes a slot current again, not a
    // change in it.
    mirror.apply(record("cf,0,3,slope,int,5"));
    EXPECT_FALSE(mirror.any_stale());
}

TEST_F(ConfigMirrorTest, WireTextInLogLinesIsEscaped)
{
    // This record is applied and the next refused for its channel, so one pair covers the debug
    // line and the warning. ESC is shown as \e, a carriage return as \r and the bell as \x07; left
    // raw, the first two could colour or overwrite a terminal line.
    mirror.apply(record("cf,0,-1,name,str,\x1b[31mred\rINFO"));
    mirror.apply(record("cf,0,x,refh,int,\x07"));
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].msg, "-1 name:\\e[31mred\\rINFO (str)");
    EXPECT_EQ(logs[1].msg, "Can't apply config record (channel is not a whole number): cf, 0, x, refh, int, \\x07");
}

TEST_F(ConfigMirrorTest, ABadRecordDoesNotStopTheBatch)
{
    // The middle record names a per-channel key without a channel and is refused; the one after it
    // must still arrive.
    for (const char* line : {"cf,0,-1,refh,int,2", "cf,0,-1,slope,int,3", "cf,0,7,opt,int,1"}) mirror.apply(record(line));
    EXPECT_EQ(mirror.value("refh"), ConfigValue(2LL));
    EXPECT_EQ(mirror.value("opt", 7), ConfigValue(1LL));
}

}  // namespace
