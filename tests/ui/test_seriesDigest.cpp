#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <qwt_scale_map.h>

#include "senvik/ui/plotRow.h"
#include "senvik/ui/ringSeriesData.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct Expected {
    std::size_t size = 0;
    bool any = false;
    double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
    double x_oldest = 0, y_oldest = 0, x_newest = 0, y_newest = 0;  // finite samples only
};

// Brute force over the series, newest first, as the plot view defines it.
Expected brute_force(const RingSeries& s)
{
    Expected e;
    e.size = s.size();
    for (std::size_t i = e.size; i-- > 0;) {
        const double x = s.x_at(i), y = s.y_at(i);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (!e.any) {
            e.x_lo = e.x_hi = x;
            e.y_lo = e.y_hi = y;
            e.x_oldest = x;
            e.y_oldest = y;
            e.any = true;
        }
        e.x_lo = std::min(e.x_lo, x);
        e.x_hi = std::max(e.x_hi, x);
        e.y_lo = std::min(e.y_lo, y);
        e.y_hi = std::max(e.y_hi, y);
        e.x_newest = x;
        e.y_newest = y;
    }
    return e;
}

void expect_matches(const SeriesDigest& d, const RingSeries& s, const char* where)
{
    SCOPED_TRACE(where);
    const Expected e = brute_force(s);
    ASSERT_EQ(d.size(), e.size);
    ASSERT_EQ(d.has_bounds(), e.any);
    if (!e.any) return;
    const QRectF b = d.bounds();
    EXPECT_EQ(b.left(), e.x_lo);
    EXPECT_EQ(b.right(), e.x_hi);
    EXPECT_EQ(d.y_lo(), e.y_lo);
    EXPECT_EQ(d.y_hi(), e.y_hi);
    // The buckets cover the window exactly: oldest and newest finite samples at the ends, and their
    // extremes are those of the whole window.
    std::optional<SeriesDigest::Bucket> first, last;
    double y_lo = INFINITY, y_hi = -INFINITY;
    d.for_each_bucket([&](const SeriesDigest::Bucket& k) {
        if (!first) first = k;
        last = k;
        y_lo = std::min(y_lo, k.y_lo);
        y_hi = std::max(y_hi, k.y_hi);
    });
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->x_first, e.x_oldest);
    EXPECT_EQ(first->y_first, e.y_oldest);
    EXPECT_EQ(last->x_last, e.x_newest);
    EXPECT_EQ(last->y_last, e.y_newest);
    EXPECT_EQ(y_lo, e.y_lo);
    EXPECT_EQ(y_hi, e.y_hi);
}

