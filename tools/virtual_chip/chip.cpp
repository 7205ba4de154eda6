/*
 * Turns console command lines and a clock supplied by the caller into text lines handed to the
 * emit callback. command() splits a line into words and passes them to one handler, which checks
 * the arguments before it changes the configuration, a channel or the output schedule. tick() ends
 * expired touches and then advances the signals once per elapsed output period, so the values
 * stand still while output is stopped. Both work on the same _cfg and _ch, and next_due() tells
 * the caller when to tick again. Values set for a boot reach _cfg only when boot() runs.
 */
#include "chip.h"

#include "padModel.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Splits at any run of whitespace, so leading, trailing and repeated blanks vanish and a blank
// line gives an empty list.
std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// A whole number in decimal notation, the complete word.
bool to_int(const std::string& s, long& out)
{
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars takes a leading minus but no plus sign or blanks, and reports overflow through
    // ec. Comparing p with e rejects trailing text: "12x" returns false although out already holds
    // 12, so callers must not use out after a failure.
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e;
}

// Lower case and without a 0x prefix: 0x7FFE becomes "7ffe".
std::string hex(unsigned long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

// Parses "-X v -X v ..." into option letters and values; false on any malformed word.
bool option_pairs(const std::vector<std::string>& args, std::vector<std::pair<char, long>>& out)
{
    if (args.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& opt = args[i];
        long v = 0;
        // Position, not the dash, tells an option from its value, so "-o -1" reads as option o
        // with value -1. Pairs read before a bad word stay in the output list; callers drop the
        // list on false.
        if (opt.size() != 2 || opt[0] != '-' || !to_int(args[i + 1], v)) return false;
        // Order and repeats are kept because the handlers give repeated letters their meaning by
        // position.
        out.emplace_back(opt[1], v);
    }
    return true;
}

struct Range {
    long lo, hi;
};

bool in_ranges(const std::vector<long>& v, const std::vector<Range>& r)
{
    // A wrong count fails here, so after a true result the caller may index the values up to the
    // number of ranges.
    if (v.size() != r.size()) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] < r[i].lo || v[i] > r[i].hi) return false;
    return true;
}

}  // namespace

VirtualChip::VirtualChip(bool predictable) : _predictable(predictable) { _reset_signals(); }

// Milliseconds since boot, rounded to the nearest whole number. Every printed time except the
// predictable value records goes through the same subtraction of _boot_ms.
long VirtualChip::_time(double now_ms) const { return std::lround(now_ms - _boot_ms); }

void VirtualChip::_info(double now_ms, const std::string& text)
{
    _say("I (" + std::to_string(_time(now_ms)) + ") " + text);
}

void VirtualChip::_error(double now_ms, const std::string& text)
{
    _say("E (" + std::to_string(_time(now_ms)) + ") " + text);
}

void VirtualChip::_cf(double now_ms, int channel, const std::string& key, const std::string& type,
                      const std::string& value)
{
    // Global settings are reported with channel -1, and an entry with -1 matches every channel.
    // Keys are compared whole, so omitting threshold_ratio still lets threshold_ratio_deepsleep
    // through.
    for (const auto& [omitted, omitted_channel] : _omitted)
        if (key == omitted && (omitted_channel == -1 || omitted_channel == channel)) return;
    _say("cf," + std::to_string(_time(now_ms)) + "," + std::to_string(channel) + "," + key + "," + type + "," + value);
}

void VirtualChip::_cf_int(double now_ms, int channel, const std::string& key, long value)
{
    _cf(now_ms, channel, key, "int", std::to_string(value));
}

void VirtualChip::_report_measure_global(double now_ms)
{
    _cf_int(now_ms, -1, "sleep_cycle", _cfg.sleep_cycle);
    _cf_int(now_ms, -1, "meas_times", _cfg.meas_times);
    _cf_int(now_ms, -1, "refh", _cfg.refh);
    _cf_int(now_ms, -1, "refl", _cfg.refl);
    _cf_int(now_ms, -1, "atten", _cfg.atten);
    _cf_int(now_ms, -1, "pad_conn", _cfg.pad_conn);
    _cf_int(now_ms, -1, "enable_denoise", _cfg.enable_denoise);
    _cf_int(now_ms, -1, "grade", _cfg.grade);
    _cf_int(now_ms, -1, "cap_level", _cfg.cap_level);
}

