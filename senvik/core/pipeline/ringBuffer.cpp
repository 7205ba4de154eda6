/*
 * Keeps the newest values in a fixed array and overwrites the oldest once it is full. Every append
 * moves head_, and the two runs derived from head_ and size_ give the readers their order.
 */
#include "senvik/core/pipeline/ringBuffer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

RingBuffer::RingBuffer(std::size_t size_max, double default_value)
    : data_(size_max, default_value), size_max_(size_max), default_value_(default_value)
{
}

void RingBuffer::append(double value)
{
    // Without storage there is no slot at head_ to write.
    if (size_max_ == 0) return;
    if (size_ == size_max_) {
        // The value about to be overwritten leaves the non-zero count first.
        if (data_[head_] != 0.0) --nonzero_;
    } else {
        ++size_;
    }
    data_[head_] = value;
    if (value != 0.0) ++nonzero_;
    if (++head_ == size_max_) head_ = 0;
    ++appended_;
}

std::vector<double> RingBuffer::get_partial() const
{
    std::vector<double> out;
    out.reserve(size_);
    const auto newer = newer_run();
    const auto older = older_run();
    // Each run is stored oldest first, so both are read backwards. Capacity 3 after appending 1,
    // 2, 3, 4 holds [4, 2, 3] with head_ 1: newer [4], older [2, 3], result 4, 3, 2.
    out.insert(out.end(), newer.rbegin(), newer.rend());
    out.insert(out.end(), older.rbegin(), older.rend());
    return out;
}

std::vector<double> RingBuffer::get_all() const
{
    std::vector<double> out = get_partial();
    out.resize(size_max_, default_value_);
    return out;
}

std::span<const double> RingBuffer::older_run() const
{
    if (size_ < size_max_) return {};  // not wrapped yet: everything is in the newer run
    return std::span<const double>(data_.data() + head_, size_max_ - head_);
}

std::span<const double> RingBuffer::newer_run() const
{
    if (size_ < size_max_) return std::span<const double>(data_.data(), size_);
    return std::span<const double>(data_.data(), head_);
}

std::string RingBuffer::to_string() const
{
    const std::vector<double> all = get_all();
    const std::vector<double> filled = get_partial();
    return fmt::format("{}\t{}\t{}\t{}", all, size_, std::vector<double>(all.rbegin(), all.rend()),
                       std::vector<double>(filled.rbegin(), filled.rend()));
}
