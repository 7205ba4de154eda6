#pragma once

// Synthetic station results for the line's tests and benchmarks: a board of 14 channels with
// baseline, noise, SNR and signal drawn around typical values and judged against fixed limits, as
// a station would. `noise_drift` adds to every channel's noise in `drift_channel` (a worn fixture:
// pass a growing value board by board). Header-only.

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "senvik/core/station/stationResult.h"

namespace testsupport {

struct SyntheticLimits {
    double baseline_min = 1000, baseline_max = 2000, noise_pp_max = 30, snr_min = 5, signal_min = 40;
};

inline std::string synthetic_time(long long ms) { return StationResult::iso_time(ms); }

inline StationResult synthetic_result(const std::string& station, const std::string& serial, long long start_ms,
                                      std::mt19937& rng, double noise_drift = 0, int drift_channel = 3,
                                      const std::string& plan = "touch-14")
{
    const SyntheticLimits lim;
    std::normal_distribution<double> baseline(1500, 20), noise(12, 2), signal(120, 10);
    StationResult r;
    r.run_id = fmt::format("{}-{}-{}", station, serial, start_ms);
    r.station = station;
    r.serial = serial;
    r.plan_name = plan;
    r.plan_hash = "5e1f0a";
    r.touches = "fixture";
    r.source = "/dev/ttyUSB0";
    r.start = synthetic_time(start_ms);
    r.end = synthetic_time(start_ms + 4200);
    r.duration_s = 4.2;
    for (int ch = 1; ch <= 14; ++ch) {
        const double n = std::max(1.0, noise(rng) + (ch == drift_channel ? noise_drift : 0.0));
        const double s = signal(rng);
        const auto add = [&](const char* name, double v, const char* unit, std::optional<double> lo,
                             std::optional<double> hi) {
            StationMeasurement m;
            m.name = name;
            m.channel = ch;
            m.value = std::round(v * 100) / 100;
            m.unit = unit;
            m.low = lo;
            m.high = hi;
            m.pass = (!lo || *m.value >= *lo) && (!hi || *m.value <= *hi);
            r.measurements.push_back(m);
        };
        add("baseline", baseline(rng), "counts", lim.baseline_min, lim.baseline_max);
        add("noise_pp", n, "counts", std::nullopt, lim.noise_pp_max);
        add("snr", s / n, "ratio", lim.snr_min, std::nullopt);
        add("signal", s, "counts", lim.signal_min, std::nullopt);
    }
    r.outcome = StationOutcome::error;
    r.decide();
    return r;
}

}  // namespace testsupport