void VirtualChip::_report_judge_global(double now_ms)
{
    _cf_int(now_ms, -1, "enable_filter", _cfg.enable_filter);
    _cf_int(now_ms, -1, "mode", _cfg.mode);
    _cf_int(now_ms, -1, "debounce_cnt", _cfg.debounce_cnt);
    _cf_int(now_ms, -1, "noise_thr", _cfg.noise_thr);
    _cf_int(now_ms, -1, "jitter_step", _cfg.jitter_step);
    _cf_int(now_ms, -1, "smh_lvl", _cfg.smh_lvl);
    _cf_int(now_ms, -1, "enable_interrupt", _cfg.enable_interrupt);
    _cf(now_ms, -1, "interrupt_mask", "hex", hex(static_cast<unsigned long>(_cfg.interrupt_mask)));
}

void VirtualChip::_report_channel(double now_ms, int ch)
{
    _cf(now_ms, ch, "slope", "uint", std::to_string(_cfg.slope[ch]));
    _cf(now_ms, ch, "opt", "uint", std::to_string(_cfg.opt[ch]));
    char ratio[32];
    // The ratio is stored in thousandths, so the default 20 prints as "0.020".
    std::snprintf(ratio, sizeof ratio, "%.3f", _cfg.threshold_ratio[ch] / 1000.0);
    _cf(now_ms, ch, "threshold_ratio", "float", ratio);
}

void VirtualChip::_report_all(double now_ms)
{
    _cf_int(now_ms, -1, "touch_init", 1);
    // Bits 1 to 14 are set, one for each real channel; bit 0 is clear because slot 0 is not a
    // channel that can be touched or printed in value records.
    _cf(now_ms, -1, "enable_mask", "hex", hex(0x7FFE));
    _report_measure_global(now_ms);
    _report_judge_global(now_ms);
    // Starts at slot 0, so 15 channel reports come out, one more than the number of channels.
    for (int ch = 0; ch < slots; ++ch) _report_channel(now_ms, ch);
}

void VirtualChip::boot(double now_ms)
{
    // Must come first: the boot lines below are stamped relative to it and therefore read 0.
    _boot_ms = now_ms;
    stop_output();
    // Has to precede _reset_signals(), which in physical mode computes the resting values from
    // _cfg. The ignored and omitted keys are kept outside the configuration and so outlast a
    // restart.
    _cfg = _boot_cfg;
    _reset_signals();
    _say("");
    _say("virtual touch chip booting");
    _info(now_ms, "touch: " + std::to_string(channels) + " channels ready");
    _info(now_ms, "console: type help for the command list");
    _report_all(now_ms);
}

// The pointers lead into c, so the list is valid only as long as c lives. The order must be the
// same on every call because _keep_ignored() pairs two lists by index, and the names must equal
// the reported keys for ignore() and omit() to work.
std::vector<std::pair<const char*, int*>> VirtualChip::_scalars(Config& c)
{
    return {{"sleep_cycle", &c.sleep_cycle},   {"meas_times", &c.meas_times},   {"refh", &c.refh},
            {"refl", &c.refl},                 {"atten", &c.atten},             {"pad_conn", &c.pad_conn},
            {"enable_denoise", &c.enable_denoise}, {"grade", &c.grade},        {"cap_level", &c.cap_level},
            {"enable_filter", &c.enable_filter}, {"mode", &c.mode},            {"debounce_cnt", &c.debounce_cnt},
            {"noise_thr", &c.noise_thr},       {"jitter_step", &c.jitter_step}, {"smh_lvl", &c.smh_lvl},
            {"enable_interrupt", &c.enable_interrupt}, {"interrupt_mask", &c.interrupt_mask}};
}

std::vector<std::pair<const char*, std::array<int, VirtualChip::slots>*>> VirtualChip::_per_channel(Config& c)
{
    return {{"slope", &c.slope}, {"opt", &c.opt}, {"threshold_ratio", &c.threshold_ratio}};
}

