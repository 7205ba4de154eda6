/*
 * Holds paired x and y samples, oldest first, and answers questions about them. Construction trims
 * both vectors to one length, then `build` checks whether x runs forward and stacks min/max nodes,
 * from runs of `leaf` samples up to a single root. The sorted flag decides how lookups work:
 * binary search when it is set, a scan of the samples when it is not. Nodes hold sample indices
 * rather than copies, so they fit x_ and y_ just as they stood when `build` ran.
 */
#include "senvik/core/view/seriesSnapshot.h"

#include <algorithm>
#include <cmath>

#include "senvik/core/pipeline/ringBuffer.h"

SeriesSnapshot::SeriesSnapshot(std::vector<double> x, std::vector<double> y) : x_(std::move(x)), y_(std::move(y))
{
    // Both end at the newest sample: cut the older end of the longer one.
    if (x_.size() > y_.size()) x_.erase(x_.begin(), x_.begin() + static_cast<std::ptrdiff_t>(x_.size() - y_.size()));
    if (y_.size() > x_.size()) y_.erase(y_.begin(), y_.begin() + static_cast<std::ptrdiff_t>(y_.size() - x_.size()));
    build();
}

SeriesSnapshot SeriesSnapshot::from_rings(const RingBuffer& x, const RingBuffer& y, const RingBuffer* minus)
{
    // The rings may be filled to different depths; index 0 is the newest in each, so the shared n
    // newest entries line up.
    std::size_t n = std::min(x.size(), y.size());
    if (minus) n = std::min(n, minus->size());
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Turns newest-first into oldest-first: with n = 3, i = 0, 1, 2 reads ring entries 2, 1,
        // 0.
        const std::size_t r = n - 1 - i;  // ring index, 0 = newest
        xs[i] = x[r];
        ys[i] = minus ? y[r] - (*minus)[r] : y[r];
    }
    return SeriesSnapshot(std::move(xs), std::move(ys));
}

void SeriesSnapshot::build()
{
    const std::size_t n = x_.size();
    sorted_ = true;
    // A NaN or infinite x also clears the flag, because binary search needs a true order. Later
    // code may therefore take each x as finite when sorted_ is set.
    for (std::size_t i = 0; i < n && sorted_; ++i)
        sorted_ = std::isfinite(x_[i]) && (i == 0 || x_[i - 1] <= x_[i]);

    bounds_ = MinMaxBucket{};
    levels_.clear();
    if (n == 0) return;
    // Rounds up so that a partial last run gets a node: 70 samples give (70 + 31) / 32 = 3 nodes,
    // the last covering samples 64 to 69.
    std::vector<Node> level((n + leaf - 1) / leaf);
    for (std::size_t k = 0; k < level.size(); ++k) {
        Node& node = level[k];
        for (std::size_t i = k * leaf; i < n && i < (k + 1) * leaf; ++i) {
            const double xv = x_[i], yv = y_[i];
            if (!std::isfinite(xv) || !std::isfinite(yv)) continue;
            const auto idx = static_cast<std::uint32_t>(i);
            if (node.empty()) {
                // The first finite sample sets all ranges and indices. A node whose samples are
                // all non-finite keeps `none` and stays empty.
                node = Node{xv, xv, yv, yv, idx, idx, idx, idx};
                continue;
            }
            node.last = idx;
            node.x_lo = std::min(node.x_lo, xv);
            node.x_hi = std::max(node.x_hi, xv);
            // Strict, so the oldest of equal extremes keeps the index, as in MinMaxBucket.
            if (yv < node.y_lo) {
                node.y_lo = yv;
                node.lo = idx;
            }
            if (yv > node.y_hi) {
                node.y_hi = yv;
                node.hi = idx;
            }
        }
    }
    levels_.push_back(std::move(level));
    // Halves the node count until one root is left, such as 3, 2, 1. Node k must cover nodes 2k
    // and 2k + 1 of the level below, since visit_node finds the children by that rule.
    while (levels_.back().size() > 1) {
        const std::vector<Node>& below = levels_.back();
        std::vector<Node> up((below.size() + 1) / 2);
        for (std::size_t k = 0; k < up.size(); ++k) {
            const Node& a = below[2 * k];
            const Node b = 2 * k + 1 < below.size() ? below[2 * k + 1] : Node{};
            if (a.empty() || b.empty()) {
                up[k] = a.empty() ? b : a;
                continue;
            }
            // Starting from the older half keeps its `first`, and its extremes on a tie.
            Node m = a;
            m.last = b.last;
            m.x_lo = std::min(a.x_lo, b.x_lo);
            m.x_hi = std::max(a.x_hi, b.x_hi);
            if (b.y_lo < a.y_lo) {
                m.y_lo = b.y_lo;
                m.lo = b.lo;
            }
            if (b.y_hi > a.y_hi) {
                m.y_hi = b.y_hi;
                m.hi = b.hi;
            }
            up[k] = m;
        }
        // This may reallocate levels_ and leave `below` dangling, so nothing may read `below`
        // after it.
        levels_.push_back(std::move(up));
    }
    if (!levels_.back().empty() && !levels_.back()[0].empty()) bounds_ = bucket(levels_.back()[0]);
}

