/*
 * Checks an immutable-looking copy of a plotted series through what it answers: statistics between
 * two cursors, the sample nearest to a position, and the min/max buckets to draw for a view. The
 * snapshots are built from plain vectors or from ring buffers. Drawing is checked by collecting
 * the buckets that visit() hands out and comparing them with a direct pass over the samples.
 * Several cases use time that runs backwards, because a restarted chip makes the series unsorted
 * and position no longer follows time.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/ringBuffer.h"
#include "senvik/core/view/seriesSnapshot.h"

namespace {

using V = std::vector<double>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct StatsCase {
    std::string name;
    V x, y;
    double a, b;
    std::size_t count;
    double min, max, mean, stddev;
};

class Statistics : public testing::TestWithParam<StatsCase> {};

TEST_P(Statistics, MatchKnownSeries)
{
    const StatsCase& c = GetParam();
    const SeriesSnapshot s(c.x, c.y);
    const auto st = s.statistics(c.a, c.b);
    EXPECT_EQ(st.count, c.count);
    // With nothing counted the other fields are not compared, so the zeros in those cases are only
    // fillers.
    if (c.count == 0) return;
    EXPECT_DOUBLE_EQ(st.min, c.min);
    EXPECT_DOUBLE_EQ(st.max, c.max);
    EXPECT_DOUBLE_EQ(st.peak_to_peak(), c.max - c.min);
    EXPECT_NEAR(st.mean, c.mean, 1e-9);
    // The deviation divides by the count, not by the count less one: {2, 4, 4, 6} around 4 gives
    // (4 + 0 + 0 + 4) / 4 = 2, so sqrt(2).
    EXPECT_NEAR(st.stddev, c.stddev, 1e-9);
}

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    SeriesSnapshot, Statistics,
    testing::Values(
        StatsCase{"whole_series", {0, 1, 2, 3}, {2, 4, 4, 6}, 0, 3, 4, 2, 6, 4, std::sqrt(2.0)},
        // Both ends count; cursors may come in either order.
        StatsCase{"inner_span_ends_included", {0, 10, 20, 30, 40}, {5, 1, 3, 5, 9}, 10, 30, 3, 1, 5, 3,
                  std::sqrt(8.0 / 3.0)},
        StatsCase{"reversed_cursors", {0, 10, 20, 30, 40}, {5, 1, 3, 5, 9}, 30, 10, 3, 1, 5, 3, std::sqrt(8.0 / 3.0)},
        StatsCase{"span_between_samples", {0, 10, 20}, {1, 2, 3}, 11, 19, 0, 0, 0, 0, 0},
        StatsCase{"single_sample", {0, 10, 20}, {1, 7, 3}, 5, 15, 1, 7, 7, 7, 0},
        StatsCase{"non_finite_left_out", {0, 1, 2, 3}, {1, nan, 3, INFINITY}, 0, 3, 2, 1, 3, 2, 1},
        // Raw counts near 30000 with a spread of one count: no loss of the small spread.
        StatsCase{"large_offset_small_spread", {0, 1, 2, 3}, {30000.5, 30001.5, 30000.5, 30001.5}, 0, 3, 4, 30000.5,
                  30001.5, 30001, 0.5},
        // Time ran back (chip restart): samples count by their time, wherever they stand.
        StatsCase{"time_reset", {100, 200, 0, 10, 20}, {9, 9, 1, 2, 3}, 0, 20, 3, 1, 3, 2, std::sqrt(2.0 / 3.0)},
        StatsCase{"empty", {}, {}, 0, 10, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<StatsCase>& test) { return test.param.name; });

TEST(SeriesSnapshot, NearestSampleTo)
{
    const SeriesSnapshot s({0, 10, 20, 30, 40}, {1, 2, nan, 4, 5});
    struct Case {
        double x;
        std::optional<std::size_t> index;
    };
    // 16 is only 4 away from the sample at 20, but that value is NaN, so 10 (6 away) wins over 30
    // (14 away). Positions outside the data take the end sample, and a NaN position has no nearest
    // one.
    const Case cases[] = {{-5, 0}, {10, 1}, {14, 1}, {15, 1} /* tie: the older */, {16, 1} /* 20 is NaN */,
                          {26, 3}, {99, 4}, {nan, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(s.nearest(c.x), c.index) << "x = " << c.x;
    EXPECT_EQ(SeriesSnapshot().nearest(1), std::nullopt);
    // Unsorted time: the nearest by time, wherever it stands.
    EXPECT_EQ(SeriesSnapshot({100, 200, 0, 10}, {1, 2, 3, 4}).nearest(12), std::optional<std::size_t>(3));
}

TEST(SeriesSnapshot, FromRingsIsOldestFirstAndSubtracts)
{
    RingBuffer x(4), y(4), base(4);
    for (int i = 1; i <= 6; ++i) {  // wraps: the oldest two are gone
        x.append(i * 10);
        y.append(i * 100);
        base.append(i);
    }
    const SeriesSnapshot diff = SeriesSnapshot::from_rings(x, y, &base);
    ASSERT_EQ(diff.size(), 4u);
    // Index 0 is the append with i = 3: x is 30 and y is 300 - 3 = 297, which is 3 * 99.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(diff.x(i), (i + 3) * 10.0);
        EXPECT_EQ(diff.y(i), (i + 3) * 99.0);
    }
    // Vectors of unequal length pair up at the newest end.
    const SeriesSnapshot cut({1, 2, 3}, {20, 30});
    // The surplus x is dropped at the old end, so 2 pairs with 20 and 3 with 30.
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut.x(0), 2);
    EXPECT_EQ(cut.y(0), 20);
}

