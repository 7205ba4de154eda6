#include "senvik/ui/ringSeriesData.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Bitwise equality, so that a NaN compares equal to itself.
bool same_value(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

std::size_t RingSeries::size() const
{
    if (!x || !y) return 0;
    std::size_t n = std::min(x->size(), y->size());
    if (minus) n = std::min(n, minus->size());
    return n;
}

SeriesDigest::Ring::Ring(std::size_t n) : data_(static_cast<Bucket*>(std::malloc(n * sizeof(Bucket)))), size_(n)
{
    // Bucket is an implicit-lifetime aggregate: slots come to life when first written.
    if (!data_ && n > 0) throw std::bad_alloc();
}

SeriesDigest::Ring& SeriesDigest::Ring::operator=(Ring&& o) noexcept
{
    if (this != &o) {
        std::free(data_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

std::size_t SeriesDigest::ring_size(std::size_t capacity, std::size_t k, std::size_t live)
{
    // Room for the window to grow to twice its size, and at least for the buckets of a wide
    // canvas (the plot keeps fewer than two buckets per pixel column), so that a filling buffer
    // seldom makes the ring grow; never more than the buffer can fill.
    constexpr std::size_t at_least = 4096;
    return std::min(capacity / k + 3, std::max(2 * live, at_least));
}

void SeriesDigest::clear()
{
    *this = SeriesDigest{};
}

void SeriesDigest::update(const RingSeries& series, std::size_t bucket_size)
{
    const std::size_t k = std::bit_floor(std::max<std::size_t>(bucket_size, 1));
    const std::size_t n = series.size();
    if (n == 0) {
        const std::size_t rebuilds = rebuilds_;
        clear();
        rebuilds_ = rebuilds;
        series_ = series;
        return;
    }
    const std::uint64_t end = series.key();
    const std::int64_t x_shift = static_cast<std::int64_t>(series.x->appended() - end);
    const std::int64_t m_shift = series.minus ? static_cast<std::int64_t>(series.minus->appended() - end) : 0;
    std::size_t capacity = std::min(series.x->size_max(), series.y->size_max());
    if (series.minus) capacity = std::min(capacity, series.minus->size_max());
    // Buckets alive at once: those wholly inside the window, the one cut by its end, and one spare.
    const std::size_t live = n / k + 3;

    // Same buffers as last time, grown or scrolled forwards only.
    bool same_data = series == series_ && bucket_ > 0 && x_shift == x_shift_ && m_shift == m_shift_ &&
                     capacity == capacity_ && end >= end_ && n >= size_ && pos_ >= end - n &&
                     end - n >= end_ - size_;
    // The newest sample seen last time must still read the same, else the buffer was replaced.
    if (same_data && end_ > 0 && end_ - 1 >= end - n) {
        const std::size_t idx = static_cast<std::size_t>(end - end_);
        same_data = same_value(series.x_at(idx), check_x_) && same_value(series.y_at(idx), check_y_);
    }
    const bool incremental = same_data && k == bucket_ && live <= buckets_.size();

    if (!incremental && same_data && k >= bucket_) {
        // Larger buckets or a larger ring over the same data: merge the buckets already made
        // instead of reading every sample again (a filling buffer would stall the pass).
        regroup(k, ring_size(capacity, k, live), end - n);
    } else if (!incremental) {
        ++rebuilds_;
        series_ = series;
        bucket_ = k;
        x_shift_ = x_shift;
        m_shift_ = m_shift;
        capacity_ = capacity;
        buckets_ = Ring(ring_size(capacity, k, live));
        first_bucket_ = ceil_div(end - n, k);
        pos_ = first_bucket_ * k;
        for (auto& q : extremes_) q.clear();
    }
    end_ = end;
    size_ = n;
    if (end_ > pos_) {
        fold(pos_, end_);
        pos_ = end_;
    }
    first_bucket_ = std::max(first_bucket_, ceil_div(end_ - n, k));
    check_x_ = series.x_at(0);
    check_y_ = series.y_at(0);
    recompute_head_and_bounds();
}

void SeriesDigest::regroup(std::size_t k, std::size_t ring_slots, std::uint64_t window_start)
{
    ++rebuilds_;
    const std::size_t r = k / bucket_;
    const std::uint64_t first = ceil_div(window_start, k);
    // The merged buckets go through a scratch list, so that a ring of unchanged size takes them in
    // place: while the buffer fills they land on slots written before, which costs no fresh pages.
    static thread_local std::vector<Bucket> merged;
    merged.clear();
    if (pos_ > first * k) {
        const std::uint64_t last_old = (pos_ - 1) / bucket_;
        const std::uint64_t last = (pos_ - 1) / k + 1;
        for (std::uint64_t j = first; j < last; ++j) {
            Bucket m;
            for (std::uint64_t b = std::max(j * r, first_bucket_); b < (j + 1) * r && b <= last_old; ++b)
                m.append(bucket(b));
            merged.push_back(m);
        }
    }
    if (ring_slots != buckets_.size()) buckets_ = Ring(ring_slots);
    for (std::size_t i = 0; i < merged.size(); ++i) buckets_[(first + i) % ring_slots] = merged[i];
    bucket_ = k;
    first_bucket_ = first;
    pos_ = std::max(pos_, first * k);
    for (auto& q : extremes_) q.clear();
    for (std::size_t i = 0; i < merged.size(); ++i) push_extremes(first + i);
}

void SeriesDigest::fold(std::uint64_t from, std::uint64_t to)
{
    const std::size_t ring = buckets_.size();
    for (std::uint64_t p = from; p < to; ++p) {
        const std::uint64_t b = p / bucket_;
        Bucket& bk = buckets_[b % ring];
        if (p % bucket_ == 0) bk = Bucket{};
        const std::size_t idx = static_cast<std::size_t>(end_ - 1 - p);
        bk.add(series_.x_at(idx), series_.y_at(idx), p);
        if ((p + 1) % bucket_ == 0 || p + 1 == to) push_extremes(b);
    }
}

void SeriesDigest::push_extremes(std::uint64_t b)
{
    const Bucket& nb = bucket(b);
    if (nb.empty) return;
    // A later bucket at least as extreme makes an earlier one useless; b itself may be in the
    // queues from an earlier fold of the same (then unfinished) bucket.
    const auto push = [&](std::deque<std::uint64_t>& q, auto dominated) {
        while (!q.empty() && (q.back() == b || dominated(bucket(q.back())))) q.pop_back();
        q.push_back(b);
    };
    push(extremes_[0], [&](const Bucket& o) { return o.x_lo >= nb.x_lo; });
    push(extremes_[1], [&](const Bucket& o) { return o.x_hi <= nb.x_hi; });
    push(extremes_[2], [&](const Bucket& o) { return o.y_lo >= nb.y_lo; });
    push(extremes_[3], [&](const Bucket& o) { return o.y_hi <= nb.y_hi; });
}

void SeriesDigest::recompute_head_and_bounds()
{
    head_ = Bucket{};
    const std::uint64_t stop = std::min<std::uint64_t>(first_bucket_ * bucket_, end_);
    for (std::uint64_t p = end_ - size_; p < stop; ++p) {
        const std::size_t idx = static_cast<std::size_t>(end_ - 1 - p);
        head_.add(series_.x_at(idx), series_.y_at(idx), p);
    }

    for (auto& q : extremes_)
        while (!q.empty() && q.front() < first_bucket_) q.pop_front();
    Bucket all = head_;
    if (!extremes_[0].empty()) {
        const double x_lo = bucket(extremes_[0].front()).x_lo;
        const double x_hi = bucket(extremes_[1].front()).x_hi;
        const double y_lo = bucket(extremes_[2].front()).y_lo;
        const double y_hi = bucket(extremes_[3].front()).y_hi;
        if (all.empty) {
            all.x_lo = x_lo;
            all.x_hi = x_hi;
            all.y_lo = y_lo;
            all.y_hi = y_hi;
            all.empty = false;
        } else {
            all.x_lo = std::min(all.x_lo, x_lo);
            all.x_hi = std::max(all.x_hi, x_hi);
            all.y_lo = std::min(all.y_lo, y_lo);
            all.y_hi = std::max(all.y_hi, y_hi);
        }
    }
    bounds_ = all;
    has_bounds_ = !all.empty;
}

QPointF SeriesDigest::sample(std::size_t i) const
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (i >= size_) return {nan, nan};
    const std::uint64_t p = end_ - 1 - i;
    const Bucket& b = p < first_bucket_ * bucket_ ? head_ : buckets_[(p / bucket_) % buckets_.size()];
    if (b.empty) return {nan, nan};
    return {b.x_first, b.y_first};
}

QRectF SeriesDigest::bounds() const
{
    if (!has_bounds_) return QRectF(1.0, 1.0, -2.0, -2.0);  // invalid: left out of autoscaling
    return QRectF(bounds_.x_lo, bounds_.y_lo, bounds_.x_hi - bounds_.x_lo, bounds_.y_hi - bounds_.y_lo);
}
