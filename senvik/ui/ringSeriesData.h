#pragma once

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include <QRectF>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_series_data.h>

#include "senvik/core/view/minMaxBucket.h"
#include "senvik/core/pipeline/ringBuffer.h"

// A plot series read straight from the Worker's ring buffers, without a copy: sample i (0 = newest)
// is (x[i], y[i] - minus[i]), or (x[i], y[i]) without `minus`. The length is the shortest buffer's.
struct RingSeries {
    const RingBuffer* x = nullptr;
    const RingBuffer* y = nullptr;
    const RingBuffer* minus = nullptr;

    std::size_t size() const;
    double x_at(std::size_t i) const { return (*x)[i]; }
    double y_at(std::size_t i) const { return minus ? (*y)[i] - (*minus)[i] : (*y)[i]; }
    // Absolute position of sample i's successor in y's append count (sample i sits at key() - 1 - i).
    std::uint64_t key() const { return y ? y->appended() : 0; }

    bool operator==(const RingSeries&) const = default;
};

// Min/max digest of a RingSeries in buckets of a power-of-two number of samples, aligned to absolute
// sample positions. Buckets stay valid while the data scrolls, so an update only folds in the samples
// appended since the last one; bounds and drawing then cost work per bucket, not per sample.
// The digest reads the ring buffers only inside update(): drawing works from the digest alone, so a
// buffer that is reset or dropped later (Clear, Disconnect) never leaves a dangling read behind.
// With one sample per bucket the digest holds the samples themselves. Non-finite values are left out
// of every bucket and bound.
class SeriesDigest {
public:
    using Bucket = MinMaxBucket;

    // Brings the digest up to date with `series` using buckets of `bucket_size` samples (rounded down
    // to a power of two). A different source, bucket size or buffer (reset, wrap-around beyond what
    // was seen, shifted pairing) rebuilds it from the buffers.
    void update(const RingSeries& series, std::size_t bucket_size);
    void clear();

    std::size_t size() const { return size_; }
    std::size_t bucket_size() const { return bucket_; }
    const RingSeries& series() const { return series_; }
    std::uint64_t end() const { return end_; }
    // Bounds of the finite samples; has_bounds() is false when there is none.
    bool has_bounds() const { return has_bounds_; }
    QRectF bounds() const;
    double y_lo() const { return bounds_.y_lo; }
    double y_hi() const { return bounds_.y_hi; }
    // Any finite non-zero y among the samples.
    bool any_nonzero_y() const { return has_bounds_ && (bounds_.y_lo != 0.0 || bounds_.y_hi != 0.0); }
    // Number of full rebuilds so far (for tests and benchmarks).
    std::size_t rebuilds() const { return rebuilds_; }
    // Oldest finite sample of the bucket that holds sample i (0 = newest); exact with one sample per
    // bucket. NaN for a non-finite sample.
    QPointF sample(std::size_t i) const;

    // Calls f(const Bucket&) for every non-empty bucket from oldest to newest; the oldest one may be
    // cut off by the window start.
    template <class F>
    void for_each_bucket(F&& f) const
    {
        if (size_ == 0) return;
        if (!head_.empty) f(head_);
        const std::size_t ring = buckets_.size();
        std::size_t slot = static_cast<std::size_t>(first_bucket_ % ring);
        for (std::uint64_t b = first_bucket_; b * bucket_ < folded_end(); ++b) {
            const Bucket& bk = buckets_[slot];
            if (!bk.empty) f(bk);
            if (++slot == ring) slot = 0;
        }
    }

private:
    std::uint64_t folded_end() const { return pos_ < end_ ? pos_ : end_; }
    const Bucket& bucket(std::uint64_t b) const { return buckets_[b % buckets_.size()]; }
    void fold(std::uint64_t from, std::uint64_t to);
    // Re-forms the buckets folded so far into buckets of k samples in a ring of `ring_slots`.
    void regroup(std::size_t k, std::size_t ring_slots, std::uint64_t window_start);
    void push_extremes(std::uint64_t b);
    void recompute_head_and_bounds();

    RingSeries series_;
    std::size_t bucket_ = 0;
    std::size_t size_ = 0;              // samples in the window
    std::uint64_t end_ = 0;             // absolute end of the window (exclusive)
    std::uint64_t pos_ = 0;             // positions from the first bucket up to pos_ are folded in
    std::uint64_t first_bucket_ = 0;    // first bucket wholly inside the window
    std::int64_t x_shift_ = 0, m_shift_ = 0;
    std::size_t capacity_ = 0;
    double check_x_ = 0, check_y_ = 0;  // newest folded sample, to notice a replaced buffer
    // Storage of the ring. Its slots are left unwritten until a fold or a merge writes them (only
    // written slots are ever read), so a large ring costs address space, not touched memory: the
    // ring is made large enough once not to grow while the buffer fills, and no pass pays for
    // touching fresh pages of a whole new ring.
    class Ring {
    public:
        Ring() = default;
        explicit Ring(std::size_t n);
        ~Ring() { std::free(data_); }
        Ring(Ring&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
        Ring& operator=(Ring&& o) noexcept;
        std::size_t size() const { return size_; }
        Bucket& operator[](std::size_t i) { return data_[i]; }
        const Bucket& operator[](std::size_t i) const { return data_[i]; }

    private:
        Bucket* data_ = nullptr;
        std::size_t size_ = 0;
    };
    static std::size_t ring_size(std::size_t capacity, std::size_t k, std::size_t live);

    Ring buckets_;                      // ring of buckets, slot = bucket number % size
    Bucket head_;                       // the part of the window before the first bucket
    // Bucket numbers in ascending order whose x_lo, x_hi, y_lo, y_hi is the extreme of every later
    // bucket (sliding-window extremes): the front is the extreme of the window, O(1) per pass.
    std::array<std::deque<std::uint64_t>, 4> extremes_;
    Bucket bounds_;
    bool has_bounds_ = false;
    std::size_t rebuilds_ = 0;
};

// QwtSeriesData adapter over a curve's digest: no copy of the buffers, bounds from the digest.
class DigestSeriesData : public QwtSeriesData<QPointF> {
public:
    explicit DigestSeriesData(const SeriesDigest* digest) : digest_(digest) {}
    size_t size() const override { return digest_->size(); }
    QPointF sample(size_t i) const override { return digest_->sample(i); }
    QRectF boundingRect() const override { return digest_->bounds(); }

private:
    const SeriesDigest* digest_;
};
