#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/constants.h"

// The chip's configuration, one row per key: every key the chip reports, once, with what the
// window, the profiles and the C header need of it. The control panel takes its ranges, items,
// defaults, the command each control sends and the values it shows from here; the profile file,
// its compare, its apply and the C header take their keys, ranges and names from here too. Adding
// a key is adding a row.
//
// A key is set by at most one command, at one argument position. The four configuration
// commands carry several keys each: "tpcfg -m" the nine global measure settings, "tpcfg -j" the
// eight global judge settings, "tpcfg -e" a channel's slope and opt, "tpcfg -t" a channel's
// threshold ratio. Keys without a command are only reported (the deep-sleep values, the
// firmware's own switches).
namespace ConfigTable {

// The command that sets a key.
enum class Command { none, measure_global, judge_global, measure_channel, judge_channel };

// How the window shows a key: a spin box (a whole number in min..max), a list (a combo box whose
// item i is value i), a check box (0 or 1), a ratio spin box (three decimals, sent in thousandths),
// a bit set shown by several check boxes (`bits`), a read-only text field, or nothing.
enum class Control { none, number, list, flag, ratio, bits, text };

// For a per-channel key, the channel whose slot a control shows: the focus channel of the panel
// (comb_ch) or the wake-up channel of the sleep settings (combob_ch_sleep).
enum class ChannelOf { focus, sleep };

struct Bit {
    std::string_view widget;  // object name of the check box
    long long value;          // its bit
};

struct Key {
    std::string_view name;      // as the chip reports it, and its name in profile files
    bool per_channel;           // one slot per channel 0..14
    Command command;            // what sets it; none: only reported
    int argument;               // its position among the command's arguments (from 0); -1: none
    Control control;
    std::string_view widget;    // object name of its control in the form; empty: none
    std::string_view label;     // the label a user reads beside the control
    double min, max, dflt;      // what the control holds, and the window's default
    std::vector<std::string_view> items;  // list items, value = index
    std::vector<Bit> bits;                // the check boxes of a bit set
    ChannelOf channel_of = ChannelOf::focus;
    std::string_view header;    // its name in the C header (SENVIK_TP_[CHn_]<header>); empty: none
    // The control is enabled only while the control of this key is on (a flag), or shows
    // `enabled_at` (a list); empty: always enabled.
    std::string_view enabled_by = {};
    int enabled_at = -1;  // -1: while it is on

    // Kept in profiles and C headers: the keys a command sets, as nothing else has side effects.
    bool in_profile() const { return command != Command::none; }
    // A threshold ratio: a real number that the chip takes in whole thousandths.
    bool is_ratio() const { return control == Control::ratio; }
    // The whole numbers a list or a number control can hold (a list: 0 up to its last item).
    long long lowest() const;
    long long highest() const;
    // Whether the control can show `value` as it is: within its range (a ratio in whole
    // thousandths too), a whole number where a whole number is shown.
    bool holds(double value) const;
    // "0..255", "0..3 (2.4v .. 2.7v)", "0.001..1.000": what the control takes, for messages.
    std::string range_text() const;
    // The value as a user reads it: a list value by its item ("2.7v"), a flag "on"/"off", a ratio
    // with three decimals (more when it has more), a number as it is.
    std::string value_text(double value) const;
};

// The keys in the order the chip reports them (that order is kept by the mirror and the report).
const std::vector<Key>& keys();
// The key named `name`, or nullptr.
const Key* find(std::string_view name);
int index_of(std::string_view name);  // -1 when unknown
inline const Key& key(int index) { return keys()[static_cast<std::size_t>(index)]; }

// What a chip may report for a whole-number key, and so what a profile file keeps: a firmware's
// int or uint, whatever the window's control can hold.
inline constexpr long long reported_min = -2147483648LL;
inline constexpr long long reported_max = 4294967295LL;
// A threshold ratio in a file or a report: 0 up to this (a ratio of 1.0 is the whole baseline).
inline constexpr double reported_ratio_max = 1000.0;

// A key of a profile: a global key, or a per-channel key of one touch channel.
struct Slot {
    int key;      // index into keys()
    int channel;  // -1 for a global key
    bool operator==(const Slot&) const = default;
    const Key& info() const { return ConfigTable::key(key); }
};
inline constexpr int first_channel = 1;
inline constexpr int last_channel = Constants::plot_max_channels;

// Every slot a command sets, in a fixed order: the global keys in table order, then channel by
// channel the per-channel keys in table order. Profiles, their compare and the C header use it.
const std::vector<Slot>& settable_slots();
// Position of (name, channel) in settable_slots(); -1 when there is none.
int slot_index(std::string_view name, int channel);
// "refh", "slope[3]"
std::string slot_name(const Slot& slot);
// "High Volt", "CH3 Charge Slope"
std::string slot_label(const Slot& slot);
// Two values of a slot are the same as the chip takes them (ratios in whole thousandths).
bool same_value(const Slot& slot, double a, double b);

// The command of `command` for `channel` (-1 for a global one) built from one value per argument
// key (`value(key index)`, in the table's units). Grade and cap level go as -1 while denoise is
// off, and the interrupt mask as 0 while interrupts are off, as the firmware takes them.
std::string command_text(Command command, int channel, const std::vector<double>& arguments);
// The keys a command carries, in argument order (indices into keys()).
const std::vector<int>& command_keys(Command command);
// Whether the chip takes key `key` from its command when the command's other arguments are
// `arguments`: grade and cap level are kept by the chip while denoise is off, and the interrupt
// mask goes as 0 while interrupts are off, so neither can be set then.
bool takes(Command command, int key, const std::vector<double>& arguments);

// The parameters of the deep-sleep command: not part of the chip's configuration reports, but
// bounded and defaulted the same way.
struct SleepParameter {
    std::string_view widget;
    double min, max, dflt;
    std::string_view enabled_by;  // the check box that enables (or, `enabled_when_on` false, disables) it
    bool enabled_when_on;
};
const std::vector<SleepParameter>& sleep_parameters();
// The channel lists (comb_ch, combob_ch_sleep): "None", "CH1" .. "CH14"; CH1 by default.
const std::vector<std::string_view>& channel_items();
inline constexpr int default_channel = 1;
inline constexpr int light_sleep_mode = 1;
inline constexpr int deep_sleep_mode = 2;
inline constexpr int handler_enabled = 1;  // the handler argument of "tpcfg -t"

}  // namespace ConfigTable
