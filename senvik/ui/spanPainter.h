#pragma once

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QLine>
#include <QPainter>
#include <QPen>

#include "senvik/core/view/minMaxBucket.h"
#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_scale_map.h>

// Draws a stream of min/max buckets (oldest first) as one vertical span per pixel column, joined to
// the previous column; a bucket that reaches over several columns (a gap in time) is drawn as its
// first, extreme and last points. `for_each(f)` calls f(const MinMaxBucket&) for every bucket.
// Where the samples lie further apart than `break_gap` (in x), between buckets or inside one, the
// line is broken instead of drawn across the gap.
// The cost follows the number of buckets, which the caller keeps near the width in pixels.
class SpanPainter {
public:
    static int to_pixel(double v)
    {
        constexpr int limit = 1 << 20;  // keeps mapped coordinates far from integer overflow
        if (!(v > -limit)) return -limit;  // also catches NaN
        if (v > limit) return limit;
        // v + limit is positive here, so truncation floors: one conversion instead of floor().
        return static_cast<int>(v + limit) - limit;
    }

    // A scale map read once per draw: the linear form of QwtScaleMap::transform without its
    // per-call checks; maps with a non-linear transformation take Qwt's own path.
    class PixelMap {
    public:
        explicit PixelMap(const QwtScaleMap& map, double offset = 0.0)
            : map_(map), offset_(offset), linear_(map.transformation() == nullptr), s1_(map.s1()),
              p1_(map.p1() + offset),
              cnv_(map.s2() != map.s1() ? (map.p2() - map.p1()) / (map.s2() - map.s1()) : 1.0)
        {
        }
        int operator()(double s) const { return to_pixel(linear_ ? p1_ + (s - s1_) * cnv_ : map_.transform(s) + offset_); }

    private:
        const QwtScaleMap& map_;
        double offset_;
        bool linear_;
        double s1_, p1_, cnv_;
    };

    template <class ForEach>
    static void draw(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map, const QPen& pen,
                     ForEach&& for_each, double break_gap = std::numeric_limits<double>::infinity())
    {
        static thread_local std::vector<QLine> lines;
        lines.clear();
        bool have = false;
        int col = 0, top = 0, bottom = 0, last = 0;
        double last_x = 0;
        const PixelMap px(x_map);
        const PixelMap py(y_map, 0.5);
        const auto flush = [&] {
            if (have) lines.emplace_back(col, top, col, bottom);
        };

        for_each([&](const MinMaxBucket& b) {
            if (have && b.x_first - last_x > break_gap) {
                // Nothing came for a while: the line stops here and starts again with this bucket.
                flush();
                have = false;
            }
            last_x = b.x_last;
            const int c0 = px(b.x_lo);
            const int c1 = px(b.x_hi);
            // A bucket that only straddles a column border counts to the column of its middle: at
            // most one pixel off, and the spans stay one per column.
            if (c1 - c0 <= 1) {
                const int c = c0 == c1 ? c0 : px(0.5 * (b.x_lo + b.x_hi));
                const int a = py(b.y_hi);  // screen y grows downwards
                const int z = py(b.y_lo);
                if (have && c == col) {
                    top = std::min(top, a);
                    bottom = std::max(bottom, z);
                } else {
                    int t = a, u = z;
                    if (have) {
                        flush();
                        if (std::abs(c - col) == 1) {
                            t = std::min(t, last);
                            u = std::max(u, last);
                        } else {
                            lines.emplace_back(col, last, c, py(b.y_first));
                        }
                    }
                    col = c;
                    top = t;
                    bottom = u;
                    have = true;
                }
                last = py(b.y_last);
                return;
            }
            const QPoint first(px(b.x_first), py(b.y_first));
            const QPoint lo(px(b.x_at_lo), py(b.y_lo));
            const QPoint hi(px(b.x_at_hi), py(b.y_hi));
            const QPoint end(px(b.x_last), py(b.y_last));
            if (have) {
                flush();
                lines.emplace_back(QPoint(col, last), first);
            }
            const bool lo_first = b.lo_before_hi();
            const double x_mid1 = lo_first ? b.x_at_lo : b.x_at_hi;
            const double x_mid2 = lo_first ? b.x_at_hi : b.x_at_lo;
            const QPoint& mid1 = lo_first ? lo : hi;
            const QPoint& mid2 = lo_first ? hi : lo;
            // The bucket reaches over several columns: in a dense row that is a gap inside it.
            // The gap lies in the widest of the three stretches between its four points (a
            // gap that shows is wider than the bucket's own samples); nothing is drawn there.
            const double w1 = x_mid1 - b.x_first, w2 = x_mid2 - x_mid1, w3 = b.x_last - x_mid2;
            const double widest = std::max({w1, w2, w3});
            if (widest > break_gap) {
                if (w1 != widest) lines.emplace_back(first, mid1);
                if (w2 != widest) lines.emplace_back(mid1, mid2);
                if (w3 != widest) lines.emplace_back(mid2, end);
                if (w1 == widest) lines.emplace_back(first, first);  // a lone point still shows
                if (w3 == widest) lines.emplace_back(end, end);
                col = end.x();
                top = bottom = last = end.y();
                have = true;
                return;
            }
            lines.emplace_back(first, mid1);
            lines.emplace_back(mid1, mid2);
            lines.emplace_back(mid2, end);
            col = end.x();
            top = bottom = last = end.y();
            have = true;
        });
        flush();

        // Pixel-aligned spans gain nothing from antialiasing and draw much faster without it.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen p = pen;
        p.setCosmetic(true);
        painter->setPen(p);
        painter->drawLines(lines.data(), static_cast<int>(lines.size()));
        painter->restore();
    }
};