bool VirtualChip::set_boot_value(const std::string& key, int channel, int value)
{
    // Only the boot copy changes; the running configuration takes the value at the next boot().
    Config& c = _boot_cfg;
    // The channel argument plays no part for a global key. interrupt_mask is passed over here and
    // matches no per-channel name either, so it ends in false.
    for (const auto& [name, field] : _scalars(c))
        if (key == name && key != "interrupt_mask") {
            *field = value;
            return true;
        }
    // Protects the array index below; -1 does not stand for every channel here, unlike in ignore()
    // and omit().
    if (channel < 0 || channel >= slots) return false;
    for (const auto& [name, field] : _per_channel(c))
        if (key == name) {
            (*field)[static_cast<std::size_t>(channel)] = value;
            return true;
        }
    return false;
}

bool VirtualChip::ignore(const std::string& key, int channel)
{
    bool known = false;
    // A global key is accepted only with channel -1, a per-channel key with -1 or a slot from 0 to
    // 14. Looking the key up first keeps misspelt names out of the list, where they would silently
    // match nothing.
    for (const auto& [name, field] : _scalars(_cfg)) known = known || (key == name && channel == -1);
    for (const auto& [name, field] : _per_channel(_cfg)) known = known || (key == name && channel >= -1 && channel < slots);
    if (known) _ignored.emplace_back(key, channel);
    return known;
}

bool VirtualChip::omit(const std::string& key, int channel)
{
    bool known = false;
    for (const auto& [name, field] : _scalars(_cfg)) known = known || (key == name && channel == -1);
    for (const auto& [name, field] : _per_channel(_cfg)) known = known || (key == name && channel >= -1 && channel < slots);
    if (known) _omitted.emplace_back(key, channel);
    return known;
}

// Expects a copy of _cfg taken before the command wrote to it, and must run before the report so
// that the kept value is what gets printed. Restoring a key the command did not touch changes
// nothing.
void VirtualChip::_keep_ignored(Config& before)
{
    for (const auto& [key, channel] : _ignored) {
        const auto now_scalars = _scalars(_cfg);
        const auto old_scalars = _scalars(before);
        // Index i names the same key in both lists, since both come from _scalars().
        for (std::size_t i = 0; i < now_scalars.size(); ++i)
            if (key == now_scalars[i].first) *now_scalars[i].second = *old_scalars[i].second;
        const auto now_channels = _per_channel(_cfg);
        const auto old_channels = _per_channel(before);
        for (std::size_t i = 0; i < now_channels.size(); ++i) {
            if (key != now_channels[i].first) continue;
            for (int ch = 0; ch < slots; ++ch)
                if (channel == -1 || channel == ch)
                    (*now_channels[i].second)[static_cast<std::size_t>(ch)] = (*old_channels[i].second)[static_cast<std::size_t>(ch)];
        }
    }
}

void VirtualChip::command(const std::string& line, double now_ms)
{
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return;
    // A copy, not a reference: the erase below shifts the next word into the front position.
    const std::string name = words.front();
    words.erase(words.begin());
    // Commands without arguments also require an empty word list, so "restart now" is answered as
    // an unknown command instead of rebooting.
    if (name == "tpcfg") {
        _tpcfg(words, now_ms);
    } else if (name == "tpctrl") {
        _tpctrl(words, now_ms);
    } else if (name == "tptouch") {
        _tptouch(words, now_ms);
    } else if (name == "tpsim") {
        _tpsim(words, now_ms);
    } else if (name == "tptable" && words.empty()) {
        _tptable(now_ms);
    } else if (name == "tpstat" && words.empty()) {
        // Calling an empty std::function throws, hence the test; without a callback the text is
        // simply left blank.
        _info(now_ms, "stat: " + (stat_text ? stat_text() : std::string()) + " skipped ticks " +
                          std::to_string(_skipped));
    } else if (name == "restart" && words.empty()) {
        boot(now_ms);
    } else if (name == "help" && words.empty()) {
        _help();
    } else {
        _error(now_ms, "console: unknown command: " + line);
    }
}

