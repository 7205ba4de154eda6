#pragma once

#include <cstdint>

// Summary of a run of consecutive samples (x, y): the oldest and newest finite samples, the x and y
// ranges, and where the y extremes were reached. Non-finite samples are left out.
struct MinMaxBucket {
    double x_first = 0, y_first = 0;  // oldest finite sample of the bucket
    double x_last = 0, y_last = 0;    // newest finite sample
    double x_lo = 0, x_hi = 0;        // x range
    double y_lo = 0, y_hi = 0;        // y range
    double x_at_lo = 0, x_at_hi = 0;  // x where y_lo and y_hi were reached
    std::uint64_t order_lo = 0, order_hi = 0;  // positions of y_lo and y_hi
    bool empty = true;

    void add(double x, double y, std::uint64_t position);
    // Takes in the bucket of the samples that follow this one's: the same result as adding them.
    void append(const MinMaxBucket& newer);
    bool lo_before_hi() const { return order_lo <= order_hi; }
};
