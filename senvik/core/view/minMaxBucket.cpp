/*
 * Grows a summary of samples without storing them. `add` widens it by one sample, `append` by the
 * summary of a later run. Both rely on being fed from oldest to newest, since x_last and y_last
 * are overwritten without comparing x.
 */
#include "senvik/core/view/minMaxBucket.h"

#include <cmath>

void MinMaxBucket::add(double x, double y, std::uint64_t position)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (empty) {
        x_first = x_last = x_lo = x_hi = x_at_lo = x_at_hi = x;
        y_first = y_last = y_lo = y_hi = y;
        order_lo = order_hi = position;
        empty = false;
        return;
    }
    x_last = x;
    y_last = y;
    if (x < x_lo) x_lo = x;
    if (x > x_hi) x_hi = x;
    // Strict, so of equal lows the oldest keeps its place: y of 3, 1, 1 at positions 0, 1, 2
    // leaves order_lo at 1.
    if (y < y_lo) {
        y_lo = y;
        x_at_lo = x;
        order_lo = position;
    }
    if (y > y_hi) {
        y_hi = y;
        x_at_hi = x;
        order_hi = position;
    }
}

void MinMaxBucket::append(const MinMaxBucket& newer)
{
    if (newer.empty) return;
    if (empty) {
        *this = newer;
        return;
    }
    x_last = newer.x_last;
    y_last = newer.y_last;
    if (newer.x_lo < x_lo) x_lo = newer.x_lo;
    if (newer.x_hi > x_hi) x_hi = newer.x_hi;
    // Strict comparisons: on a tie the older extreme stays, as with add().
    if (newer.y_lo < y_lo) {
        y_lo = newer.y_lo;
        x_at_lo = newer.x_at_lo;
        order_lo = newer.order_lo;
    }
    if (newer.y_hi > y_hi) {
        y_hi = newer.y_hi;
        x_at_hi = newer.x_at_hi;
        order_hi = newer.order_hi;
    }
}
