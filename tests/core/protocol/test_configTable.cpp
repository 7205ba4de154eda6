// The configuration table: one row per key, and what the panel, the profiles and the commands
// read from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "senvik/core/protocol/configTable.h"
#include "senvik/core/protocol/deviceCommands.h"

namespace {

using ConfigTable::Command;

// Fetches a row by name for the checks below, with the name in the failure message when the table
// lacks it.
const ConfigTable::Key& key(const char* name)
{
    const ConfigTable::Key* k = ConfigTable::find(name);
    EXPECT_NE(k, nullptr) << name;
    return *k;
}

TEST(ConfigTable, EveryKeyOnceWithWhatItsControlNeeds)
{
    // insert().second is false when the name is already in the set, which is how a duplicate is
    // found.
    std::set<std::string_view> names, widgets, headers;
    for (const ConfigTable::Key& k : ConfigTable::keys()) {
        EXPECT_TRUE(names.insert(k.name).second) << "twice: " << k.name;
        // Keys without a widget are skipped, as their empty names would count as duplicates of one
        // another.
        if (!k.widget.empty()) {
            EXPECT_TRUE(widgets.insert(k.widget).second) << "widget twice: " << k.widget;
        }
        // Only keys that go into a profile need a C header name and a place among a command's
        // arguments; for the others these may be missing.
        if (k.in_profile()) {
            EXPECT_FALSE(k.header.empty()) << k.name;
            EXPECT_TRUE(headers.insert(k.header).second) << k.name;
            EXPECT_GE(k.argument, 0) << k.name;
            // The default is a value the control holds.
            EXPECT_TRUE(k.holds(k.dflt)) << k.name;
        }
    }
    EXPECT_EQ(ConfigTable::keys().size(), 46u);
    // The lists offer every item, index = value, also where an item lies beyond the command's use
    // ("Jitter" is mode 7).
    EXPECT_EQ(key("mode").highest(), 7);
    EXPECT_EQ(key("slope").lowest(), 0);
    EXPECT_EQ(key("slope").items.front(), "None");
    EXPECT_EQ(ConfigTable::channel_items().size(), 15u);
}

TEST(ConfigTable, WhatAControlCanHold)
{
    struct Case {
        const char* key;
        double value;
        bool holds;
    };
    // Ratios are held in whole thousandths: 0.0296 is 29.6 of them and 0.0005 half of one, so
    // neither fits, while 0.02 is exactly 20. For whole-number keys both the range and a fraction
    // count, so 12.5 is refused although it lies within 0..255.
    const Case cases[] = {
        {"sleep_cycle", 255, true},   {"sleep_cycle", 1000, false}, {"sleep_cycle", -1, false},
        {"sleep_cycle", 12.5, false}, {"refh", 3, true},            {"refh", 4, false},
        {"opt", 2, false},            {"enable_denoise", 1, true},  {"enable_denoise", 2, false},
        {"threshold_ratio", 0.02, true}, {"threshold_ratio", 0.0296, false}, {"threshold_ratio", 0.0005, false},
        {"threshold_ratio", 1.5, false}, {"interrupt_mask", 30, true},       {"interrupt_mask", 31, false},
    };
    for (const Case& c : cases) EXPECT_EQ(key(c.key).holds(c.value), c.holds) << c.key << " " << c.value;
    EXPECT_EQ(key("sleep_cycle").range_text(), "0..255");
    EXPECT_EQ(key("refh").range_text(), "0..3 (2.4v .. 2.7v)");
    EXPECT_EQ(key("refh").value_text(3), "2.7v");
    EXPECT_EQ(key("refh").value_text(7), "7") << "an index without an item as the number it is";
    EXPECT_EQ(key("threshold_ratio").value_text(0.0296), "0.0296") << "not rounded into a value it is not";
    EXPECT_EQ(key("threshold_ratio").value_text(0.02), "0.020");
}

// The commands built from the table are the ones the command set defines, argument by argument.
TEST(ConfigTable, CommandsFromTheTable)
{
    // command_keys lists table indices in the order of the command's arguments, so args[i] is the
    // value for the i-th key. The tests below change single arguments by that position.
    const auto defaults = [](Command c) {
        std::vector<double> args;
        for (const int k : ConfigTable::command_keys(c)) args.push_back(ConfigTable::key(k).dflt);
        return args;
    };
    // Chip-wide commands are given channel -1. The defaults have denoise off (the seventh argument
    // is 0), so grade and cap level go out as -1 whatever their values are.
    EXPECT_EQ(ConfigTable::command_text(Command::measure_global, -1, defaults(Command::measure_global)),
              "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1");
    EXPECT_EQ(ConfigTable::command_text(Command::judge_global, -1, defaults(Command::judge_global)),
              "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0");
    // A channel command puts the channel first, then its values: channel 3, slope 7, opt 0.
    EXPECT_EQ(ConfigTable::command_text(Command::measure_channel, 3, defaults(Command::measure_channel)),
              "tpcfg -e 3 -e 7 -e 0");
    // The ratio is passed as 0.029 but sent as the whole number 29, in thousandths.
    EXPECT_EQ(ConfigTable::command_text(Command::judge_channel, 3, {0.029}), "tpcfg -t 3 -t 1 -t 29");

    // Denoise on: grade and cap level go as they are; interrupts on: the mask goes.
    std::vector<double> m = defaults(Command::measure_global);
    // Index 6 is enable_denoise; switching it on changes the last two arguments from -1 to the
    // defaults 3 and 4.
    m[6] = 1;
    EXPECT_EQ(ConfigTable::command_text(Command::measure_global, -1, m), "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 3 -m 4");
    std::vector<double> j = defaults(Command::judge_global);
    // Index 6 is enable_interrupt here; the last argument then goes from 0 to the default mask 6.
    j[6] = 1;
    EXPECT_EQ(ConfigTable::command_text(Command::judge_global, -1, j), "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 6");

    // What the chip takes from a command depends on its other arguments.
    const int grade = ConfigTable::index_of("grade");
    const int mask = ConfigTable::index_of("interrupt_mask");
    // The same switches decide what takes() answers: with denoise off the chip does not take
    // grade, with m it does, and likewise for the mask with j.
    EXPECT_FALSE(ConfigTable::takes(Command::measure_global, grade, defaults(Command::measure_global)));
    EXPECT_TRUE(ConfigTable::takes(Command::measure_global, grade, m));
    EXPECT_FALSE(ConfigTable::takes(Command::judge_global, mask, defaults(Command::judge_global)));
    EXPECT_TRUE(ConfigTable::takes(Command::judge_global, mask, j));
}

TEST(ConfigTable, SettableSlotsAreTheGlobalsThenChannelByChannel)
{
    const auto& slots = ConfigTable::settable_slots();
    // 17 chip-wide slots, then slope, opt and threshold_ratio for each of the channels 1 to 14, 59
    // in all. ASSERT guards the fixed indices used below.
    ASSERT_EQ(slots.size(), 17u + 3u * 14u);
    EXPECT_EQ(ConfigTable::slot_name(slots.front()), "sleep_cycle");
    EXPECT_EQ(ConfigTable::slot_name(slots[16]), "interrupt_mask");
    EXPECT_EQ(ConfigTable::slot_name(slots[17]), "slope[1]");
    EXPECT_EQ(ConfigTable::slot_name(slots.back()), "threshold_ratio[14]");
    // Channel 3 has two full channels of three slots before it, and opt comes second within a
    // channel: 17 + 6 + 1 = 24.
    EXPECT_EQ(ConfigTable::slot_index("opt", 3), 17 + 3 * 2 + 1);
    // A per-channel key without a channel names no slot, so the answer is -1 and callers must
    // check it before indexing.
    EXPECT_EQ(ConfigTable::slot_index("opt", -1), -1);
    EXPECT_EQ(ConfigTable::slot_label(slots[17]), "CH1 Charge Slope");
    // 0.0291 is 29.1 thousandths, which the chip cuts to 29, the same as 0.029.
    EXPECT_TRUE(ConfigTable::same_value(slots.back(), 0.0291, 0.029)) << "the chip takes whole thousandths";
}

}  // namespace
