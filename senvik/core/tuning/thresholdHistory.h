#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The touch threshold ratio of every channel over the chip's time: a step function that gains a step
// at every reported change, so plots can show where each threshold was in force. Before a channel's
// first report its ratio is a fallback given by the caller (the value in the controls).
class ThresholdHistory {
public:
    static constexpr int slot_count = 15;                  // indexed by channel number 0..14
    static constexpr std::size_t max_steps = 4096;    // per channel; the oldest steps go first

    struct Step {
        double time = 0;   // chip time from which the ratio holds
        double ratio = 0;
    };

    // A reported ratio of `channel` taking effect at `time`. A repeated ratio adds no step; a time
    // before the last step (clocks of different records) is moved up to it.
    void record(int channel, double time, double ratio);
    // From `time` on, no channel's ratio is known (a chip that came back may have rebooted with
    // others) until it is reported again: ratio_at() gives NaN there.
    void forget(double time);
    void clear();

    const std::vector<Step>& steps(int channel) const;
    std::optional<double> latest(int channel) const;
    // The ratio in force at `time` (NaN where it was forgotten); `fallback` before the first step.
    double ratio_at(int channel, double time, double fallback) const;
    // Grows with every added step: lets a view notice a change without comparing histories.
    std::uint64_t revision() const { return revision_; }

private:
    void add(int channel, double time, double ratio);

    std::array<std::vector<Step>, slot_count> steps_{};
    std::uint64_t revision_ = 0;
};