void VirtualChip::_help()
{
    _say("commands:");
    _say("  tpcfg -m x9 | -j x8 | -e CH SLOPE OPT | -t CH 1 RATIO   set and report configuration");
    _say("  tpctrl -o PERIOD_MS -c MASK | tpctrl -o -1               start or stop value output");
    _say("  tpctrl -l 1 -c MASK | tpctrl -c MASK -l 2 -l C -l M -l R -l T   light or deep sleep");
    _say("  tpctrl -r 1 -c MASK                                      reset baselines");
    _say("  tptouch CH [MS]                                          touch channel CH for MS ms");
    _say("  tpsim CH NOISE TOUCH                                     steady channel: noise p-p and touch size");
    _say("  tptable                                                  print the value and trigger tables");
    _say("  tpstat                                                   print output statistics");
    _say("  restart                                                  reboot the chip");
}

void VirtualChip::_tpcfg(const std::vector<std::string>& args, double now_ms)
{
    std::vector<std::pair<char, long>> pairs;
    if (!option_pairs(args, pairs) || pairs.empty()) {
        _error(now_ms, "tpcfg: invalid arguments");
        return;
    }
    // The first letter selects the group and all the others must match it. Values then count by
    // position: "-e 3 -e 5 -e 1" sets slope 5 and opt 1 on channel 3.
    const char letter = pairs.front().first;
    std::vector<long> v;
    for (const auto& [l, value] : pairs) {
        if (l != letter) {
            _error(now_ms, "tpcfg: mixed options");
            return;
        }
        v.push_back(value);
    }
    // Taken before any write, as the source from which _keep_ignored() restores.
    Config before = _cfg;
    switch (letter) {
    case 'm':
        // The check covers all nine values before the first assignment, so a refused command
        // changes nothing. The break leads to the shared error line after the switch.
        if (!in_ranges(v, {{0, 255}, {0, 5000}, {0, 3}, {0, 3}, {0, 3}, {0, 1}, {0, 1}, {-1, 3}, {-1, 7}})) break;
        _cfg.sleep_cycle = v[0];
        _cfg.meas_times = v[1];
        _cfg.refh = v[2];
        _cfg.refl = v[3];
        _cfg.atten = v[4];
        _cfg.pad_conn = v[5];
        _cfg.enable_denoise = v[6];
        // -1 (denoise off) leaves the grade and level as they were.
        if (v[7] >= 0) _cfg.grade = v[7];
        if (v[8] >= 0) _cfg.cap_level = v[8];
        _keep_ignored(before);
        _report_measure_global(now_ms);
        return;
    case 'j':
        if (!in_ranges(v, {{0, 1}, {0, 7}, {0, 7}, {0, 3}, {0, 15}, {0, 3}, {0, 1}, {0, 30}})) break;
        _cfg.enable_filter = v[0];
        _cfg.mode = v[1];
        _cfg.debounce_cnt = v[2];
        _cfg.noise_thr = v[3];
        _cfg.jitter_step = v[4];
        _cfg.smh_lvl = v[5];
        _cfg.enable_interrupt = v[6];
        _cfg.interrupt_mask = v[7];
        _keep_ignored(before);
        _report_judge_global(now_ms);
        return;
    case 'e':
        if (!in_ranges(v, {{0, 14}, {0, 7}, {0, 1}})) break;
        _cfg.slope[v[0]] = v[1];
        _cfg.opt[v[0]] = v[2];
        _keep_ignored(before);
        _cf(now_ms, v[0], "slope", "uint", std::to_string(_cfg.slope[v[0]]));
        _cf(now_ms, v[0], "opt", "uint", std::to_string(_cfg.opt[v[0]]));
        return;
    case 't': {
        // The middle value must be 0 or 1 but is not stored; the third is the ratio in
        // thousandths, with 0 refused.
        if (!in_ranges(v, {{0, 14}, {0, 1}, {1, 1000}})) break;
        _cfg.threshold_ratio[v[0]] = v[2];
        _keep_ignored(before);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3f", _cfg.threshold_ratio[v[0]] / 1000.0);
        _cf(now_ms, v[0], "threshold_ratio", "float", ratio);
        return;
    }
    default:
        break;
    }
    _error(now_ms, "tpcfg: invalid arguments");
}

