/*
 * Holds the table of configuration keys and derives the rest from it: value ranges, display text,
 * the list of settable slots and the key list of each command. Slots and command lists refer to
 * keys by their position in the table, so the row order runs through all of them. To build a
 * command, a caller supplies values in command_keys() order; command_text() picks them out by name
 * and passes them to DeviceCommands. The tables are built on first use and stay unchanged
 * afterwards.
 */
#include "senvik/core/protocol/configTable.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "senvik/core/protocol/deviceCommands.h"

namespace ConfigTable {

namespace {

using C = Command;
using K = Control;

const std::vector<std::string_view> kOffOn{"disable", "enable"};

std::vector<std::string_view> numbered_items(int first, int last)
{
    // The items are views, so they must point at text that outlives the vector; string literals
    // do. Both bounds must stay within 0..15. For numbered_items(1, 8) the list has eight items,
    // so value 0 is shown as "1" and value 7 as "8".
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"};
    std::vector<std::string_view> out;
    for (int i = first; i <= last; ++i) out.emplace_back(digits[i]);
    return out;
}

// A key only reported: no command, no control.
Key reported(std::string_view name, bool per_channel)
{
    return Key{name, per_channel, C::none, -1, K::none, {}, {}, 0, 0, 0, {}, {}, ChannelOf::focus, {}};
}

// A read-only text field showing the wake-up channel's slot.
Key sleep_text(std::string_view name, std::string_view widget, std::string_view label)
{
    return Key{name, true, C::none, -1, K::text, widget, label, 0, 0, 0, {}, {}, ChannelOf::sleep, {}};
}

std::vector<Key> make_keys()
{
    // Row order sets the order of keys(), of the mirror's entries and of the slots within each
    // group. For a list key the value is the position in its items, so reordering the items
    // changes what a stored value means.
    std::vector<Key> k;
    // name, per channel, command, argument, control, widget, label, min, max, default, items, bits,
    // channel of the per-channel control, C header name
    k.push_back({"sample_freq", false, C::none, -1, K::number, "spin_samples_freq", "Sampling freq", 1, 50, 50, {}, {},
                 ChannelOf::focus, {}});
    k.push_back(reported("touch_init", false));
    k.push_back(reported("enable_mask", false));
    k.push_back({"sleep_cycle", false, C::measure_global, 0, K::number, "spin_sleep_cycle", "Sleep Cycle", 0, 255, 15,
                 {}, {}, ChannelOf::focus, "SLEEP_CYCLE"});
    k.push_back({"meas_times", false, C::measure_global, 1, K::number, "spin_meas_times", "Measure Times", 0, 5000, 500,
                 {}, {}, ChannelOf::focus, "MEAS_TIMES"});
    k.push_back({"refh", false, C::measure_global, 2, K::list, "comb_refh", "High Volt", 0, 3, 3,
                 {"2.4v", "2.5v", "2.6v", "2.7v"}, {}, ChannelOf::focus, "REFH"});
    k.push_back({"refl", false, C::measure_global, 3, K::list, "comb_refl", "Low Volt", 0, 3, 0,
                 {"0.5v", "0.6v", "0.7v", "0.8v"}, {}, ChannelOf::focus, "REFL"});
    k.push_back({"atten", false, C::measure_global, 4, K::list, "comb_atten", "Volt Atten", 0, 3, 2,
                 {"1.5v", "1.0v", "0.5v", "0v"}, {}, ChannelOf::focus, "ATTEN"});
    k.push_back({"pad_conn", false, C::measure_global, 5, K::list, "comb_pad_conn", "Pad Conn", 0, 1, 1,
                 {"highz", "gnd"}, {}, ChannelOf::focus, "PAD_CONN"});
    k.push_back({"enable_denoise", false, C::measure_global, 6, K::flag, "checkb_enable_denoise", "Denoise", 0, 1, 0,
                 kOffOn, {}, ChannelOf::focus, "ENABLE_DENOISE"});
    // The trailing name is the flag this key depends on; takes() tests the same flag for grade and
    // cap_level.
    k.push_back({"grade", false, C::measure_global, 7, K::list, "comb_grade", "Denoise Grade", 0, 3, 3,
                 {"bit12", "bit10", "bit8", "bit4"}, {}, ChannelOf::focus, "GRADE", "enable_denoise"});
    k.push_back({"cap_level", false, C::measure_global, 8, K::list, "comb_cap_level", "Denoise Cap", 0, 7, 4,
                 {"L0 5pf", "L1 6.4pf", "L2 7.8pf", "L3 9.2pf", "L4 10.6pf", "L5 12.0pf", "L6 13.4pf", "L7 14.8pf"},
                 {}, ChannelOf::focus, "CAP_LEVEL", "enable_denoise"});
    k.push_back(reported("benchmark_reset", true));
    k.push_back(reported("pad_enable", true));
    // Argument numbers serve to sort the keys of one command and need not start at 0: slope and
    // opt have 1 and 2 here but take places 0 and 1 in command_keys().
    k.push_back({"slope", true, C::measure_channel, 1, K::list, "comb_slope", "Charge Slope", 0, 7, 7,
                 {"None", "1", "2", "3", "4", "5", "6", "7"}, {}, ChannelOf::focus, "SLOPE"});
    k.push_back({"opt", true, C::measure_channel, 2, K::list, "comb_opt", "Initial Volt", 0, 1, 0, {"low", "high"}, {},
                 ChannelOf::focus, "OPT"});
    k.push_back({"threshold_ratio", true, C::judge_channel, 2, K::ratio, "spin_threshold_ratio", "Thresh Ratio", 0.001,
                 1.0, 0.02, {}, {}, ChannelOf::focus, "THRESHOLD_RATIO"});
    k.push_back(reported("threshold_value", true));
    k.push_back(reported("timeout_meas", false));
    k.push_back({"enable_filter", false, C::judge_global, 0, K::flag, "checkb_enable_filter", "Filter", 0, 1, 0, kOffOn,
                 {}, ChannelOf::focus, "ENABLE_FILTER"});
    k.push_back({"mode", false, C::judge_global, 1, K::list, "comb_fmode", "Filter Mode", 0, 7, 2,
                 {"IIR_4", "IIR_8", "IIR_16", "IIR_32", "IIR_64", "IIR_128", "IIR_256", "Jitter"}, {}, ChannelOf::focus,
                 "MODE", "enable_filter"});
    k.push_back({"debounce_cnt", false, C::judge_global, 2, K::list, "comb_debounce_cnt", "Debounce Cnt", 0, 7, 1,
                 numbered_items(1, 8), {}, ChannelOf::focus, "DEBOUNCE_CNT", "enable_filter"});
    k.push_back({"noise_thr", false, C::judge_global, 3, K::list, "comb_noise_thr", "Noise Thrsh", 0, 3, 0,
                 {"4/8", "3/8", "2/8", "1"}, {}, ChannelOf::focus, "NOISE_THR", "enable_filter"});
    // The 7 is the position of "Jitter" in the items of mode, so the two rows have to change
    // together.
    k.push_back({"jitter_step", false, C::judge_global, 4, K::list, "comb_jitter_step", "Jitter Step", 0, 15, 4,
                 numbered_items(0, 15), {}, ChannelOf::focus, "JITTER_STEP", "mode", 7});  // "Jitter", filter on or not
    k.push_back({"smh_lvl", false, C::judge_global, 5, K::list, "comb_smh_lvl", "Smooth level", 0, 3, 1,
                 {"off", "IIR_2", "IIR_4", "IIR_8"}, {}, ChannelOf::focus, "SMH_LVL", "enable_filter"});
    k.push_back({"enable_interrupt", false, C::judge_global, 6, K::flag, "checkb_enable_enable_interrupt",
                 "Hardware events", 0, 1, 0, kOffOn, {}, ChannelOf::focus, "ENABLE_INTERRUPT"});
    // Bit 1 active, 2 inactive, 3 scan done, 4 timeout; active and inactive by default (6).
    k.push_back({"interrupt_mask", false, C::judge_global, 7, K::bits, {}, "Hardware events", 0, 30, 6, {},
                 {{"checkb_interrupt_mask_active", 2},
                  {"checkb_interrupt_mask_inactive", 4},
                  {"checkb_interrupt_mask_scandone", 8},
                  {"checkb_interrupt_mask_timeout", 16}},
                 ChannelOf::focus, "INTERRUPT_MASK", "enable_interrupt"});
    for (const char* name : {"pad_fsm_start", "output_meas", "enable_nvs", "write_nvs", "read_nvs", "nvs_magic_number",
                             "enable_console", "enable_zem_now", "enable_buzzer", "buzzer_io", "buzzer_enable_io"})
        k.push_back(reported(name, false));
    for (const char* name : {"in_deepsleep", "threshold_deepsleep", "threshold_ratio_deepsleep"})
        k.push_back(reported(name, true));
    k.push_back(sleep_text("smooth_deepsleep", "linee_value_sleep", "Sleep value"));
    k.push_back(sleep_text("baseline_deepsleep", "linee_sleep_baseline", "Sleep baseline"));
    k.push_back(sleep_text("smooth_deepsleep_out", "linee_value_wakeup", "Warkup value"));
    k.push_back(reported("baseline_deepsleep_out", true));
    k.push_back(sleep_text("diff_deepsleep_out", "linee_value_diff", "Value Diff"));
    return k;
}

std::string trimmed_number(double value)
{
    // Six decimals are written, then trailing zeros and a bare point are removed: 0.0215 goes from
    // "0.021500" to "0.0215", and 2 from "2.000000" to "2". The point stops the zero loop, so the
    // zeros of 100 survive.
    std::string text = fmt::format("{:.6f}", value);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// A list key ignores min and max here and takes its range from its items.
long long Key::lowest() const { return control == Control::list ? 0 : std::llround(min); }

long long Key::highest() const
{
    // The four items of refh give 3. A list without items gives -1, below lowest(), so holds()
    // then refuses every value.
    return control == Control::list ? static_cast<long long>(items.size()) - 1 : std::llround(max);
}

bool Key::holds(double value) const
{
    if (!std::isfinite(value)) return false;
    if (is_ratio()) {
        const double thousandths = value * 1000.0;
        // The small margins absorb binary rounding at the limits and in the product. 0.02 gives 20
        // thousandths and passes; 0.0205 gives 20.5, which is 0.5 away from a whole number, and is
        // refused.
        return value >= min - 1e-12 && value <= max + 1e-12 && std::abs(thousandths - std::round(thousandths)) < 1e-6;
    }
    if (value != std::floor(value)) return false;
    return value >= static_cast<double>(lowest()) && value <= static_cast<double>(highest());
}

std::string Key::range_text() const
{
    if (is_ratio()) return fmt::format("{:.3f}..{:.3f}", min, max);
    // For refh this gives "0..3 (2.4v .. 2.7v)".
    if (control == Control::list && !items.empty())
        return fmt::format("{}..{} ({} .. {})", lowest(), highest(), items.front(), items.back());
    return fmt::format("{}..{}", lowest(), highest());
}

std::string Key::value_text(double value) const
{
    if (is_ratio()) {
        const double thousandths = value * 1000.0;
        // A ratio in whole thousandths is padded to three decimals, 0.02 becoming "0.020". A finer
        // one keeps its extra digits, so 0.0205 is not shown rounded to a neighbour.
        if (std::abs(thousandths - std::round(thousandths)) < 1e-6) return fmt::format("{:.3f}", value);
        return trimmed_number(value);
    }
    // A fraction in a whole-number key is shown as it is; rounding first would display a value
    // that was not given.
    if (value != std::floor(value)) return trimmed_number(value);
    const long long whole = std::llround(value);
    // A position beyond the items falls through to the plain number, so 9 for refh reads "9" and
    // does not index past the end.
    if (control == Control::list && whole >= 0 && whole < static_cast<long long>(items.size()))
        return std::string(items[static_cast<std::size_t>(whole)]);
    if (control == Control::flag && (whole == 0 || whole == 1)) return whole ? "on" : "off";
    return std::to_string(whole);
}

const std::vector<Key>& keys()
{
    // Initialised once, on the first call, and constant from then on, so references and pointers
    // into it stay valid.
    static const std::vector<Key> all = make_keys();
    return all;
}

int index_of(std::string_view name)
{
    const auto& all = keys();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name == name) return static_cast<int>(i);
    return -1;
}

const Key* find(std::string_view name)
{
    const int i = index_of(name);
    return i < 0 ? nullptr : &key(i);
}

const std::vector<Slot>& settable_slots()
{
    // Global slots come first, then the channels in rising order, each with its keys in table
    // order. Values kept one per slot rely on this order, so a new settable key shifts the
    // positions after it.
    static const std::vector<Slot> all = [] {
        std::vector<Slot> out;
        const auto& ks = keys();
        const int n = static_cast<int>(ks.size());
        for (int k = 0; k < n; ++k)
            if (ks[static_cast<std::size_t>(k)].in_profile() && !ks[static_cast<std::size_t>(k)].per_channel)
                out.push_back({k, -1});
        for (int ch = first_channel; ch <= last_channel; ++ch)
            for (int k = 0; k < n; ++k)
                if (ks[static_cast<std::size_t>(k)].in_profile() && ks[static_cast<std::size_t>(k)].per_channel)
                    out.push_back({k, ch});
        return out;
    }();
    return all;
}

int slot_index(std::string_view name, int channel)
{
    const auto& all = settable_slots();
    // The channel must match exactly: a global key is found with -1 only, and a per-channel key
    // only with a channel from first_channel to last_channel.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].channel == channel && all[i].info().name == name) return static_cast<int>(i);
    return -1;
}

std::string slot_name(const Slot& slot)
{
    // Gives "refh" for a global slot and "slope[3]" for channel 3.
    std::string name(slot.info().name);
    if (slot.channel >= 0) name += "[" + std::to_string(slot.channel) + "]";
    return name;
}

std::string slot_label(const Slot& slot)
{
    // Falls back to the key name when the row has no label; slope on channel 3 reads "CH3 Charge
    // Slope".
    const std::string label(slot.info().label.empty() ? slot.info().name : slot.info().label);
    return slot.channel >= 0 ? fmt::format("CH{} {}", slot.channel, label) : label;
}

bool same_value(const Slot& slot, double a, double b)
{
    // Ratios are compared as thousandths and other values as rounded whole numbers, because an
    // exact comparison of doubles would report tiny rounding differences as changes.
    if (slot.info().is_ratio()) return DeviceCommands::ratio_thousandths(a) == DeviceCommands::ratio_thousandths(b);
    return std::llround(a) == std::llround(b);
}

const std::vector<int>& command_keys(Command command)
{
    static const std::vector<std::vector<int>> by_command = [] {
        // The Command value is used directly as the index, so the size must cover each enumerator;
        // another one needs a larger number here. The list for none stays empty.
        std::vector<std::vector<int>> out(5);
        const auto& ks = keys();
        for (std::size_t i = 0; i < ks.size(); ++i)
            if (ks[i].command != Command::none) out[static_cast<std::size_t>(ks[i].command)].push_back(static_cast<int>(i));
        // After sorting, a key's place in its list is also the place of its value in the argument
        // vectors that takes() and command_text() receive.
        for (auto& list : out)
            std::sort(list.begin(), list.end(), [&](int a, int b) { return key(a).argument < key(b).argument; });
        return out;
    }();
    return by_command[static_cast<std::size_t>(command)];
}

namespace {

// The value of argument `name` among `arguments` (in command_keys order).
double argument(Command command, std::string_view name, const std::vector<double>& arguments)
{
    const auto& list = command_keys(command);
    for (std::size_t i = 0; i < list.size() && i < arguments.size(); ++i)
        if (key(list[i]).name == name) return arguments[i];
    // A name that the command lacks, or a vector too short to reach it, gives 0 without any error,
    // so callers must pass a value for every key of the command.
    return 0;
}

int whole(double v) { return static_cast<int>(std::llround(v)); }

}  // namespace

// Tells whether a key's value counts, given the other values of the same command. Only the denoise
// and interrupt flags are considered: keys that the table ties to enable_filter, such as mode,
// still return true with the filter off.
bool takes(Command command, int key_index, const std::vector<double>& arguments)
{
    const std::string_view name = key(key_index).name;
    if (command == Command::measure_global && (name == "grade" || name == "cap_level"))
        return whole(argument(command, "enable_denoise", arguments)) != 0;
    if (command == Command::judge_global && name == "interrupt_mask")
        return whole(argument(command, "enable_interrupt", arguments)) != 0;
    return true;
}

std::string command_text(Command command, int channel, const std::vector<double>& a)
{
    // Looking values up by name keeps the calls below independent of table order; they only have
    // to match the parameter order of DeviceCommands.
    const auto arg = [&](std::string_view name) { return argument(command, name, a); };
    switch (command) {
    case Command::measure_global:
        return DeviceCommands::measure_global(whole(arg("sleep_cycle")), whole(arg("meas_times")), whole(arg("refh")),
                                              whole(arg("refl")), whole(arg("atten")), whole(arg("pad_conn")),
                                              whole(arg("enable_denoise")) != 0, whole(arg("grade")),
                                              whole(arg("cap_level")));
    case Command::judge_global: {
        // The mask is split into flags in the order active, inactive, scan done, timeout. The
        // default 6 is 2 + 4 and sets the first two; 30 sets all four. Bit 0 is not read.
        const int mask = whole(arg("interrupt_mask"));
        const DeviceCommands::InterruptEvents events{(mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0,
                                                     (mask & 16) != 0};
        return DeviceCommands::judge_global(whole(arg("enable_filter")) != 0, whole(arg("mode")),
                                            whole(arg("debounce_cnt")), whole(arg("noise_thr")),
                                            whole(arg("jitter_step")), whole(arg("smh_lvl")),
                                            whole(arg("enable_interrupt")) != 0, events);
    }
    case Command::measure_channel:
        // The channel goes only into the two channel commands; the global ones ignore it.
        return DeviceCommands::measure_channel(channel, whole(arg("slope")), whole(arg("opt")));
    case Command::judge_channel:
        // The ratio is passed on as a double, since whole() would round 0.02 to 0.
        return DeviceCommands::judge_channel(channel, arg("threshold_ratio"));
    case Command::none: break;
    }
    // Reached for Command::none, which gives an empty text.
    return {};
}

const std::vector<SleepParameter>& sleep_parameters()
{
    // The ratio row and the fixed value row name the same checkbox but end in false and true,
    // which makes them alternatives chosen by that box.
    static const std::vector<SleepParameter> all{
        {"spin_sleep_cycle_sleep", 0, 65535, 100, {}, false},
        {"spin_meas_times_sleep", 0, 5000, 500, {}, false},
        {"spin_threshold_ratio_sleep", 0.001, 1.0, 0.02, "checkb_fix_threshold", false},
        {"spin_fix_threshold_value", 0.001, 10000, 150, "checkb_fix_threshold", true},
        {"checkb_fix_threshold", 0, 1, 0, {}, false},
    };
    return all;
}

const std::vector<std::string_view>& channel_items()
{
    // The position equals the channel number: item 0 is "None" and item 3 is "CH3". An item
    // inserted in the middle would break that match.
    static const std::vector<std::string_view> all{"None", "CH1", "CH2",  "CH3",  "CH4",  "CH5",  "CH6", "CH7",
                                                   "CH8",  "CH9", "CH10", "CH11", "CH12", "CH13", "CH14"};
    return all;
}

}  // namespace ConfigTable
