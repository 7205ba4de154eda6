/*
 * Keeps one bar per channel: readings set its level and lift the peak mark, while tick() lowers
 * the mark and clears bars that fell silent. Both need the same clock, because tick() subtracts
 * the times update() stored.
 */
#include "senvik/core/tuning/touchOverview.h"

#include <algorithm>
#include <cmath>

namespace {
bool is_overview_channel(int channel) { return channel >= 1 && channel <= TouchOverview::channels; }
}  // namespace

void TouchOverview::update(int channel, double smooth, double baseline, double ratio, double now_s)
{
    if (!is_overview_channel(channel)) return;
    Bar& b = bars_[static_cast<std::size_t>(channel)];
    b.reported = true;
    b.last_s = now_s;
    const double threshold = ratio * baseline;
    // TuneModel passes 0 for a ratio it does not know, which lands here; the bar still counts as
    // reported.
    if (!std::isfinite(smooth) || !std::isfinite(threshold) || threshold == 0.0) {
        b.percent.reset();
        return;
    }
    b.percent = 100.0 * (smooth - baseline) / threshold;
    if (*b.percent >= b.peak) {
        b.peak = *b.percent;
        b.peak_s = now_s;
    }
}

void TouchOverview::tick(double now_s)
{
    for (Bar& b : bars_) {
        if (b.reported && now_s - b.last_s > silent_s) {
            b.reported = false;
            b.percent.reset();
            b.peak = 0;
        }
        const double idle = now_s - b.peak_s - hold_s;
        if (idle <= 0) continue;
        const double floor = b.percent.value_or(0.0);
        b.peak = std::max(floor, b.peak - decay_per_s * idle);
        // Peak 150 set at 10.0 s: a tick at 11.25 s gives 125, one at 11.5 s gives 100, however
        // often ticks come.
        b.peak_s = now_s - hold_s;  // decay from here on at the same rate
    }
}

void TouchOverview::set_active(int channel, bool active)
{
    if (is_overview_channel(channel)) bars_[static_cast<std::size_t>(channel)].active = active;
}

void TouchOverview::reset() { bars_ = {}; }

const TouchOverview::Bar& TouchOverview::bar(int channel) const
{
    static const Bar none;
    return is_overview_channel(channel) ? bars_[static_cast<std::size_t>(channel)] : none;
}