void VirtualChip::_tpctrl(const std::vector<std::string>& args, double now_ms)
{
    std::vector<std::pair<char, long>> pairs;
    if (!option_pairs(args, pairs) || pairs.empty()) {
        _error(now_ms, "tpctrl: invalid arguments");
        return;
    }
    std::vector<long> o, c, l, r;
    for (const auto& [letter, value] : pairs) {
        switch (letter) {
        case 'o': o.push_back(value); break;
        case 'c': c.push_back(value); break;
        case 'l': l.push_back(value); break;
        case 'r': r.push_back(value); break;
        default: _error(now_ms, "tpctrl: invalid arguments"); return;
        }
    }
    // Each test adds 0 or 1, so kinds == 1 below means that exactly one of o, l and r was given,
    // and mixed requests fall through to the error.
    const int kinds = !o.empty() + !l.empty() + !r.empty();
    // Exactly one -c from 0 to 0x1FFFF counts as a mask. Otherwise mask is 0 and mask_ok keeps the
    // branches that need one from running.
    const bool mask_ok = c.size() == 1 && c[0] >= 0 && c[0] <= 0x1FFFF;
    const auto mask = mask_ok ? static_cast<std::uint32_t>(c[0]) : 0u;
    char mask_text[32];
    std::snprintf(mask_text, sizeof mask_text, "0x%x", mask);

    if (kinds == 1 && o.size() == 1 && o[0] == -1 && c.empty()) {
        stop_output();
        _info(now_ms, "tpctrl: output stopped");
    } else if (kinds == 1 && o.size() == 1 && o[0] >= 1 && o[0] <= 60000 && mask_ok) {
        start_output(static_cast<int>(o[0]), mask, now_ms);
        _info(now_ms, "tpctrl: output every " + std::to_string(o[0]) + " ms mask " + mask_text);
    } else if (kinds == 1 && r.size() == 1 && r[0] == 1 && mask_ok) {
        // Moving the baseline onto the smoothed value makes their difference zero at this moment.
        for (int ch = 0; ch < slots; ++ch)
            if (mask & (1u << ch)) _ch[ch].base = _ch[ch].smooth;
        _info(now_ms, std::string("tpctrl: baseline reset mask ") + mask_text);
    } else if (kinds == 1 && l.size() == 1 && l[0] == 1 && mask_ok) {
        // Only the answer is printed; neither the output schedule nor the signals change.
        _info(now_ms, std::string("tpctrl: light sleep armed wake-up mask ") + mask_text);
    } else if (kinds == 1 && l.size() == 5 && l[0] == 2 && mask_ok && in_ranges(std::vector<long>(l.begin() + 1, l.end()), {{0, 65535}, {0, 5000}, {1, 1000}, {0, 10000}})) {
        // Finds the lowest set bit, so mask 0x6 gives channel 1. The search stops at slot 14 if no
        // lower bit is set, which keeps the index inside _ch.
        int wake = 0;
        while (wake < slots - 1 && !(mask & (1u << wake))) ++wake;
        const Channel& ch = _ch[wake];
        const long smooth = std::lround(ch.smooth);
        const long base = std::lround(ch.base);
        // A positive T is used as the threshold itself; with T at 0 it follows from the baseline.
        // A baseline of 30977 and R of 20 give 619.54, reported as 620.
        const long threshold = l[4] > 0 ? l[4] : std::lround(ch.base * l[3] / 1000.0);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3f", l[3] / 1000.0);
        _info(now_ms, std::string("tpctrl: deep sleep armed wake-up mask ") + mask_text);
        _cf(now_ms, wake, "threshold_ratio_deepsleep", "float", ratio);
        _cf_int(now_ms, wake, "threshold_deepsleep", threshold);
        _cf_int(now_ms, wake, "smooth_deepsleep", smooth);
        _cf_int(now_ms, wake, "baseline_deepsleep", base);
        _cf_int(now_ms, wake, "smooth_deepsleep_out", smooth);
        _cf_int(now_ms, wake, "diff_deepsleep_out", smooth - base);
    } else {
        _error(now_ms, "tpctrl: invalid arguments");
    }
}

