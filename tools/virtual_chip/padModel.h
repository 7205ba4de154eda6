#pragma once

// The physical model of the virtual chip's touch pads (with --physical): what a configuration
// does to each channel's raw count, noise, touch signal and the time a scan takes, so that the
// best configuration for a goal is known by construction. Header-only and free of the chip's
// I/O, so tests can predict what the chip will show.
//
// Per channel: the pad's capacitance C (pF), the capacitance a finger adds dC (pF) and the random
// noise n (counts peak to peak at the default configuration). Of the configuration: the measure
// count N (meas_times), the voltage range V = refh - atten - refl (volts, as the items read) and
// the channel's charge slope s (1..7; 0 leaves the pad unmeasured).
//
//   raw        = 600 * N / C * 7 / s                     proportional to N, falls with C
//   signal     = raw * dCe / (C + dCe), dCe = dC * V0 / V  the count falls on a touch; more as V narrows
//   random pp  = n * sqrt(N / 500) * 7 / s * g(V) / g(V0), g(V) = 1 + (Vn / V)^2
//                                                        relative noise falls with sqrt(N); grows as V narrows
//   noise pp   = sqrt(random^2 + 4^2)                    plus a fixed readout noise of 4 counts
//   scan time  = N * 10 us                               proportional to N
//
// V0 = 1.7 V is the default range (2.7v - 0.5v - 0.5v) and Vn = 1.0 V. The SNR (signal / noise
// peak to peak) grows about as sqrt(N) and, in V, peaks near V = Vn: the narrower range buys
// signal until its noise takes over.

#include <algorithm>
#include <array>
#include <cmath>

namespace PadModel {

inline constexpr int channels = 14;
inline constexpr double default_range_v = 1.7;
inline constexpr double noise_knee_v = 1.0;
inline constexpr double readout_noise_pp = 4.0;
inline constexpr double scan_us_per_measurement = 10.0;

struct Pad {
    double cap_pf;    // pad capacitance
    double touch_pf;  // what a finger adds
    double noise_pp;  // random noise at the default configuration, counts peak to peak
};

// The pads of channels 1..14 (index 0 unused): larger pads further out, a noisier channel 9
// (a long trace), channel 14 the weakest touch.
inline const std::array<Pad, channels + 1>& pads()
{
    static const std::array<Pad, channels + 1> all = [] {
        std::array<Pad, channels + 1> p{};
        for (int ch = 1; ch <= channels; ++ch)
            p[static_cast<std::size_t>(ch)] = Pad{8.0 + 0.5 * ch, 0.6 - 0.02 * ch, 30.0 + 2.0 * ch};
        p[9].noise_pp = 70.0;
        p[14].touch_pf = 0.25;
        return p;
    }();
    return all;
}

// The configuration values the model reads, as the chip takes them (list indices for the volts).
struct Setting {
    int meas_times = 500;
    int refh = 3, refl = 0, atten = 2;
    int slope = 7;
};

inline double refh_v(int i) { return 2.4 + 0.1 * std::clamp(i, 0, 3); }
inline double refl_v(int i) { return 0.5 + 0.1 * std::clamp(i, 0, 3); }
inline double atten_v(int i) { return 1.5 - 0.5 * std::clamp(i, 0, 3); }
// The charge and discharge range; never below 0.05 V.
inline double range_v(const Setting& s) { return std::max(0.05, refh_v(s.refh) - atten_v(s.atten) - refl_v(s.refl)); }

struct Figures {
    double raw = 0;       // untouched count
    double signal = 0;    // how far a touch moves it (it falls)
    double noise_pp = 0;  // peak to peak
    double scan_ms = 0;
    double snr() const { return noise_pp > 0 ? signal / noise_pp : 0; }
};

inline double range_noise(double v) { return 1.0 + (noise_knee_v / v) * (noise_knee_v / v); }

inline Figures figures(const Pad& pad, const Setting& s)
{
    Figures f;
    f.scan_ms = s.meas_times * scan_us_per_measurement / 1000.0;
    if (s.slope <= 0 || s.meas_times <= 0) return f;
    const double gain = 7.0 / s.slope;
    const double v = range_v(s);
    f.raw = 600.0 * s.meas_times / pad.cap_pf * gain;
    const double dce = pad.touch_pf * default_range_v / v;
    f.signal = f.raw * dce / (pad.cap_pf + dce);
    const double random = pad.noise_pp * std::sqrt(s.meas_times / 500.0) * gain * range_noise(v) /
                          range_noise(default_range_v);
    f.noise_pp = std::sqrt(random * random + readout_noise_pp * readout_noise_pp);
    return f;
}

inline Figures figures(int channel, const Setting& s) { return figures(pads()[static_cast<std::size_t>(channel)], s); }

}  // namespace PadModel
