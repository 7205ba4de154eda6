// The settings experiment's overhead per point beyond the settle time and the samples themselves,
// for 14 channels, against the virtual chip's pad model (the program named by SENVIK_VIRTUAL_CHIP,
// or senvik-virtual-chip beside the benchmark's folder). Goal: under 0.3 s per point.
//
// By default a 4 x 2 grid (measure count x attenuation) with 100 noise samples at 100 samples/s;
// SENVIK_BENCH_EXPLORE_FULL=1 runs the 4 x 4 x 3 grid with 200 noise samples (about two minutes).
// The time of the samples of a point: its settle records and baseline re-capture at the chip's
// scan time, and the noise samples at the plan's rate (no faster than the chip scans).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "senvik/core/explore/exploreRun.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/processors/Serial.h"
#include "tests/support/virtualChipProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string chip_program()
{
    if (const char* env = std::getenv("SENVIK_VIRTUAL_CHIP")) return env;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "senvik-virtual-chip").string();
}

void BM_ExploreOverheadPerPoint(benchmark::State& state)
{
    ::setenv("SENVIK_VIRTUAL_CHIP", chip_program().c_str(), 0);
    const bool full = std::getenv("SENVIK_BENCH_EXPLORE_FULL") != nullptr;
    const std::string text = full ? R"({"name": "bench", "restart": true,
        "channels": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14],
        "vary": [{"key": "meas_times", "values": [250, 500, 1000, 2000]}, {"key": "refh", "from": 0, "to": 3},
                 {"key": "atten", "values": [0, 1, 3]}], "noise_samples": 200, "samples_per_second": 100})"
                                  : R"({"name": "bench", "restart": true,
        "channels": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14],
        "vary": [{"key": "meas_times", "values": [250, 500, 1000, 2000]}, {"key": "atten", "values": [1, 3]}],
        "noise_samples": 100, "samples_per_second": 100})";
    std::string error;
    const auto plan = Explore::parse_plan(text, error);
    if (!plan) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        testsupport::VirtualChipProcess chip({"--physical"});
        if (!chip.started()) {
            state.SkipWithError("the virtual chip does not start");
            return;
        }
        ChipLink::Options options;
        options.port = chip.path();
        SerialProcess::offer_port(chip.path());
        ChipLink link(options);
        if (!link.open(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        Explore::Results results(*plan);
        const auto t0 = Clock::now();
        const auto clock = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
        std::vector<double> point_s;
        double point_start = 0;
        Explore::Run::Hooks hooks;
        hooks.send = [&](const std::string& c) { link.send(c); };
        hooks.clock = clock;
        hooks.say = [&](const std::string& line) {
            if (line.rfind("Point ", 0) == 0) point_start = clock();
        };
        hooks.point_done = [&](std::size_t) { point_s.push_back(clock() - point_start); };
        Explore::Run run(results, *link.session(), hooks);
        run.start();
        while (!run.finished()) {
            link.poll([&](const FreshSamples::Sample& s) { run.feed_sample(s); }, [&](const Fields& f) { run.feed_record(f); });
            run.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double total = clock();
        link.close();
        if (run.state() != Explore::Run::State::done || results.measured_count() != results.points().size()) {
            state.SkipWithError(("the experiment did not finish: " + run.error()).c_str());
            return;
        }
        // What the samples of each point take at least: settle and re-capture at the scan time
        // (records no faster than 1 ms), the noise samples at the plan's rate or, where a scan takes
        // longer than the rate's period, at the scan time.
        double overhead = 0, worst = 0, samples_total = 0;
        for (std::size_t i = 0; i < results.points().size(); ++i) {
            const Explore::Point& p = results.points()[i];
            const double scan_s = std::max(1.0, p.scan_ms.value_or(1.0)) / 1000.0;
            const int settle = plan->default_settle_samples(p.values, 0.0, 2.0);
            const double samples = (settle + Explore::Run::recapture_samples) * scan_s +
                                   plan->noise_samples * std::max(1.0 / plan->samples_per_second, scan_s);
            const double extra = point_s[i] - samples;
            samples_total += samples;
            overhead += extra;
            worst = std::max(worst, extra);
            if (std::getenv("SENVIK_BENCH_EXPLORE_POINTS")) fmt::print(stderr, "point {}: {:.3f} s, samples {:.3f} s\n", i + 1, point_s[i], samples);
        }
        const double n = static_cast<double>(results.points().size());
        state.counters["points"] = n;
        state.counters["samples_s"] = samples_total;
        state.counters["total_s"] = total;
        state.counters["overhead_per_point_s"] = overhead / n;
        state.counters["worst_overhead_s"] = worst;
        // The whole run beyond its samples (the restart, the applies, the restore at the end), per point.
        state.counters["run_overhead_per_point_s"] = (total - samples_total) / n;
        state.SetIterationTime(total);
        fmt::print(stderr, "{} points, 14 channels: samples {:.2f} s, whole run {:.2f} s, overhead per point {:.3f} s "
                           "(worst {:.3f} s; whole run beyond its samples {:.3f} s per point; goal under 0.3 s)\n",
                   n, samples_total, total, overhead / n, worst, (total - samples_total) / n);
    }
}
BENCHMARK(BM_ExploreOverheadPerPoint)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