void VirtualChip::_tptouch(const std::vector<std::string>& args, double now_ms)
{
    long ch = 0, ms = 200;
    // The order matters: the list size is tested before args[0] is read, and each number is parsed
    // before its range is checked. Without a second word ms stays at 200.
    if (args.empty() || args.size() > 2 || !to_int(args[0], ch) || ch < 1 || ch > channels ||
        (args.size() == 2 && (!to_int(args[1], ms) || ms < 1 || ms > 60000))) {
        _error(now_ms, "tptouch: invalid arguments");
        return;
    }
    Channel& c = _ch[ch];
    const bool was_touched = c.touched_until >= 0;
    // A repeated touch moves the end, possibly forward in time, without counting as a new one: 200
    // ms from 1000 ends at 1200, but another 50 ms at 1100 makes it 1150.
    c.touched_until = now_ms + static_cast<double>(ms);
    if (!was_touched) {
        ++c.touches;
        // With noise the chip judges the touch by its threshold ratio (trigger records then come
        // from the readings); the predictable chip reports every touch at once.
        if (_predictable) _trigger(now_ms, static_cast<int>(ch), true);
    }
}

// "tpsim CH NOISE TOUCH": channel CH rests at a steady value with uniform noise of NOISE counts
// peak to peak, and a touch adds TOUCH counts (negative: the count falls), so a test knows the SNR.
void VirtualChip::_tpsim(const std::vector<std::string>& args, double now_ms)
{
    long ch = 0, noise = 0, touch = 0;
    if (args.size() != 3 || !to_int(args[0], ch) || ch < 1 || ch > channels || !to_int(args[1], noise) ||
        noise < 0 || noise > 100000 || !to_int(args[2], touch) || touch < -100000 || touch > 100000) {
        _error(now_ms, "tpsim: invalid arguments");
        return;
    }
    Channel& c = _ch[ch];
    // Read only by the noisy signal branch of _step_signals(); predictable and physical chips
    // never get that far. The current readings do not jump but move to the new level through the
    // smoothing.
    c.tuned = true;
    c.noise_pp = static_cast<double>(noise);
    c.touch_size = static_cast<double>(touch);
    _info(now_ms, "tpsim: channel " + std::to_string(ch) + " noise " + std::to_string(noise) + " touch " +
                      std::to_string(touch));
}

void VirtualChip::_trigger(double now_ms, int ch, bool active)
{
    const Channel& c = _ch[ch];
    // The predictable chip reports a formula value, so channel 3 gives 3500 on touch and 3000 on
    // release; otherwise it is the smoothed count at the judgement.
    const long value = _predictable ? 1000L * ch + (active ? 500 : 0) : std::lround(c.smooth);
    _say("tg," + std::to_string(_time(now_ms)) + "," + std::to_string(ch) + "," + std::to_string(value) + "," +
         (active ? "1,0" : "0,1") + ",1,1,0");
}

void VirtualChip::_tptable(double now_ms)
{
    (void)now_ms;
    // Prints the state left by the last signal step and advances nothing.
    for (int ch = 1; ch <= channels; ++ch) {
        const Channel& c = _ch[ch];
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3f", _cfg.threshold_ratio[ch] / 1000.0);
        _say("tb," + std::to_string(ch) + "," + std::to_string(std::lround(c.raw)) + "," +
             std::to_string(std::lround(c.smooth)) + "," + std::to_string(std::lround(c.base)) + "," + ratio);
    }
    for (int ch = 1; ch <= channels; ++ch) {
        const Channel& c = _ch[ch];
        // The flag shows whether a commanded touch is still running, not the threshold judgement.
        _say("rb," + std::to_string(ch) + "," + (c.touched_until >= 0 ? "1" : "0") + "," + std::to_string(c.touches));
    }
}

void VirtualChip::start_output(int period_ms, std::uint32_t mask, double now_ms)
{
    _period_ms = period_ms;
    _mask = mask;
    // Restarts the predictable ramp and its record times at 0.
    _tick_index = 0;
    // The first tick is due at once, not one period later.
    _next_tick_ms = now_ms;
}

