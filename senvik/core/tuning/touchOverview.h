#pragma once

#include <array>
#include <optional>

// State of the channel overview: per channel the current diff (smooth - baseline) as a percentage of
// the touch threshold (threshold ratio x baseline), a peak-hold mark that decays, and the touch state
// from the chip's trigger records. Updated once per pass from the newest reading of each channel.
class TouchOverview {
public:
    static constexpr int channels = 14;
    static constexpr double hold_s = 1.0;        // the peak stays this long ...
    static constexpr double decay_per_s = 100.0; // ... then falls by this many percent points per second
    static constexpr double silent_s = 2.0;      // a channel without readings this long is greyed again

    struct Bar {
        bool reported = false;
        std::optional<double> percent;  // empty when the threshold is 0 or unknown
        double peak = 0;
        double peak_s = 0;
        bool active = false;            // touched, by the chip's trigger records
        double last_s = 0;              // wall clock of the last reading
    };

    // Newest reading of `channel` at wall-clock `now_s`.
    void update(int channel, double smooth, double baseline, double ratio, double now_s);
    // Lets the peaks decay and greys channels that went silent (call once per pass).
    void tick(double now_s);
    void set_active(int channel, bool active);
    void reset();

    const Bar& bar(int channel) const;

private:
    std::array<Bar, channels + 1> bars_{};
};
