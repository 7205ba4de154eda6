// Min/max digests of the plot rows while their buffers fill: 14 channels x 3 series in buffers of
// 100,000 samples, 20 new samples per channel per 20 ms pass (a 1 ms chip), digests sized for a
// 1000 px canvas. The bucket size doubles as the buffers fill; each doubling must cost work per
// bucket, not a new scan of every sample, or that pass stalls the window.
// Counters: max_pass_ms (CPU time of the longest pass of the 42 digest updates), max_pass_large_ms
// (the same once the buffers hold more than 10,000 samples), mean_pass_us, passes.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "senvik/ui/plotRow.h"
#include "senvik/ui/ringSeriesData.h"
#include "support/benchSupport.h"

namespace {

// CPU time of this thread: the work of a pass, whatever else the machine runs meanwhile.
double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

void BM_DigestFill(benchmark::State& state)
{
    constexpr std::size_t capacity = 100000;
    constexpr int channels = 14, per_pass = 20, width = 1000;
    for (auto _ : state) {
        std::vector<RingBuffer> time(channels, RingBuffer(capacity));
        std::vector<RingBuffer> values(channels * 3, RingBuffer(capacity));
        std::vector<SeriesDigest> digests(channels * 3);
        double t = 0, max_pass = 0, max_large = 0, total = 0;
        long passes = 0;
        // Until the buffers are full, then a little scrolling.
        while (time[0].appended() < capacity + 20 * per_pass) {
            for (int i = 0; i < per_pass; ++i) {
                t += 1.0;
                for (int ch = 0; ch < channels; ++ch) {
                    time[ch].append(t);
                    for (int s = 0; s < 3; ++s) values[ch * 3 + s].append(std::sin(t * 0.01 + ch + s));
                }
            }
            const double start = thread_cpu_ms();
            for (int ch = 0; ch < channels; ++ch)
                for (int s = 0; s < 3; ++s) {
                    const RingSeries series{&time[ch], &values[ch * 3 + s], nullptr};
                    digests[ch * 3 + s].update(series, PlotCurve::bucket_for(series.size(), width));
                }
            const double ms = thread_cpu_ms() - start;
            benchmark::DoNotOptimize(digests.data());
            max_pass = std::max(max_pass, ms);
            if (time[0].size() > 10000) max_large = std::max(max_large, ms);
            total += ms;
            ++passes;
        }
        state.SetIterationTime(total * 1e-3);
        state.counters["max_pass_ms"] = max_pass;
        state.counters["max_pass_large_ms"] = max_large;
        state.counters["mean_pass_us"] = total * 1e3 / static_cast<double>(passes);
        state.counters["passes"] = static_cast<double>(passes);
        state.SetItemsProcessed(state.items_processed() + passes * channels * 3 * per_pass);
    }
}
BENCHMARK(BM_DigestFill)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