void VirtualChip::stop_output()
{
    // A period of 0 makes output_running() false, which ends both the records and the signal
    // steps; touches still expire in tick().
    _period_ms = 0;
    _mask = 0;
}

void VirtualChip::_reset_signals()
{
    for (int ch = 0; ch < slots; ++ch) {
        Channel& c = _ch[ch];
        // For channel 2 this is 2000 on a predictable chip and 31954 on a noisy one.
        double base = _predictable ? 1000.0 * ch : 30000.0 + 977.0 * ch;
        if (physical() && ch >= 1) {
            PadModel::Setting s{_cfg.meas_times, _cfg.refh, _cfg.refl, _cfg.atten, _cfg.slope[static_cast<std::size_t>(ch)]};
            base = PadModel::figures(ch, s).raw;
        }
        // All three start equal, so the filters begin settled and no false touch arises while they
        // converge. The tpsim settings of a channel are left in place.
        c.raw = c.smooth = c.base = base;
        c.touched_until = -1;
        c.touches = 0;
        c.judged = false;
    }
}

// Advances every channel's signals by one output tick at `tick_ms`.
void VirtualChip::_step_signals(double tick_ms)
{
    for (int ch = 1; ch <= channels; ++ch) {
        Channel& c = _ch[ch];
        const bool touched = c.touched_until >= 0;
        if (_predictable) {
            c.base = 1000.0 * ch;
            // A ramp of 0 to 99 that repeats every 100 ticks: channel 2 at tick 105 while touched
            // gives 2000 + 5 + 500 = 2505.
            c.raw = c.base + static_cast<double>(_tick_index % 100) + (touched ? 500 : 0);
            c.smooth = c.raw;
            continue;
        }
        if (physical()) {
            const PadModel::Setting s{_cfg.meas_times, _cfg.refh, _cfg.refl, _cfg.atten,
                                      _cfg.slope[static_cast<std::size_t>(ch)]};
            const PadModel::Figures f = PadModel::figures(ch, s);
            // A 64-bit linear congruential step that relies on unsigned wraparound. The seed is
            // fixed and the channels draw in turn, so equal runs see equal noise, and an added
            // draw would shift all later values.
            _rng = _rng * 6364136223846793005ull + 1442695040888963407ull;
            // The top 24 bits become a fraction from 0 up to but not including 1, then are centred
            // to -0.5 up to 0.5, so noise_pp is the full peak-to-peak width.
            const double unit = static_cast<double>(_rng >> 40) / static_cast<double>(1ull << 24) - 0.5;
            c.raw = f.raw + unit * f.noise_pp - (touched ? f.signal : 0.0);
            // Each tick closes a quarter of the gap: after a jump of 100 counts smooth has moved
            // 25, then 43.75.
            c.smooth += (c.raw - c.smooth) / 4.0;
            // The baseline follows slow drift but is frozen during a touch; otherwise it would
            // creep towards the touched level and the ratio would fade.
            if (!touched) c.base += (c.smooth - c.base) / 64.0;
            // A touch lowers the count: touched while (baseline - smooth) / baseline reaches the ratio.
            const bool over = c.base > 0 && (c.base - c.smooth) / c.base >= _cfg.threshold_ratio[ch] / 1000.0;
            // A trigger line is printed only when the judgement changes, and it lags behind the
            // touch command because it rests on the smoothed value.
            if (over != c.judged) {
                c.judged = over;
                _trigger(tick_ms, ch, over);
            }
            continue;
        }
        const double steady = 30000.0 + 977.0 * ch;
        // An untuned channel drifts by 40 counts either way over 20 seconds, with a phase that
        // differs between channels.
        const double rest = c.tuned ? steady : steady + 40.0 * std::sin(2 * M_PI * tick_ms / 20000.0 + ch);
        _rng = _rng * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = static_cast<double>(_rng >> 40) / static_cast<double>(1ull << 24) - 0.5;
        const double noise = unit * (c.tuned ? c.noise_pp : 50.0);
        // An untuned touch adds 8 percent. From a settled state smooth covers 43.75 percent of it
        // in two ticks, about 3.5 percent of the rest value, which is above the default ratio of
        // 0.020.
        const double touch = c.tuned ? c.touch_size : 0.08 * rest;
        c.raw = rest + noise + (touched ? touch : 0.0);
        c.smooth += (c.raw - c.smooth) / 4.0;
        if (!touched) c.base += (c.smooth - c.base) / 64.0;
        // Judged as the firmware does: touched while (smooth - baseline) / baseline reaches the ratio.
        const bool over = c.base > 0 && (c.smooth - c.base) / c.base >= _cfg.threshold_ratio[ch] / 1000.0;
        if (over != c.judged) {
            c.judged = over;
            _trigger(tick_ms, ch, over);
        }
    }
}

