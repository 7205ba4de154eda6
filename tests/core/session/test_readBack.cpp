// Putting values on a chip and reading them back, without a chip: the plan has the fewest
// commands and builds none from a guess; the read-back confirms by the echo, times out when the
// chip stays quiet, and lays an error line to the first command nothing has answered.
#include <gtest/gtest.h>

#include <map>

#include "senvik/core/session/readBack.h"
#include "support/bootedChip.h"

using testsupport::booted_chip;
using testsupport::cf_record;

namespace {

using Values = ReadBackPlan::Values;

void set(Values& values, const std::string& key, int channel, double value)
{
    const int i = ConfigTable::slot_index(key, channel);
    ASSERT_GE(i, 0) << key;
    values[static_cast<std::size_t>(i)] = value;
}

// Every value of a mirror, wanted as it is.
Values as_reported(const ConfigMirror& mirror)
{
    Values v = ReadBackPlan::no_values();
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = ReadBackPlan::reported(mirror, ConfigTable::settable_slots()[i]);
    return v;
}

std::string name_of(int slot) { return ConfigTable::slot_name(ConfigTable::settable_slots()[static_cast<std::size_t>(slot)]); }

}  // namespace

TEST(ReadBackPlanTest, FewestCommandsMergedWithTheChipsValues)
{
    const ConfigMirror chip = booted_chip();
    Values wanted = ReadBackPlan::no_values();
    // Every channel's ratio and three global values, two of one command and one of another; the
    // other arguments of those commands come from what the chip reported.
    for (int ch = 1; ch <= 14; ++ch) set(wanted, "threshold_ratio", ch, 0.030 + ch / 1000.0);
    set(wanted, "meas_times", -1, 800);
    set(wanted, "atten", -1, 1);
    set(wanted, "smh_lvl", -1, 3);

    const auto p = ReadBackPlan::plan(wanted, chip);
    ASSERT_EQ(p.commands.size(), 16U);
    EXPECT_TRUE(p.unsettable.empty());
    EXPECT_EQ(p.commands[0].text, "tpcfg -m 15 -m 800 -m 3 -m 0 -m 1 -m 1 -m 0 -m -1 -m -1");
    EXPECT_EQ(p.commands[0].expect.size(), 2U);
    EXPECT_EQ(p.commands[1].text, "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 3 -j 0 -j 0");
    EXPECT_EQ(p.commands[2].text, "tpcfg -t 1 -t 1 -t 31");
    EXPECT_EQ(p.commands[15].text, "tpcfg -t 14 -t 1 -t 44");

    EXPECT_TRUE(ReadBackPlan::plan(as_reported(chip), chip).empty()) << "nothing differs";

    // A chip of which nothing is known: every value is sent, in two global and 2 x 14 channel commands.
    const auto full = ReadBackPlan::full_plan(as_reported(chip));
    EXPECT_EQ(full.commands.size(), 30U);
    EXPECT_EQ(full.commands[2].text, "tpcfg -e 1 -e 7 -e 0");
}

TEST(ReadBackPlanTest, NoCommandFromAGuessAndNothingTheChipDoesNotTake)
{
    Values wanted = ReadBackPlan::no_values();
    set(wanted, "refh", -1, 1);  // the other eight measure arguments are neither wanted nor known
    set(wanted, "slope", 3, 5);
    set(wanted, "opt", 3, 1);
    const auto p = ReadBackPlan::full_plan(wanted);
    ASSERT_EQ(p.commands.size(), 1U);
    EXPECT_EQ(p.commands[0].text, "tpcfg -e 3 -e 5 -e 1");
    ASSERT_EQ(p.unsettable.size(), 1U);
    EXPECT_EQ(name_of(p.unsettable[0].slot), "refh");

    const ConfigMirror chip = booted_chip();
    Values quiet = as_reported(chip);
    set(quiet, "grade", -1, 2);           // denoise stays off: the chip keeps its grade
    set(quiet, "interrupt_mask", -1, 6);  // interrupts stay off: the mask goes as 0
    EXPECT_TRUE(ReadBackPlan::plan(quiet, chip).commands.empty());
    set(quiet, "enable_denoise", -1, 1);
    const auto on = ReadBackPlan::plan(quiet, chip);
    ASSERT_EQ(on.commands.size(), 1U);
    EXPECT_EQ(on.commands[0].text, "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 2 -m 0");
    EXPECT_EQ(on.commands[0].expect.size(), 2U);

    // A value the chip reports beyond what the window's controls hold is the chip's own: a
    // command that carries it keeps it.
    const ConfigMirror big = booted_chip({{"sleep_cycle", 1000}});
    Values refh = ReadBackPlan::no_values();
    set(refh, "refh", -1, 1);
    const auto keep = ReadBackPlan::plan(refh, big);
    ASSERT_EQ(keep.commands.size(), 1U);
    EXPECT_EQ(keep.commands[0].text, "tpcfg -m 1000 -m 500 -m 1 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1");
}

