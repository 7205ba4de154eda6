/*
 * Hands new samples from a worker's ring buffers to a sink, by comparing the raw buffer's running
 * append count with the one remembered for that channel from the previous call.
 */
#include "senvik/core/pipeline/freshSamples.h"

#include <algorithm>

#include "senvik/core/pipeline/worker.h"

std::array<std::uint64_t, FreshSamples::channels + 1> FreshSamples::take(const Worker& worker, const Sink& sink)
{
    std::array<std::uint64_t, channels + 1> counts{};
    // Another worker's append counts have no relation to the remembered ones, so the channels
    // start again from zero.
    if (&worker != worker_) {
        seen_.fill(0);
        worker_ = &worker;
    }
    for (int ch = 1; ch <= channels; ++ch) {
        const RingBuffer* raw = worker.values_buffer(ch, 0);
        const RingBuffer* smooth = worker.values_buffer(ch, 1);
        const RingBuffer* base = worker.values_buffer(ch, 2);
        const RingBuffer* time = worker.time_buffer(ch);
        if (!raw || !smooth || !base || !time) continue;
        auto& seen = seen_[static_cast<std::size_t>(ch)];
        if (raw->appended() < seen) seen = 0;  // the buffers were reset
        // Samples older than the buffer's length were overwritten before this call: they are lost.
        const std::uint64_t fresh = std::min<std::uint64_t>(raw->appended() - seen, raw->size());
        seen = raw->appended();
        if (raw->size() == 0 || smooth->size() == 0 || base->size() == 0) continue;
        counts[static_cast<std::size_t>(ch)] = fresh;
        // Index 0 is the newest sample, so counting down delivers the oldest first: with 990 seen,
        // 1000 appended and a full buffer of 4096, indexes 9 to 0 are sent.
        for (std::uint64_t k = fresh; k > 0; --k) {
            const auto i = static_cast<std::size_t>(k - 1);
            sink({ch, (*time)[i], (*raw)[i], (*smooth)[i], (*base)[i]});
        }
    }
    return counts;
}
