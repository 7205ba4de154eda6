#pragma once

#include <string>

// Texts of the commands sent to the chip's touch firmware, one line each without terminator.
// Every builder is a pure function of the values the controls show.
namespace DeviceCommands {

// Bits 1..14: the touch channels of an output channel mask.
constexpr int output_channel_bits = 0x7FFE;

// A threshold ratio (0.001..1.0, three decimals) in thousandths, truncated toward zero. The
// ratio is nudged by a tiny amount first so that 0.029, stored as 0.028999..., still gives 29.
long long ratio_thousandths(double ratio);
// 1 shifted left by a channel-list index: index n gives 2^n, index 0 ("None") gives 1.
// A negative index (a list without a current item) gives 0.
long long single_channel_mask(int index);
// Interrupt mask: bit 1 active, bit 2 inactive, bit 3 scan done, bit 4 timeout; 0 when off.
int interrupt_mask(bool enabled, bool active, bool inactive, bool scan_done, bool timeout);
// Interrupt enable argument: 1 only when interrupts are on and the mask is not 0.
int interrupt_flag(bool enabled, int mask);
// Denoise grade or capacitance-level argument: the index when denoise is on, else -1.
int denoise_arg(bool enabled, int index);
// Output period in ms: 1000 // frequency (a frequency below 1 counts as 1).
int output_period(int sample_freq);

// "tpcfg -e {channel} -e {slope} -e {opt}"
std::string measure_channel(int channel, int slope, int opt);
// "tpcfg -t {channel} -t 1 -t {ratio in thousandths}"
std::string judge_channel(int channel, double threshold_ratio);
// "tpcfg -m ..." nine times; grade and cap level become -1 while denoise is off.
std::string measure_global(int sleep_cycle, int meas_times, int refh, int refl, int atten, int pad_conn,
                           bool denoise, int grade, int cap_level);

struct InterruptEvents {
    bool active = false;
    bool inactive = false;
    bool scan_done = false;
    bool timeout = false;
};
// "tpcfg -j ..." eight times; the last two are the interrupt flag and mask.
std::string judge_global(bool filter, int mode, int debounce_cnt, int noise_thr, int jitter_step, int smh_lvl,
                         bool interrupt, InterruptEvents events);
// "tpctrl -l 1 -c {mask}"
std::string light_sleep(int channel_index);
// "tpctrl -c {mask} -l 2 -l {cycle} -l {times} -l {ratio} -l {fixed or 0}"
std::string deep_sleep(int channel_index, int sleep_cycle, int meas_times, double threshold_ratio,
                       bool fixed_threshold, int fixed_value);
// "tpctrl -r 1 -c {mask}"
std::string reset_baseline(int channel_index);
// "tpctrl -o {period} -c {mask}" when the mask holds a touch channel, else "tpctrl -o -1".
std::string output(int sample_freq, long long mask);
// "restart"
std::string restart();

}  // namespace DeviceCommands