void VirtualChip::tick(double now_ms, bool room)
{
    for (int ch = 1; ch <= channels; ++ch) {
        Channel& c = _ch[ch];
        // Runs before the output check so that touches end even while output is stopped. Only the
        // predictable chip prints the release here; the others report it once the smoothed value
        // drops back.
        if (c.touched_until >= 0 && now_ms >= c.touched_until) {
            c.touched_until = -1;
            if (_predictable) _trigger(now_ms, ch, false);
        }
    }
    // Also guarantees a period above 0, without which the loop below would not end.
    if (!output_running()) return;
    // A long stall (suspended process) restarts the schedule instead of printing a flood.
    const double period = record_period_ms();
    if (now_ms - _next_tick_ms > 1000.0) {
        // With a period of 100 ms and a lag of 5000 ms this counts 50 ticks; the loop then runs
        // once, at now_ms. A lag of exactly 1000 ms is still caught up tick by tick.
        _skipped += static_cast<std::uint64_t>((now_ms - _next_tick_ms) / period);
        _next_tick_ms = now_ms;
    }
    // Steps by scheduled time, not by call time: with a period of 100 and the next tick at 1000, a
    // call at 1250 handles 1000, 1100 and 1200 and leaves 1300 as the next.
    while (_next_tick_ms <= now_ms) {
        const double t = _next_tick_ms;
        // Runs even without room, so the signals and touch judgements go on while records are
        // dropped.
        _step_signals(t);
        if (room) {
            // The predictable time comes from the tick number, so it reads 0, 100, 200 for a 100
            // ms period however late the calls arrive.
            const std::string time = _predictable ? std::to_string(_tick_index * static_cast<std::uint64_t>(_period_ms))
                                                  : std::to_string(std::lround(t - _boot_ms));
            for (int ch = 1; ch <= channels; ++ch) {
                if (!(_mask & (1u << ch))) continue;
                const Channel& c = _ch[ch];
                if (emit)
                    emit("vl," + time + "," + std::to_string(ch) + "," + std::to_string(std::lround(c.raw)) + "," +
                             std::to_string(std::lround(c.smooth)) + "," + std::to_string(std::lround(c.base)),
                         true);
            }
        } else {
            // Counts one for the whole tick, not one for each channel record.
            ++_skipped;
        }
        ++_tick_index;
        _next_tick_ms += period;
    }
}

double VirtualChip::record_period_ms() const
{
    if (!physical()) return _period_ms;
    // Depends on the running meas_times, so a tpcfg -m command changes the pace from the next
    // tick() call on.
    return std::max(static_cast<double>(_period_ms), _cfg.meas_times * PadModel::scan_us_per_measurement / 1000.0);
}

double VirtualChip::next_due(double now_ms) const
{
    // Negative means nothing is scheduled, which is why overdue events are clamped to 0 below.
    double due = -1;
    for (int ch = 1; ch <= channels; ++ch) {
        const double until = _ch[ch].touched_until;
        // Keeps the nearest end: at 1000, touches that end at 1200 and 1050 give 200 and then 50.
        if (until >= 0 && (due < 0 || until - now_ms < due)) due = std::max(0.0, until - now_ms);
    }
    if (output_running()) {
        const double d = std::max(0.0, _next_tick_ms - now_ms);
        if (due < 0 || d < due) due = d;
    }
    return due;
}
