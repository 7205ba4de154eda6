/*
 * Formats control values into command lines. Small helpers turn ratios, list indices, event flags
 * and frequencies into integers, and the builders put these at fixed argument positions. Nothing
 * is stored or sent here, and plain numbers such as slope or debounce_cnt go out as given, without
 * a range check.
 */
#include "senvik/core/protocol/deviceCommands.h"

#include <cmath>

#include <fmt/format.h>

#include "senvik/core/protocol/configTable.h"

namespace DeviceCommands {

long long ratio_thousandths(double ratio)
{
    // Values come from three-decimal spin boxes: 1e-6 is far below their step and far above the
    // representation error of 1000 * r.
    constexpr double nudge = 1e-6;
    const double scaled = ratio * 1000.0;
    // The nudge points away from zero for either sign, so only representation error is bridged:
    // 0.0295 scales to 29.5 and still gives 29.
    return static_cast<long long>(std::trunc(scaled >= 0 ? scaled + nudge : scaled - nudge));
}

long long single_channel_mask(int index)
{
    // 62 is the highest shift that keeps a signed 64-bit value positive; a negative shift would be
    // undefined.
    if (index < 0 || index > 62) return 0;
    return 1LL << index;
}

int interrupt_mask(bool enabled, bool active, bool inactive, bool scan_done, bool timeout)
{
    if (!enabled) return 0;
    // Active with timeout gives 2 | 16 = 18; bit 0 is never set.
    return (active ? 2 : 0) | (inactive ? 4 : 0) | (scan_done ? 8 : 0) | (timeout ? 16 : 0);
}

int interrupt_flag(bool enabled, int mask) { return enabled && mask != 0 ? 1 : 0; }

int denoise_arg(bool enabled, int index) { return enabled ? index : -1; }

// Integer division drops the remainder, so 60 gives 16; the lower bound also prevents division by
// zero.
int output_period(int sample_freq) { return 1000 / (sample_freq < 1 ? 1 : sample_freq); }

std::string measure_channel(int channel, int slope, int opt)
{
    return fmt::format("tpcfg -e {} -e {} -e {}", channel, slope, opt);
}

std::string judge_channel(int channel, double threshold_ratio)
{
    return fmt::format("tpcfg -t {} -t {} -t {}", channel,
                       ConfigTable::handler_enabled,
                       ratio_thousandths(threshold_ratio));
}

std::string measure_global(int sleep_cycle, int meas_times, int refh, int refl, int atten, int pad_conn,
                           bool denoise, int grade, int cap_level)
{
    // With denoise off the line ends in "-m 0 -m -1 -m -1", whatever grade and cap_level hold.
    return fmt::format("tpcfg -m {} -m {} -m {} -m {} -m {} -m {} -m {} -m {} -m {}", sleep_cycle, meas_times, refh,
                       refl, atten, pad_conn, denoise ? 1 : 0, denoise_arg(denoise, grade),
                       denoise_arg(denoise, cap_level));
}

std::string judge_global(bool filter, int mode, int debounce_cnt, int noise_thr, int jitter_step, int smh_lvl,
                         bool interrupt, InterruptEvents events)
{
    // The mask comes first because the flag depends on it: interrupts on without an event send 0
    // for both.
    const int mask = interrupt_mask(interrupt, events.active, events.inactive, events.scan_done, events.timeout);
    return fmt::format("tpcfg -j {} -j {} -j {} -j {} -j {} -j {} -j {} -j {}", filter ? 1 : 0, mode, debounce_cnt,
                       noise_thr, jitter_step, smh_lvl, interrupt_flag(interrupt, mask), mask);
}

std::string light_sleep(int channel_index)
{
    return fmt::format("tpctrl -l {} -c {}", ConfigTable::light_sleep_mode, single_channel_mask(channel_index));
}

std::string deep_sleep(int channel_index, int sleep_cycle, int meas_times, double threshold_ratio,
                       bool fixed_threshold, int fixed_value)
{
    // The fixed value's position is always filled, with 0 when fixed_threshold is off, so the
    // argument count stays the same.
    return fmt::format("tpctrl -c {} -l {} -l {} -l {} -l {} -l {}", single_channel_mask(channel_index),
                       ConfigTable::deep_sleep_mode, sleep_cycle, meas_times,
                       ratio_thousandths(threshold_ratio), fixed_threshold ? fixed_value : 0);
}

std::string reset_baseline(int channel_index)
{
    return fmt::format("tpctrl -r 1 -c {}", single_channel_mask(channel_index));
}

std::string output(int sample_freq, long long mask)
{
    // Bits outside 1..14 don't count here but are still sent: mask 1 gives "-o -1", mask 9 goes
    // out as 9.
    if ((mask & output_channel_bits) == 0) return "tpctrl -o -1";
    return fmt::format("tpctrl -o {} -c {}", output_period(sample_freq), mask);
}

std::string restart() { return "restart"; }

}  // namespace DeviceCommands
