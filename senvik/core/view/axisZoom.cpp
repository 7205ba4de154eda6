/*
 * Computes a plot axis's next range for zooming, panning and selecting between two points; a
 * result that usable() rejects leaves the range as it was, or gives an empty selection.
 */
#include "senvik/core/view/axisZoom.h"

#include <algorithm>
#include <cmath>

namespace {

bool usable(double lo, double hi)
{
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return false;
    // The floor of 1.0 keeps the smallest width at 1e-9 near zero.
    const double magnitude = std::max({std::abs(lo), std::abs(hi), 1.0});
    return hi - lo > magnitude * 1e-9;
}

}  // namespace

AxisZoom::Range AxisZoom::zoom(Range r, double factor, double anchor)
{
    if (!(factor > 0) || !std::isfinite(factor) || !std::isfinite(anchor)) return r;
    // Range 0 to 10, factor 0.5, anchor 4: 4 - 2 = 2 and 4 + 3 = 7.
    const Range z{anchor - (anchor - r.lo) * factor, anchor + (r.hi - anchor) * factor};
    return usable(z.lo, z.hi) ? z : r;
}

AxisZoom::Range AxisZoom::pan(Range r, double delta)
{
    if (!std::isfinite(delta)) return r;
    const Range p{r.lo + delta, r.hi + delta};
    return usable(p.lo, p.hi) ? p : r;
}

std::optional<AxisZoom::Range> AxisZoom::between(double a, double b)
{
    const Range r{std::min(a, b), std::max(a, b)};
    if (!usable(r.lo, r.hi)) return std::nullopt;
    return r;
}

double AxisZoom::wheel_factor(int angle_delta) { return std::pow(0.8, angle_delta / 120.0); }
