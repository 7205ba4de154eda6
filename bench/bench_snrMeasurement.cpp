// Feeding the SNR measurement: cost per sample in the noise phase and in the touch phase (with
// touches found from raw values and from trigger records). Goal: at most 50 ns per sample.
#include <cmath>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "senvik/core/tuning/snrMeasurement.h"

namespace {

// Uniform noise of 26 counts peak to peak around 5925 from a small LCG.
struct Noise {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return 5912.0 + static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) * 26.0;
    }
};

void BM_FeedNoise(benchmark::State& state)
{
    SnrMeasurement::Settings s;
    s.noise_samples = 1 << 30;  // stays in the noise phase
    SnrMeasurement m(s);
    m.start_noise();
    Noise noise;
    double t = 0;
    for (auto _ : state) {
        t += 20;
        for (int ch = 1; ch <= 14; ++ch) m.feed(ch, t, noise.next(), 5925, 5925);
    }
    benchmark::DoNotOptimize(m.result(1));
    state.SetItemsProcessed(state.iterations() * 14);
}
BENCHMARK(BM_FeedNoise);

void BM_FeedTouches(benchmark::State& state)
{
    SnrMeasurement::Settings s;
    s.noise_samples = 500;
    SnrMeasurement m(s);
    m.start_noise();
    Noise noise;
    double t = 0;
    for (int i = 0; i < 500; ++i, t += 20)
        for (int ch = 1; ch <= 14; ++ch) m.feed(ch, t, noise.next(), 5925, 5925);
    m.start_touches();
    std::uint64_t tick = 0;
    for (auto _ : state) {
        t += 20;
        // Every channel is touched for 40 of every 100 samples; odd channels also get trigger records.
        const std::uint64_t phase = tick++ % 100;
        const bool touched = phase >= 30 && phase < 70;
        for (int ch = 1; ch <= 14; ++ch) {
            if (ch % 2 && phase == 30) m.trigger(ch, t, true);
            m.feed(ch, t, noise.next() + (touched ? 400 : 0), 5925, 5925);
            if (ch % 2 && phase == 69) m.trigger(ch, t, false);
        }
        if (m.touches(1).size() > 1000) {  // keep the touch lists short over long runs
            state.PauseTiming();
            m.clear_touches();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(m.result(1));
    state.SetItemsProcessed(state.iterations() * 14);
}
BENCHMARK(BM_FeedTouches);

}  // namespace

BENCHMARK_MAIN();
