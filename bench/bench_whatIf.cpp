// Threshold what-if on a generated 1-hour recording of 14 channels at 100 samples/s (about 5 million
// value records, made in a temporary folder and removed at the end): a 100-step ratio sweep of one
// channel and of all 14 in one pass each, with the peak resident memory. Goals: one channel under
// 2 s, all 14 under 10 s. SENVIK_BENCH_WHATIF_SECONDS sets another recorded length.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "senvik/core/tuning/thresholdSweep.h"
#include "support/benchSupport.h"

namespace {

namespace fs = std::filesystem;

// Value records of 14 channels every 10 ms with noise, a touch of each channel every 20 s (some
// of them weak), a noise burst now and then, and the chip's trigger records at ratio 0.02.
const benchsupport::GeneratedRecording& recording()
{
    static const benchsupport::GeneratedRecording recording(
        "senvik_bench_whatif", [](const benchsupport::GeneratedRecording::Sink& sink) {
            const char* env = std::getenv("SENVIK_BENCH_WHATIF_SECONDS");
            const long seconds = env ? std::strtol(env, nullptr, 10) : 3600;
            std::uint64_t records = 0;
            std::string block;
            block.reserve(benchsupport::GeneratedRecording::block_size);
            block += "cf,0,-1,debounce_cnt,int,0\r\ncf,0,-1,noise_thr,int,3\r\n";
            std::uint64_t rng = 0x9E3779B97F4A7C15ull;
            bool touched[15] = {};
            const long ticks = seconds * 100;
            for (long tick = 0; tick < ticks; ++tick) {
                const long t = tick * 10;
                for (int ch = 1; ch <= 14; ++ch) {
                    rng = rng * 6364136223846793005ull + 1442695040888963407ull;
                    const double noise = static_cast<double>(rng >> 40) / static_cast<double>(1ull << 24) * 40.0 - 20.0;
                    const double base = 30000.0 + 977.0 * ch;
                    const long phase = (tick + ch * 97) % 2000;  // a touch of 0.6 s every 20 s
                    const double size = (tick / 2000) % 5 == 4 ? 0.021 : 0.06;  // every fifth one weak
                    const bool burst = (tick + ch * 31) % 30011 < 8;
                    const double smooth =
                        base + noise + (phase < 60 ? size * base : 0.0) + (burst ? 0.012 * base : 0.0);
                    const bool over = (smooth - base) / base >= 0.02;
                    if (over != touched[ch]) {
                        touched[ch] = over;
                        fmt::format_to(std::back_inserter(block), "tg,{},{},{},{},1,1,0\r\n", t, ch,
                                       std::lround(smooth), over ? "1,0" : "0,1");
                    }
                    fmt::format_to(std::back_inserter(block), "vl,{},{},{},{},{}\r\n", t, ch,
                                   std::lround(smooth + noise / 2), std::lround(smooth), std::lround(base));
                    ++records;
                }
                if (block.size() > benchsupport::GeneratedRecording::block_size - 4096) sink(block);
            }
            sink(block);
            return records;
        });
    return recording;
}

void BM_WhatIfSweep(benchmark::State& state)
{
    const benchsupport::GeneratedRecording& rec = recording();
    const int channels = static_cast<int>(state.range(0));
    const auto steps = ThresholdSweep::ratio_steps(0.005, 0.300, 100, JudgementSettings::chip_defaults());
    double touches = 0;
    for (auto _ : state) {
        ThresholdSweep::Options o;
        for (int ch = 1; ch <= channels; ++ch) o.candidates[static_cast<std::size_t>(ch)] = steps;
        o.trace_channel = 1;
        ThresholdSweep sweep(o);
        const auto outcome = sweep.run(rec.path());
        if (!outcome.ok) {
            state.SkipWithError("recording refused");
            return;
        }
        touches = sweep.results().front().reference_touches;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rec.records()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.bytes()));
    state.counters["candidates"] = static_cast<double>(steps.size() * static_cast<std::size_t>(channels));
    state.counters["ch1_touches"] = touches;
    state.counters["records"] = static_cast<double>(rec.records());
    state.counters["peak_rss_MB"] = benchsupport::status_mb("VmHWM:");
}
BENCHMARK(BM_WhatIfSweep)->Arg(1)->Arg(14)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