struct Scenario {
    const char* name;
    std::size_t capacity;
    std::size_t bucket;
    int max_appends;  // per update, drawn at random from 0..max
    double nan_share;
    bool with_minus;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class DigestModel : public ::testing::TestWithParam<Scenario> {};

// Random appends, updates and comparisons with the brute force, through filling, wrap-around and
// long scrolling; once the buffers are full and the bucket size stays, updates must stay
// incremental (no rebuild), since a rebuild per pass costs a scan of the whole buffer.
TEST_P(DigestModel, MatchesBruteForceAndStaysIncremental)
{
    const Scenario sc = GetParam();
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> appends(0, sc.max_appends);

    RingBuffer x(sc.capacity), y(sc.capacity), m(sc.capacity);
    const RingSeries series{&x, &y, sc.with_minus ? &m : nullptr};
    SeriesDigest d;
    double t = 0;
    std::size_t rebuilds_when_full = 0;
    for (int step = 0; step < 400; ++step) {
        const int n = appends(rng);
        for (int i = 0; i < n; ++i) {
            t += 20.0;
            x.append(t);
            y.append(unit(rng) < sc.nan_share ? nan_value : value(rng));
            m.append(value(rng));
        }
        d.update(series, sc.bucket);
        expect_matches(d, series, sc.name);
        if (::testing::Test::HasFatalFailure()) return;
        if (step == 200) rebuilds_when_full = d.rebuilds();
    }
    ASSERT_TRUE(x.full());
    EXPECT_EQ(d.rebuilds(), rebuilds_when_full) << "updates of a scrolling buffer rebuilt the digest";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DigestModel,
                         ::testing::Values(Scenario{"one_sample_buckets", 97, 1, 5, 0.0, false},
                                           Scenario{"buckets_of_8", 200, 8, 7, 0.0, false},
                                           Scenario{"bucket_larger_than_steps", 300, 64, 3, 0.0, true},
                                           Scenario{"with_nans", 150, 4, 9, 0.2, true},
                                           Scenario{"odd_bucket_rounds_down", 120, 6, 4, 0.0, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A buffer replaced by a fresh one (Clear, a new sample count, a new Worker) or scrolled further
// than its capacity between two updates must not leave stale buckets behind.
TEST(SeriesDigest, RebuildsWhenTheBufferIsReplacedOrOverrun)
{
    RingBuffer x(64), y(64);
    for (int i = 0; i < 100; ++i) {
        x.append(i + 1);
        y.append(i % 7);
    }
    SeriesDigest d;
    d.update({&x, &y, nullptr}, 4);
    expect_matches(d, {&x, &y, nullptr}, "first");

    // Same objects, new contents with more appends than before: same address and a larger count.
    x = RingBuffer(64);
    y = RingBuffer(64);
    for (int i = 0; i < 130; ++i) {
        x.append(1000 + i);
        y.append(-50 - i % 5);
    }
    d.update({&x, &y, nullptr}, 4);
    expect_matches(d, {&x, &y, nullptr}, "replaced");

    for (int i = 0; i < 200; ++i) {  // more than the capacity since the last update
        x.append(5000 + i);
        y.append(i);
    }
    d.update({&x, &y, nullptr}, 4);
    expect_matches(d, {&x, &y, nullptr}, "overrun");

    // An empty series after a reset: nothing to bound or draw.
    RingBuffer ex(64), ey(64);
    d.update({&ex, &ey, nullptr}, 4);
    EXPECT_EQ(d.size(), 0u);
    EXPECT_FALSE(d.has_bounds());
    EXPECT_FALSE(d.any_nonzero_y());
}

// A filling buffer makes the bucket size grow (and the ring with it); the digest then merges the
// buckets it has instead of reading the samples again. The merged buckets must equal those of a
// digest built afresh from the same samples, extremes and their order included.
TEST(SeriesDigest, GrowingBucketsMergeToWhatAFreshDigestHolds)
{
    struct Case {
        int width;
        double nan_share;
        bool with_minus;
    };
    for (const Case c : {Case{40, 0.0, false}, Case{25, 0.1, true}, Case{16, 0.5, false}}) {
        SCOPED_TRACE(c.width);
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> value(-50.0, 50.0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> appends(0, 40);
        RingBuffer x(3000), y(3000), m(3000);
        const RingSeries series{&x, &y, c.with_minus ? &m : nullptr};
        SeriesDigest grown;
        double t = 0;
        std::size_t sizes_seen = 0, last_bucket = 0;
        while (!x.full() || sizes_seen < 6) {
            for (int i = appends(rng); i > 0; --i) {
                x.append(t += 1.0);
                // small integers give ties, so the order of equal extremes is checked too
                y.append(unit(rng) < c.nan_share ? nan_value : std::round(value(rng) / 10.0));
                m.append(std::round(value(rng) / 10.0));
            }
            const std::size_t k = PlotCurve::bucket_for(series.size(), c.width);
            grown.update(series, k);
            if (grown.bucket_size() != last_bucket) {
                last_bucket = grown.bucket_size();
                ++sizes_seen;
            }
            SeriesDigest fresh;
            fresh.update(series, k);
            expect_matches(grown, series, "grown");
            std::vector<SeriesDigest::Bucket> a, b;
            grown.for_each_bucket([&](const SeriesDigest::Bucket& q) { a.push_back(q); });
            fresh.for_each_bucket([&](const SeriesDigest::Bucket& q) { b.push_back(q); });
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                SCOPED_TRACE(i);
                ASSERT_EQ(a[i].x_first, b[i].x_first);
                ASSERT_EQ(a[i].y_first, b[i].y_first);
                ASSERT_EQ(a[i].x_last, b[i].x_last);
                ASSERT_EQ(a[i].y_last, b[i].y_last);
                ASSERT_EQ(a[i].y_lo, b[i].y_lo);
                ASSERT_EQ(a[i].y_hi, b[i].y_hi);
                ASSERT_EQ(a[i].x_at_lo, b[i].x_at_lo);
                ASSERT_EQ(a[i].x_at_hi, b[i].x_at_hi);
                ASSERT_EQ(a[i].lo_before_hi(), b[i].lo_before_hi());
            }
            if (x.full() && t > 20000) break;
        }
        EXPECT_GE(sizes_seen, 4u) << "the bucket size never grew";
    }
}

// Time and values buffers that are not appended in step (x ahead of y) pair by newest-first index.
TEST(SeriesDigest, PairsBuffersOfDifferentLengthByNewestIndex)
{
    RingBuffer x(10), y(10);
    for (int i = 0; i < 6; ++i) x.append(10 * (i + 1));
    for (int i = 0; i < 4; ++i) y.append(i + 1);
    SeriesDigest d;
    d.update({&x, &y, nullptr}, 1);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d.sample(0), QPointF(60, 4));
    EXPECT_EQ(d.sample(3), QPointF(30, 1));
    EXPECT_EQ(d.bounds(), QRectF(30, 1, 30, 3));
}

// The dense drawing: one min/max span per pixel column. Every column must reach the extremes of
// the samples that fall into it (a one-sample spike included), paint nothing beyond them, and
// join its neighbour without a gap (a step included).
class DrawableCurve : public PlotCurve {
public:
    using PlotCurve::drawSeries;
};

struct SpanCase {
    const char* name;
    int samples;
    double (*value)(int i, double noise);
    int spike_at;  // sample index of a one-sample spike, or -1
};

const SpanCase span_cases[] = {
    // a slow sine with noise, a step at sample 20000 and a one-sample spike
    {"noisy_sine_step_spike", 50000,
     [](int i, double noise) {
         return 100.0 * std::sin(i * 0.0005) + noise + (i >= 20000 ? 200.0 : 0.0) + (i == 31337 ? 400.0 : 0.0);
     },
     31337},
    // just over two samples per column, swinging far between neighbouring columns
    {"steep_oscillation", 1000, [](int i, double) { return 100.0 * std::sin(i * 0.7); }, -1},
};

void PrintTo(const SpanCase& s, std::ostream* os) { *os << s.name; }

class PlotCurveSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(PlotCurveSpans, CoverEveryColumnsExtremesWithoutGaps)
{
    constexpr int width = 400, height = 200;
    const SpanCase sc = GetParam();
    const int samples = sc.samples;
    RingBuffer x(samples), y(samples);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 5.0);
    for (int i = 0; i < samples; ++i) {
        x.append(i * 2.0);
        y.append(sc.value(i, noise(rng)));
    }
    DrawableCurve curve;
    curve.setPen(QPen(Qt::black, 0));
    const SeriesDigest& d = curve.feed({&x, &y, nullptr}, width);
    ASSERT_TRUE(curve.dense(width));

    QwtScaleMap xm, ym;
    xm.setPaintInterval(0, width);
    xm.setScaleInterval(d.bounds().left(), d.bounds().right() + 1e-9);
    ym.setPaintInterval(height - 1, 0);
    ym.setScaleInterval(d.bounds().top(), d.bounds().bottom());
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        curve.drawSeries(&p, xm, ym, QRectF(0, 0, width, height), 0, -1);
    }

    // Reference pixel range per column from every sample.
    std::vector<int> lo(width, height), hi(width, -1);
    for (int i = 0; i < samples; ++i) {
        const int c = static_cast<int>(std::floor(xm.transform(x[i])));
        const int r = static_cast<int>(std::floor(ym.transform(y[i]) + 0.5));
        if (c < 0 || c >= width) continue;
        lo[c] = std::min(lo[c], r);
        hi[c] = std::max(hi[c], r);
    }
    std::vector<int> painted_top(width, height), painted_bottom(width, -1);
    for (int c = 0; c < width; ++c)
        for (int r = 0; r < height; ++r)
            if (image.pixelColor(c, r) != QColor(Qt::white)) {
                painted_top[c] = std::min(painted_top[c], r);
                painted_bottom[c] = std::max(painted_bottom[c], r);
            }
    for (int c = 1; c + 1 < width; ++c) {
        EXPECT_LE(std::max(painted_top[c], painted_top[c + 1]), std::min(painted_bottom[c], painted_bottom[c + 1]) + 1)
            << "gap between columns " << c << " and " << c + 1;
        // Buckets straddling a column border may land one column over: allow the neighbours.
        const int ref_lo = std::min({lo[c - 1], lo[c], lo[c + 1]}) - 1;
        const int ref_hi = std::max({hi[c - 1], hi[c], hi[c + 1]}) + 1;
        int painted_lo = height, painted_hi = -1;
        for (int r = 0; r < height; ++r) {
            if (image.pixelColor(c, r) == QColor(Qt::white)) continue;
            painted_lo = std::min(painted_lo, r);
            painted_hi = std::max(painted_hi, r);
        }
        ASSERT_GE(painted_hi, 0) << "column " << c << " painted nothing";
        EXPECT_GE(painted_lo, ref_lo) << "column " << c;
        EXPECT_LE(painted_hi, ref_hi) << "column " << c;
        int own_lo = height, own_hi = -1;  // this column's own extremes are reached (±1 column)
        for (int k = c - 1; k <= c + 1; ++k) {
            for (int r = 0; r < height; ++r) {
                if (image.pixelColor(k, r) == QColor(Qt::white)) continue;
                own_lo = std::min(own_lo, r);
                own_hi = std::max(own_hi, r);
            }
        }
        EXPECT_LE(own_lo, lo[c] + 1) << "column " << c << " misses its maximum";
        EXPECT_GE(own_hi, hi[c] - 1) << "column " << c << " misses its minimum";
    }
    if (sc.spike_at < 0) return;
    const int spike_col = static_cast<int>(std::floor(xm.transform(sc.spike_at * 2.0)));
    bool spike_drawn = false;
    for (int k = spike_col - 1; k <= spike_col + 1; ++k) spike_drawn |= image.pixelColor(k, 0) != QColor(Qt::white);
    EXPECT_TRUE(spike_drawn) << "the one-sample spike was thinned away";
}

INSTANTIATE_TEST_SUITE_P(Signals, PlotCurveSpans, ::testing::ValuesIn(span_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// A curve with a stretch where the chip sent nothing: level 0 before it, level 100 after it. Drawn
// joined, the line from the last sample before to the first after crosses the gap's columns.
struct GapCase {
    const char* name;
    int before, after;  // samples on each side, one per time unit
    double gap;         // time units without samples
};

const GapCase gap_cases[] = {
    {"few samples: a polyline", 60, 60, 200},
    {"many samples: spans, the gap between buckets", 4096, 4096, 6000},
    {"many samples: spans, the gap inside a bucket", 4093, 4100, 6000},
};

class CurveBreaks : public ::testing::TestWithParam<GapCase> {};

TEST_P(CurveBreaks, NothingIsDrawnAcrossAGapUnlessItIsAllowed)
{
    constexpr int width = 400, height = 100;
    const GapCase gc = GetParam();
    const int n = gc.before + gc.after;
    RingBuffer x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        x.append(i < gc.before ? i : i + gc.gap);
        y.append(i < gc.before ? 0.0 : 100.0);
    }
    const double last_before = gc.before - 1, first_after = gc.before + gc.gap;
    for (double break_gap : {std::numeric_limits<double>::infinity(), 4.0}) {
        DrawableCurve curve;
        curve.setPen(QPen(Qt::black, 0));
        const SeriesDigest& d = curve.feed({&x, &y, nullptr}, width, break_gap);
        QwtScaleMap xm, ym;
        xm.setPaintInterval(0, width);
        xm.setScaleInterval(d.bounds().left(), d.bounds().right() + 1e-9);
        ym.setPaintInterval(height - 10, 10);
        ym.setScaleInterval(0, 100);
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            curve.drawSeries(&p, xm, ym, QRectF(0, 0, width, height), 0, -1);
        }
        const int c0 = static_cast<int>(xm.transform(last_before)) + 2;
        const int c1 = static_cast<int>(xm.transform(first_after)) - 2;
        ASSERT_LT(c0, c1) << gc.name;
        int painted = 0;
        for (int c = c0; c <= c1; ++c)
            for (int r = 0; r < height; ++r) painted += image.pixelColor(c, r) != QColor(Qt::white);
        if (std::isinf(break_gap))
            EXPECT_GT(painted, 0) << gc.name << ": a joined line crosses the gap";
        else
            EXPECT_EQ(painted, 0) << gc.name << ": drawn across the gap";
        // Both sides are still drawn.
        int left = 0, right = 0;
        for (int r = 0; r < height; ++r) {
            left += image.pixelColor(std::max(c0 - 4, 0), r) != QColor(Qt::white);
            right += image.pixelColor(std::min(c1 + 4, width - 1), r) != QColor(Qt::white);
        }
        EXPECT_GT(left, 0) << gc.name;
        EXPECT_GT(right, 0) << gc.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, CurveBreaks, ::testing::ValuesIn(gap_cases),
                         [](const auto& test) {
                             std::string name = test.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
