/*
 * Turns chip times into a view time that continues across chip restarts, by adding an offset that
 * changes only when a channel's chip time goes back. The same pass updates each channel's average
 * step, which sets the shortest pause after a restart and the gap that breaks a curve.
 */
#include "senvik/core/pipeline/runClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

double RunClock::place(int channel, double chip_time, Clock::time_point now)
{
    if (channel < 0 || channel >= slot_count || !std::isfinite(chip_time)) return chip_time + offset_;
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    if (c.seen && chip_time < c.last_chip && c.span == span_) {
        // The chip's clock went back: a new span after everything shown so far.
        double period = c.period;
        for (const Channel& o : channels_) period = std::max(period, o.period);
        const double paused = std::chrono::duration<double>(now - newest_at_).count() * chip_units_per_second;
        const double pause = std::clamp(paused, period, std::max(period, max_pause_s * chip_units_per_second));
        // With the newest view time at 5000, a period of 10 and 0.5 s without readings, chip time
        // 0 gets offset 5500 and is shown at 5500.
        offset_ = newest_view_ + pause - chip_time;
        ++span_;
        if (restarts_.size() == max_restarts) restarts_.erase(restarts_.begin());
        restarts_.push_back({chip_time + offset_, offset_});
        ++restart_count_;
    }
    const double view = chip_time + offset_;
    // The first reading on a new span is skipped, or the pause would count as a sample step.
    if (c.seen && c.span == span_) {
        const double step = view - c.last_view;
        if (step > 0) {
            if (c.period <= 0)
                c.period = step;
            else
                c.period += 0.1 * (std::min(step, 2 * c.period) - c.period);
        }
    }
    c.last_chip = chip_time;
    c.last_view = view;
    c.span = span_;
    c.seen = true;
    if (!any_ || view >= newest_view_) {
        newest_view_ = view;
        any_ = true;
    }
    newest_at_ = now;
    return view;
}

double RunClock::period(int channel) const
{
    if (channel < 0 || channel >= slot_count) return 0;
    return channels_[static_cast<std::size_t>(channel)].period;
}

double RunClock::break_gap(int channel) const
{
    const double p = period(channel);
    return p > 0 ? break_periods * p : std::numeric_limits<double>::infinity();
}
