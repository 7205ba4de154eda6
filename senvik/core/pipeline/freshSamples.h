#pragma once

#include <array>
#include <cstdint>
#include <functional>

class Worker;

// Hands each sample that a Worker's ring buffers received since the last call to a callback,
// oldest first, once: the Tune page and the terminal commands read the same way. A new Worker
// or buffers that were reset start again from their content.
class FreshSamples {
public:
    static constexpr int channels = 14;

    struct Sample {
        int channel = 0;
        double time = 0, raw = 0, smooth = 0, baseline = 0;
    };
    using Sink = std::function<void(const Sample&)>;

    // Calls `sink` for every new sample of channels 1..14, channel by channel. Returns per channel
    // (index = channel) how many samples were new; the caller loads the queue first.
    std::array<std::uint64_t, channels + 1> take(const Worker& worker, const Sink& sink);

private:
    std::array<std::uint64_t, channels + 1> seen_{};
    const Worker* worker_ = nullptr;
};