// What visit() hands over for a view, checked against the samples themselves.
struct Visit {
    std::vector<MinMaxBucket> buckets;
    static Visit of(const SeriesSnapshot& s, double lo, double hi, int width)
    {
        Visit v;
        // Rounding down puts a time just left of lo into column -1. A plain cast would cut it to 0
        // and mix it with the first visible column.
        const auto column = [&](double x) { return static_cast<int>(std::floor((x - lo) / (hi - lo) * width)); };
        s.visit(lo, hi, column, [&](const MinMaxBucket& b) { v.buckets.push_back(b); });
        return v;
    }
};

SeriesSnapshot noisy(std::size_t n)
{
    // The fixed seed repeats the same series in each run with the same standard library.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 20);
    V x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<double>(i) * 20.0;
        // One wave spans about 6283 samples, while the noise differs from sample to sample. The
        // extremes therefore sit on single samples, and leaving one of those out shows in the
        // comparison.
        y[i] = 30000 + 500 * std::sin(static_cast<double>(i) * 0.001) + noise(rng);
    }
    return SeriesSnapshot(std::move(x), std::move(y));
}

TEST(SeriesSnapshot, VisitKeepsExtremesWithWorkPerPixel)
{
    const SeriesSnapshot s = noisy(100000);
    struct Case {
        double lo, hi;
    };
    const int width = 1000;
    // The samples run from 0 to 1999980. The views are the whole series at 100 samples per pixel,
    // a part with odd limits, 500 samples on 1000 pixels, and a view that starts before the data.
    for (const Case c : {Case{0, 2e6}, Case{123456, 654321}, Case{1e6, 1.01e6}, Case{-5e5, 3e5}}) {
        const Visit v = Visit::of(s, c.lo, c.hi, width);
        ASSERT_FALSE(v.buckets.empty());
        // Oldest first, and the union of the buckets covers exactly the visible samples plus one
        // neighbour on each side: the drawn extremes are the true ones.
        auto [i0, i1] = s.index_range(c.lo, c.hi);
        // The index is unsigned, so stepping left from 0 would wrap to a huge number.
        i0 = i0 > 0 ? i0 - 1 : 0;
        i1 = std::min(i1 + 1, s.size());
        double lo = INFINITY, hi = -INFINITY;
        for (std::size_t i = i0; i < i1; ++i) {
            lo = std::min(lo, s.y(i));
            hi = std::max(hi, s.y(i));
        }
        double got_lo = INFINITY, got_hi = -INFINITY;
        for (std::size_t k = 0; k < v.buckets.size(); ++k) {
            if (k > 0) {
                EXPECT_LE(v.buckets[k - 1].x_last, v.buckets[k].x_first);
            }
            got_lo = std::min(got_lo, v.buckets[k].y_lo);
            got_hi = std::max(got_hi, v.buckets[k].y_hi);
        }
        // Exact comparison is right here, since extremes are picked from the samples and not
        // calculated.
        EXPECT_EQ(got_lo, lo);
        EXPECT_EQ(got_hi, hi);
        EXPECT_EQ(v.buckets.front().x_first, s.x(i0));
        EXPECT_EQ(v.buckets.back().x_last, s.x(i1 - 1));
        // The limit depends on the width and the leaf size only, not on the 100000 samples.
        EXPECT_LE(v.buckets.size(), static_cast<std::size_t>(4 * width + 2 * SeriesSnapshot::leaf));
    }
}

TEST(SeriesSnapshot, VisitZoomedInHandsOverTheSamples)
{
    const SeriesSnapshot s = noisy(100000);
    const Visit v = Visit::of(s, 40010, 41000, 1000);  // samples 2001..2050 on 1000 px
    // The 50 samples inside the view plus one neighbour on each side: bucket 0 is sample 2000 at
    // 40000, and bucket 51 is sample 2051 at 41020.
    ASSERT_EQ(v.buckets.size(), 52u);
    for (std::size_t k = 0; k < v.buckets.size(); ++k) {
        EXPECT_EQ(v.buckets[k].x_first, s.x(2000 + k));
        EXPECT_EQ(v.buckets[k].y_lo, s.y(2000 + k));
        EXPECT_EQ(v.buckets[k].y_hi, s.y(2000 + k));
    }
}

TEST(SeriesSnapshot, VisitUnsortedTimeSkipsWhatLiesOutside)
{
    // A chip restart: time runs 1000..1990, then 0..990.
    V x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(1000 + 10 * i);
        y.push_back(i);
    }
    for (int i = 0; i < 100; ++i) {
        x.push_back(10 * i);
        y.push_back(-i);
    }
    const SeriesSnapshot s(x, y);
    EXPECT_FALSE(s.sorted());
    const Visit v = Visit::of(s, 0, 500, 1000);
    ASSERT_FALSE(v.buckets.empty());
    // The first run holds 0 to 99 and the second 0 to -99, so an upper value above zero can only
    // come from the first run, which lies outside the view.
    for (const MinMaxBucket& b : v.buckets) EXPECT_LE(b.y_hi, 0.0) << "a bucket of the first run was drawn";
}

}  // namespace
