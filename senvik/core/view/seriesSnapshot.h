#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "senvik/core/view/minMaxBucket.h"

class RingBuffer;

// A frozen copy of one plot series, oldest sample first, for looking at paused data: the value
// nearest to a time, statistics over a time span, and a min/max pyramid that lets any time range be
// drawn at pixel resolution with work that follows the pixels, not the samples.
class SeriesSnapshot {
public:
    // Samples per bucket of the finest pyramid level; below it the samples themselves are read.
    static constexpr std::size_t leaf = 32;

    struct Statistics {
        std::size_t count = 0;  // finite samples in the span
        double min = 0, max = 0, mean = 0;
        double stddev = 0;  // population standard deviation
        double peak_to_peak() const { return max - min; }
    };

    SeriesSnapshot() = default;
    // Samples oldest first; the longer vector is cut to the shorter one's length at its old end.
    SeriesSnapshot(std::vector<double> x, std::vector<double> y);
    // The filled part of ring buffers (newest first there): y[i] - minus[i] over x[i].
    static SeriesSnapshot from_rings(const RingBuffer& x, const RingBuffer& y, const RingBuffer* minus = nullptr);

    std::size_t size() const { return x_.size(); }
    double x(std::size_t i) const { return x_[i]; }
    double y(std::size_t i) const { return y_[i]; }
    // True when every x is finite and none is smaller than the one before (time runs forward).
    bool sorted() const { return sorted_; }
    // Ranges of the finite samples; empty when there is none.
    const MinMaxBucket& bounds() const { return bounds_; }

    // Samples with lo <= x <= hi as [first, last); for unsorted x the whole series.
    std::pair<std::size_t, std::size_t> index_range(double lo, double hi) const;
    // The finite sample whose x is nearest to `x` (the older one on a tie); empty when there is none.
    std::optional<std::size_t> nearest(double x) const;
    // Finite samples with x between a and b (either order, both ends included).
    Statistics statistics(double a, double b) const;

    // Calls f(const MinMaxBucket&) from oldest to newest for the samples with lo <= x <= hi and one
    // more on each side (so that lines reach the edges). A pyramid bucket is handed over whole when
    // `column(x_hi) - column(x_lo) <= 1` (it fits one pixel column), else its halves are visited;
    // in a bucket of the finest level the finite samples come grouped by pixel column.
    template <class Column, class F>
    void visit(double lo, double hi, Column&& column, F&& f) const
    {
        if (levels_.empty()) return;
        auto [i0, i1] = index_range(lo, hi);
        if (i0 > 0) --i0;
        if (i1 < size()) ++i1;
        if (i0 >= i1) return;
        visit_node(levels_.size() - 1, 0, i0, i1, lo, hi, column, f);
    }

private:
    struct Node {
        double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
        std::uint32_t first = none, last = none, lo = none, hi = none;  // sample indices
        static constexpr std::uint32_t none = 0xffffffffu;
        bool empty() const { return first == none; }
    };

    void build();
    MinMaxBucket bucket(const Node& n) const;
    MinMaxBucket sample_bucket(std::size_t i) const;

    template <class Column, class F>
    void visit_node(std::size_t level, std::size_t k, std::size_t i0, std::size_t i1, double lo, double hi,
                    Column& column, F& f) const
    {
        const std::vector<Node>& nodes = levels_[level];
        if (k >= nodes.size()) return;
        const Node& n = nodes[k];
        const std::size_t span = leaf << level;
        const std::size_t s = k * span;
        const std::size_t e = s + span < size() ? s + span : size();
        if (e <= i0 || s >= i1 || n.empty()) return;
        if (!sorted_ && (n.x_hi < lo || n.x_lo > hi)) return;
        if (s >= i0 && e <= i1 && column(n.x_hi) - column(n.x_lo) <= 1) {
            f(bucket(n));
            return;
        }
        if (level == 0) {
            // One bucket per pixel column of the samples: the work reads the samples, the output
            // follows the pixels.
            MinMaxBucket acc;
            int acc_column = 0;
            for (std::size_t i = s < i0 ? i0 : s; i < e && i < i1; ++i) {
                const double xv = x_[i];
                if (!sorted_ && (xv < lo || xv > hi)) continue;
                const MinMaxBucket one = sample_bucket(i);
                if (one.empty) continue;
                const int c = column(xv);
                if (!acc.empty && c != acc_column) {
                    f(acc);
                    acc = MinMaxBucket{};
                }
                acc.add(xv, y_[i], i);
                acc_column = c;
            }
            if (!acc.empty) f(acc);
            return;
        }
        visit_node(level - 1, 2 * k, i0, i1, lo, hi, column, f);
        visit_node(level - 1, 2 * k + 1, i0, i1, lo, hi, column, f);
    }

    std::vector<double> x_, y_;
    bool sorted_ = true;
    MinMaxBucket bounds_;
    std::vector<std::vector<Node>> levels_;  // levels_[L][k] covers samples [k, k+1) x leaf x 2^L
};
