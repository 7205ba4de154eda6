/*
 * Applies config records to the global TpConfig::current and checks both the stored values and the
 * messages logged on the way. The fixture splits a text line into fields, the record is applied,
 * and the test then looks at the map and the collected log. Since the map and the log handler are
 * global, each test must start from a reset and leave no handler behind. The last test needs no
 * fixture, as it only reads the constant option tables.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/tpConfig.h"

namespace {

struct LogLine {
    Loggerlevel level;
    std::string tag;
    std::string msg;
};

// Resets the mirror and collects every log message for the duration of a test.
class TpConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpConfig::reset_current();
        // The handler captures this, so messages land in the logs of the running test and the
        // handler must not outlive the fixture.
        Logger::_set_user_handler(
            [this](const std::any&, Loggerlevel level, const std::string& tag, const std::string& msg) {
                logs.push_back({level, tag, msg});
            });
    }
    void TearDown() override
    {
        // Replacing the handler comes first, so the fixture, which is destroyed after TearDown, is
        // no longer reachable from the logger.
        Logger::_set_user_handler({});
        TpConfig::reset_current();
    }

    // Splits at commas only, without trimming or quoting, so blanks and control characters reach
    // the code under test as written.
    static Fields record(const std::string& line)
    {
        Fields out;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) out.push_back(field);
        // getline yields no field after a final comma. Without this line "cf,0,-1,refh,int," would
        // give five fields instead of six and test a short record rather than an empty value.
        if (!line.empty() && line.back() == ',') out.emplace_back();
        return out;
    }

    // Counts only messages tagged "MainWindow"; messages with other tags stay in logs but do not
    // affect the result.
    int count(Loggerlevel level) const
    {
        int n = 0;
        for (const auto& l : logs) n += l.level == level && l.tag == "MainWindow";
        return n;
    }

    // Every scalar holds one value and every per-channel key holds 15 values.
    static void expect_shape()
    {
        for (const auto& key : TpConfig::current.keys()) {
            const ConfigEntry* e = TpConfig::current.find(key);
            // A failed ASSERT leaves only this helper, not the calling test. It is needed here
            // because e is dereferenced next.
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->values.size(), e->per_channel ? 15u : 1u) << key;
        }
    }

    std::vector<LogLine> logs;
};

TEST_F(TpConfigTest, StartValuesHaveTheFortySixKeysInOrder)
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
    // Compares the whole list, so a moved key fails just like a missing or an extra one.
    EXPECT_EQ(TpConfig::current.keys(), expected);

    // These fourteen keys hold one value for each of the 15 channels, 0 to 14; the other keys are
    // scalars.
    const std::vector<std::string> per_channel{"benchmark_reset", "pad_enable", "slope", "opt", "threshold_ratio",
                                               "threshold_value", "in_deepsleep", "threshold_deepsleep",
                                               "threshold_ratio_deepsleep", "smooth_deepsleep", "baseline_deepsleep",
                                               "smooth_deepsleep_out", "baseline_deepsleep_out", "diff_deepsleep_out"};
    for (const auto& key : expected) {
        const ConfigEntry* e = TpConfig::current.find(key);
        const bool is_pc = std::find(per_channel.begin(), per_channel.end(), key) != per_channel.end();
        EXPECT_EQ(e->per_channel, is_pc) << key;
        // -1 is the start value in all slots except those of output_meas, which starts at 0.
        const long long start = key == "output_meas" ? 0 : -1;
        for (const auto& v : e->values) EXPECT_EQ(config_int(v), start) << key;
    }
    expect_shape();
}

TEST_F(TpConfigTest, AppliesRecordsByTypeWord)
{
    struct Case {
        const char* line;
        const char* key;
        int channel;  // -1 for a scalar
        ConfigValue expected;
    };
    // Both the type word and the key decide what is stored: hex text becomes a whole number with
    // or without 0x and in either case (1e is 30), while an int for threshold_ratio is expected as
    // the real 1.0. Blanks around channel and value are ignored. Text is accepted for
    // nvs_magic_number and diff_deepsleep_out, whereas the test of bad records shows it refused
    // for keys such as refh.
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
        // Only the log is emptied for each case. The map keeps growing through the loop, and the
        // checks after it rely on that.
        logs.clear();
        TpConfig::apply_config_record(record(c.line));
        // A channel of -1 marks a scalar read through value; other channels read a single slot.
        const auto got = c.channel < 0 ? TpConfig::current.value(c.key) : TpConfig::current.slot(c.key, c.channel);
        ASSERT_TRUE(got.has_value()) << c.line;
        EXPECT_EQ(*got, c.expected) << c.line;
        EXPECT_EQ(count(Loggerlevel::warning), 0) << c.line;
        // An accepted record logs exactly one debug message and no warning.
        EXPECT_EQ(count(Loggerlevel::debug), 1) << c.line;
    }
    // The per-channel writes touched one slot only.
    EXPECT_EQ(TpConfig::current.slot("slope", 4), ConfigValue(-1LL));
    // Slot 5 of slope was set to 3 above; its neighbours 4 and 6 must still hold the start value.
    EXPECT_EQ(TpConfig::current.slot("slope", 6), ConfigValue(-1LL));
    // The new key went to the end of the map.
    EXPECT_EQ(TpConfig::current.keys().back(), "fresh_key");
    // Also covers fresh_key, which must have been added as a scalar with one value.
    expect_shape();
}

TEST_F(TpConfigTest, DebugLineAndLaterReportWins)
{
    TpConfig::apply_config_record(record("cf,0,-1,refh,int,3"));
    TpConfig::apply_config_record(record("cf,0,-1,refh,int,1"));
    EXPECT_EQ(TpConfig::current.value("refh"), ConfigValue(1LL));
    // Stops here if a message is missing, since the next lines index into logs.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].level, Loggerlevel::debug);
    EXPECT_EQ(logs[0].tag, "MainWindow");
    // The message is made of the channel, the key, the value and the type word, in that order.
    EXPECT_EQ(logs[0].msg, "-1 refh:3 (int)");
}

TEST_F(TpConfigTest, UnknownTypeWordStoresNothingButStillLogs)
{
    // An unknown type word differs from a value that does not convert: it leaves the start value
    // in place without a warning.
    TpConfig::apply_config_record(record("cf,0,-1,refh,bool,1"));
    EXPECT_EQ(TpConfig::current.value("refh"), ConfigValue(-1LL));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, Loggerlevel::debug);
    EXPECT_EQ(logs[0].msg, "-1 refh:1 (bool)");
}

TEST_F(TpConfigTest, UnapplicableRecordsAreSkippedWithOneWarningAndKeepTheShape)
{
    // Each line breaks a single rule, so a failure points to the check that let it through.
    // Accepted channels run from -1 to 14, where -1 addresses a scalar and 0 to 14 a slot of a
    // per-channel key; using either form for the wrong kind of key is refused.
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
        // A full copy taken before each record lets the loop show that a refused record changed
        // nothing at all, not just its own key.
        const ConfigMap before = TpConfig::current;
        TpConfig::apply_config_record(record(line));
        EXPECT_EQ(count(Loggerlevel::warning), 1) << line;
        // The key lists are compared before the values, because a refused record for an unknown
        // key such as fresh_key must not leave an empty entry behind.
        EXPECT_EQ(TpConfig::current.keys(), before.keys()) << line;
        for (const auto& key : before.keys())
            EXPECT_EQ(TpConfig::current.find(key)->values, before.find(key)->values) << line << " " << key;
    }
    expect_shape();
}

TEST_F(TpConfigTest, UnknownKeysAreKeptUpToTheCapThenDroppedWithOneWarning)
{
    // The cap applies to unknown keys only, so the known ones are counted first and added to the
    // expected size.
    const std::size_t known = TpConfig::current.size();
    // Fifty keys more than the cap allows show that the warning comes once and not for each
    // dropped key.
    const std::size_t offered = TpConfig::max_unknown_keys + 50;
    for (std::size_t i = 0; i < offered; ++i)
        TpConfig::apply_config_record(record("cf,0,-1,key" + std::to_string(i) + ",int," + std::to_string(i)));
    EXPECT_EQ(TpConfig::current.size(), known + TpConfig::max_unknown_keys);
    // The loop dropped 50 keys, yet only the first of them may warn.
    EXPECT_EQ(count(Loggerlevel::warning), 1);
    // Kept keys stay found and updatable (through the hashed index), known keys too.
    TpConfig::apply_config_record(record("cf,0,-1,key7,int,70"));
    TpConfig::apply_config_record(record("cf,0,-1,refh,int,2"));
    EXPECT_EQ(TpConfig::current.value("key7"), ConfigValue(70LL));
    EXPECT_EQ(TpConfig::current.value("refh"), ConfigValue(2LL));
    // The last key offered came after the cap was reached, so it must not have been stored.
    EXPECT_FALSE(TpConfig::current.contains("key" + std::to_string(offered - 1)));
    // Keys are kept in order of arrival, so the last one is numbered one below the cap. The
    // updates of key7 and refh above must not have moved anything to the end.
    EXPECT_EQ(TpConfig::current.keys().back(), "key" + std::to_string(TpConfig::max_unknown_keys - 1));

    // After a reset the cap applies afresh, with its warning.
    TpConfig::reset_current();
    // The warning of the first round would otherwise be counted again below.
    logs.clear();
    // The <= offers one key more than the cap, the fewest that can cause the warning.
    for (std::size_t i = 0; i <= TpConfig::max_unknown_keys; ++i)
        TpConfig::apply_config_record(record("cf,0,-1,k" + std::to_string(i) + ",int,1"));
    EXPECT_EQ(count(Loggerlevel::warning), 1);
}

TEST_F(TpConfigTest, WireTextInLogLinesIsEscaped)
{
    // Escape and carriage return bytes can recolour or overwrite terminal output, so a log line
    // must show them as visible text. One record is accepted and the other refused, because the
    // two take different message paths.
    TpConfig::apply_config_record(record("cf,0,-1,name,str,\x1b[31mred\rINFO"));
    TpConfig::apply_config_record(record("cf,0,x,refh,int,\x07"));
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].msg, "-1 name:\\e[31mred\\rINFO (str)");
    // The warning names the reason and repeats the fields joined by comma and blank, with the bell
    // byte written as \x07.
    EXPECT_EQ(logs[1].msg, "Can't apply config record (channel is not a whole number): cf, 0, x, refh, int, \\x07");
}

TEST_F(TpConfigTest, ABadRecordDoesNotStopTheBatch)
{
    // The middle record is refused because slope needs a channel; the ones before and after it
    // must still take effect.
    for (const char* line : {"cf,0,-1,refh,int,2", "cf,0,-1,slope,int,3", "cf,0,7,opt,int,1"})
        TpConfig::apply_config_record(record(line));
    EXPECT_EQ(TpConfig::current.value("refh"), ConfigValue(2LL));
    EXPECT_EQ(TpConfig::current.slot("opt", 7), ConfigValue(1LL));
    expect_shape();
}

TEST(TpConfigOptions, TablesMatchTheirControls)
{
    // Each list table has labels 0..n without gaps and fewer than 20 of them.
    struct Case {
        // Held by reference, so the checks read the tables themselves and the rows need no copies.
        const OptionTable& table;
        double min, max, dflt;
        std::size_t labels;
        const char* last;
    };
    // A label count of 0 marks a plain number range without a list. The range and the labels need
    // not match: channels has 15 labels for 0 to 14 but starts at 1, since label 0 is "None", and
    // debounce_cnt shows "8" for the value 7.
    const std::vector<Case> cases{
        {TpConfig::Touch::channels, 1, 14, 1, 15, "CH14"},
        {TpConfig::Touch::sample_freq, 1, 50, 50, 0, ""},
        {TpConfig::SleepParam::sleep_cycle, 0, 65535, 100, 0, ""},
        {TpConfig::SleepParam::threshold_value, 0.001, 10000, 150, 0, ""},
        {TpConfig::SleepParam::threshold_ratio, 0.001, 1.0, 0.02, 0, ""},
        {TpConfig::MeasGlobal::sleep_cycle, 0, 255, 15, 0, ""},
        {TpConfig::MeasGlobal::meas_times, 0, 5000, 500, 0, ""},
        {TpConfig::MeasGlobal::refh, 0, 3, 3, 4, "2.7v"},
        {TpConfig::MeasGlobal::atten, 0, 3, 2, 4, "0v"},
        {TpConfig::MeasGlobal::cap_level, 0, 7, 4, 8, "L7 14.8pf"},
        {TpConfig::MeasChannel::slope, 1, 7, 7, 8, "7"},
        {TpConfig::MeasChannel::opt, 0, 1, 0, 2, "high"},
        {TpConfig::JudgeGlobal::mode, 0, 6, 2, 8, "Jitter"},
        {TpConfig::JudgeGlobal::debounce_cnt, 0, 7, 1, 8, "8"},
        {TpConfig::JudgeGlobal::jitter_step, 0, 15, 4, 16, "15"},
        {TpConfig::JudgeGlobal::smh_lvl, 0, 3, 1, 4, "IIR_8"},
        {TpConfig::JudgeGlobal::interrupt_mask, 0, 30, 6, 0, ""},
        {TpConfig::JudgeChannel::enable_handler, 0, 1, 1, 2, "enable"},
        {TpConfig::JudgeChannel::threshold_ratio, 0.001, 1.0, 0.02, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.table.min, c.min);
        EXPECT_DOUBLE_EQ(c.table.max, c.max);
        EXPECT_DOUBLE_EQ(c.table.dflt, c.dflt);
        ASSERT_EQ(c.table.labels.size(), c.labels) << c.last;
        // Without labels the index below would be -1, so number ranges skip this check.
        if (c.labels) {
            EXPECT_EQ(c.table.label(static_cast<int>(c.labels) - 1), c.last);
        }
        // The index just past the last label gives no label. For a number range that index is 0,
        // which shows that its list is empty.
        EXPECT_EQ(c.table.label(static_cast<int>(c.labels)), std::nullopt);
    }
    EXPECT_EQ(TpConfig::Touch::channels.label(0), "None");
    EXPECT_EQ(TpConfig::MeasGlobal::refh.label(3), "2.7v");
    // These are the same numbers that the sleep commands are expected to carry after -l: 1 for
    // light and 2 for deep sleep.
    EXPECT_EQ(TpConfig::Touch::sleep_mode::light, 1);
    EXPECT_EQ(TpConfig::Touch::sleep_mode::deep, 2);
}

}  // namespace
