#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

#include "senvik/core/constants.h"

// The time axis of one run as the plots and the Tune page see it. The chip stamps its readings with
// its own clock, which starts again at 0 when the chip restarts (a Chip Restart, a reconnect to a
// rebooted chip, a recording that holds both). A reading whose chip time goes back is the first of
// a new clock span: from then on every reading is placed after the previous data by an offset
// (previous newest time + the time that really passed without readings, at most `max_pause_s`,
// at least one sample period - chip time of that reading). Chip times count milliseconds. Readings of the other channels that
// were still on the old clock join the new span without starting another one. The CSV export keeps
// the chip's own times; only the view is moved.
//
// It also keeps every channel's typical sample period (an average of the steps between its
// readings in which a long step counts as at most twice the average), so that a curve can be
// broken where the chip sent nothing for more than a few periods.
class RunClock {
public:
    static constexpr int slot_count = Constants::plot_max_channels + 1;
    static constexpr double max_pause_s = 2.0;
    static constexpr double chip_units_per_second = 1000.0;  // the chip stamps in milliseconds
    // A curve is broken where consecutive samples lie more than this many periods apart.
    static constexpr double break_periods = 4.0;

    struct Restart {
        double time = 0;    // view time of the first reading on the new clock
        double offset = 0;  // view time - chip time from there on
    };
    using Clock = std::chrono::steady_clock;

    // The view time of a reading of `channel` (0..14) at chip time `chip_time`, taken `now`.
    double place(int channel, double chip_time, Clock::time_point now = Clock::now());
    // Chip time -> view time on the current clock span (for records that carry a chip time).
    double view_time(double chip_time) const { return chip_time + offset_; }
    double offset() const { return offset_; }
    // Typical spacing of the channel's readings in chip time; 0 while unknown.
    double period(int channel) const;
    // The smallest step between two readings of the channel that breaks its curve; +inf while unknown.
    double break_gap(int channel) const;
    // Every restart so far, oldest first (at most `max_restarts`; the oldest go first).
    const std::vector<Restart>& restarts() const { return restarts_; }
    // Grows with every restart, also when the oldest were dropped.
    std::size_t restart_count() const { return restart_count_; }
    static constexpr std::size_t max_restarts = 256;

private:
    struct Channel {
        double last_chip = 0;
        double last_view = 0;
        double period = 0;
        unsigned span = 0;  // clock span of the channel's last reading
        bool seen = false;
    };
    std::array<Channel, slot_count> channels_{};
    double offset_ = 0;
    unsigned span_ = 0;
    double newest_view_ = 0;
    bool any_ = false;
    Clock::time_point newest_at_{};
    std::vector<Restart> restarts_;
    std::size_t restart_count_ = 0;
};
