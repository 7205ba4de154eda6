/*
 * Checks the arithmetic behind zooming and panning a plot axis: scaling a range about an anchor,
 * shifting it, building one from two ends, and turning wheel movement into a zoom factor.
 */
#include <gtest/gtest.h>

#include "senvik/core/view/axisZoom.h"

namespace {

using R = AxisZoom::Range;

TEST(AxisZoom, ZoomKeepsTheAnchorInPlace)
{
    struct Case {
        R r;
        double factor, anchor;
        R want;
    };
    // Each end's distance to the anchor is scaled by the factor: for 1000 to 1010 about 1002 at
    // 0.1, 2 below becomes 0.2 and 8 above becomes 0.8. In the last row the new width is finer
    // than a double can resolve near 1e9, so both ends would coincide.
    const Case cases[] = {
        {{0, 100}, 0.5, 50, {25, 75}},
        {{0, 100}, 0.5, 0, {0, 50}},
        {{0, 100}, 2.0, 100, {-100, 100}},
        {{1000, 1010}, 0.1, 1002, {1001.8, 1002.8}},
        // Unusable factors and results keep the range.
        {{0, 100}, 0.0, 50, {0, 100}},
        {{0, 100}, -1.0, 50, {0, 100}},
        {{1e9, 1e9 + 1}, 1e-12, 1e9, {1e9, 1e9 + 1}},
    };
    for (const Case& c : cases) {
        const R z = AxisZoom::zoom(c.r, c.factor, c.anchor);
        EXPECT_NEAR(z.lo, c.want.lo, 1e-9) << c.r.lo << ".." << c.r.hi << " x" << c.factor;
        EXPECT_NEAR(z.hi, c.want.hi, 1e-9) << c.r.lo << ".." << c.r.hi << " x" << c.factor;
    }
}

TEST(AxisZoom, PanBetweenAndWheel)
{
    EXPECT_EQ(AxisZoom::pan({0, 10}, -3), (R{-3, 7}));
    EXPECT_EQ(AxisZoom::between(8, 2), (R{2, 8}));
    EXPECT_EQ(AxisZoom::between(5, 5), std::nullopt);
    EXPECT_DOUBLE_EQ(AxisZoom::wheel_factor(120), 0.8);
    // Notches multiply: two outward give 1 / (0.8 * 0.8).
    EXPECT_DOUBLE_EQ(AxisZoom::wheel_factor(-240), 1.0 / 0.64);
    // One notch in and one out come back where they started.
    const R r = AxisZoom::zoom(AxisZoom::zoom({0, 100}, AxisZoom::wheel_factor(120), 30), AxisZoom::wheel_factor(-120), 30);
    EXPECT_NEAR(r.lo, 0, 1e-9);
    EXPECT_NEAR(r.hi, 100, 1e-9);
}

}  // namespace