class ReadBackTest : public ::testing::Test {
protected:
    // Channel 2's ratio and slope, and channel 5's ratio: three commands.
    static ReadBackPlan::Plan three_commands()
    {
        Values wanted = ReadBackPlan::no_values();
        set(wanted, "threshold_ratio", 2, 0.042);
        set(wanted, "slope", 2, 3);
        set(wanted, "threshold_ratio", 5, 0.05);
        return ReadBackPlan::plan(wanted, booted_chip());
    }
    static std::map<std::string, ReadBack::Outcome> outcomes(const ReadBack& rb)
    {
        std::map<std::string, ReadBack::Outcome> out;
        for (const auto& r : rb.results()) out[name_of(r.slot)] = r.outcome;
        return out;
    }
};

TEST_F(ReadBackTest, ConfirmedByTheEchoNotConfirmedAfterAQuietTimeout)
{
    ReadBack rb(three_commands(), 2.0);
    rb.take_record(cf_record(2, "slope", "uint", "3"), 0.0);  // before the start: not an answer
    EXPECT_EQ(rb.start(0.0), (std::vector<std::string>{"tpcfg -e 2 -e 3 -e 0", "tpcfg -t 2 -t 1 -t 42",
                                                       "tpcfg -t 5 -t 1 -t 50"}));
    EXPECT_TRUE(rb.start(0.1).empty()) << "sent once";
    rb.take_record(cf_record(2, "slope", "uint", "3"), 0.1);
    rb.take_record(cf_record(2, "opt", "uint", "0"), 0.1);                   // not a value of the apply
    rb.take_record(cf_record(2, "threshold_ratio", "float", "0.041"), 0.2);  // another value: no confirmation
    rb.take_record(cf_record(5, "threshold_ratio", "float", "0.050"), 1.5);
    rb.tick(3.0);
    EXPECT_FALSE(rb.finished()) << "the timeout counts from the last record";
    rb.tick(3.6);
    ASSERT_TRUE(rb.finished());
    EXPECT_FALSE(rb.all_confirmed());
    EXPECT_EQ(rb.commands_sent(), 3);
    const auto o = outcomes(rb);
    EXPECT_EQ(o.at("slope[2]"), ReadBack::Outcome::confirmed);
    EXPECT_EQ(o.at("threshold_ratio[2]"), ReadBack::Outcome::not_confirmed);
    EXPECT_EQ(o.at("threshold_ratio[5]"), ReadBack::Outcome::confirmed);
    ASSERT_EQ(rb.problems().size(), 1U);
    EXPECT_EQ(rb.problems()[0], "CH2 Thresh Ratio 0.042: not confirmed (the chip reports 0.041)");

    ReadBack all(three_commands(), 2.0);
    all.start(0.0);
    all.take_record(cf_record(5, "threshold_ratio", "float", "0.05"), 0.3);
    all.take_record(cf_record(2, "threshold_ratio", "float", "0.042"), 0.4);
    all.take_record(cf_record(2, "slope", "hex", "0x3"), 0.5);
    EXPECT_TRUE(all.finished()) << "done at the last confirmation, without waiting for the timeout";
    EXPECT_TRUE(all.all_confirmed());
    EXPECT_DOUBLE_EQ(all.finished_at(), 0.5);
}

TEST_F(ReadBackTest, AChipErrorRefusesTheFirstUnansweredCommandAndStops)
{
    ReadBack rb(three_commands());
    rb.take_line("E (5) console: stray before anything was sent", 0.0);
    EXPECT_EQ(rb.start(0.0).size(), 3U);
    rb.take_record(cf_record(2, "slope", "uint", "3"), 0.1);
    rb.take_line("I (20) tpctrl: output stopped", 0.1);
    EXPECT_FALSE(rb.finished());
    rb.take_line("E (21) tpcfg: invalid arguments", 0.15);
    EXPECT_TRUE(rb.finished());
    EXPECT_EQ(rb.refused_command(), "tpcfg -t 2 -t 1 -t 42");
    EXPECT_EQ(rb.chip_error(), "E (21) tpcfg: invalid arguments");
    rb.take_record(cf_record(5, "threshold_ratio", "float", "0.050"), 0.2);  // the apply has stopped
    const auto o = outcomes(rb);
    EXPECT_EQ(o.at("slope[2]"), ReadBack::Outcome::confirmed);
    EXPECT_EQ(o.at("threshold_ratio[2]"), ReadBack::Outcome::refused);
    EXPECT_EQ(o.at("threshold_ratio[5]"), ReadBack::Outcome::stopped);

    // A connection that ends before the answers: what was awaited is lost, and said so.
    ReadBack lost(three_commands());
    lost.start(0.0);
    lost.lose(0.3);
    EXPECT_TRUE(lost.finished());
    EXPECT_EQ(outcomes(lost).at("slope[2]"), ReadBack::Outcome::lost);
    EXPECT_STREQ(ReadBack::outcome_text(ReadBack::Outcome::lost), "the chip went away");
}

TEST(ReadBackChipErrorTest, ErrorLinesAreTold)
{
    EXPECT_TRUE(chip_error_line("error: bad value\r\n"));
    EXPECT_TRUE(chip_error_line("ERROR: bad value"));
    EXPECT_TRUE(chip_error_line("E (123) tpcfg: invalid arguments"));
    EXPECT_FALSE(chip_error_line("I (123) tpcfg: fine"));
    EXPECT_FALSE(chip_error_line("E (12x) odd"));
    EXPECT_FALSE(chip_error_line("cf,1,-1,refh,int,3"));
}