// Needs a non-empty node: the indices of an empty one are `none`, far outside x_. The order fields
// become sample indices.
MinMaxBucket SeriesSnapshot::bucket(const Node& n) const
{
    MinMaxBucket b;
    b.x_first = x_[n.first];
    b.y_first = y_[n.first];
    b.x_last = x_[n.last];
    b.y_last = y_[n.last];
    b.x_lo = n.x_lo;
    b.x_hi = n.x_hi;
    b.y_lo = n.y_lo;
    b.y_hi = n.y_hi;
    b.x_at_lo = x_[n.lo];
    b.x_at_hi = x_[n.hi];
    b.order_lo = n.lo;
    b.order_hi = n.hi;
    b.empty = false;
    return b;
}

MinMaxBucket SeriesSnapshot::sample_bucket(std::size_t i) const
{
    MinMaxBucket b;
    b.add(x_[i], y_[i], i);
    return b;
}

std::pair<std::size_t, std::size_t> SeriesSnapshot::index_range(double lo, double hi) const
{
    if (!sorted_) return {0, size()};
    // Written negated so that a NaN limit also gives an empty range.
    if (!(lo <= hi)) return {0, 0};
    const auto first = std::lower_bound(x_.begin(), x_.end(), lo);
    // Searching from `first` is enough as lo <= hi. For x of 1, 2, 2, 3 and limits 2 to 2 the
    // result is [1, 3).
    const auto last = std::upper_bound(first, x_.end(), hi);
    return {static_cast<std::size_t>(first - x_.begin()), static_cast<std::size_t>(last - x_.begin())};
}

std::optional<std::size_t> SeriesSnapshot::nearest(double x) const
{
    if (!std::isfinite(x)) return std::nullopt;
    std::optional<std::size_t> best;
    double best_d = 0;
    const auto consider = [&](std::size_t i) {
        if (!std::isfinite(x_[i]) || !std::isfinite(y_[i])) return;
        const double d = std::abs(x_[i] - x);
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    };
    if (!sorted_) {
        for (std::size_t i = 0; i < size(); ++i) consider(i);
        return best;
    }
    // Walk out from the insertion point to the nearest finite values on either side.
    const auto at = static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), x) - x_.begin());
    // The x values are finite here, so y alone is tested. Distances grow outwards, so the first
    // finite y on each side is the best of that side. The older side goes first and wins ties: for
    // x of 1, 2, 4 and a query of 3, index 1 is returned.
    for (std::size_t i = at; i > 0; --i)
        if (std::isfinite(y_[i - 1])) {
            consider(i - 1);
            break;
        }
    for (std::size_t i = at; i < size(); ++i)
        if (std::isfinite(y_[i])) {
            consider(i);
            break;
        }
    return best;
}

SeriesSnapshot::Statistics SeriesSnapshot::statistics(double a, double b) const
{
    Statistics s;
    if (a > b) std::swap(a, b);
    const auto [i0, i1] = index_range(a, b);
    double mean = 0, m2 = 0;
    for (std::size_t i = i0; i < i1; ++i) {
        const double xv = x_[i], yv = y_[i];
        // The x test matters for unsorted data, where index_range returns the whole series.
        if (!std::isfinite(xv) || !std::isfinite(yv) || xv < a || xv > b) continue;
        if (s.count == 0) s.min = s.max = yv;
        s.min = std::min(s.min, yv);
        s.max = std::max(s.max, yv);
        ++s.count;
        const double delta = yv - mean;  // Welford: stable for large values with small spread
        mean += delta / static_cast<double>(s.count);
        // Uses the old mean in delta and the new one here: for 2 then 4, delta is 2, the mean
        // becomes 3 and m2 is 2 * 1 = 2, so stddev is sqrt(2 / 2) = 1.
        m2 += delta * (yv - mean);
    }
    if (s.count > 0) {
        s.mean = mean;
        s.stddev = std::sqrt(m2 / static_cast<double>(s.count));
    }
    return s;
}
