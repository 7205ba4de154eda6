#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Fixed-capacity buffer of doubles, read newest first (index 0 is the latest sample).
// Storage is circular, so an append costs O(1) whatever the capacity. A buffer of capacity 0
// stays empty. It also counts its non-zero filled values, so "any non-zero element" is O(1).
class RingBuffer {
public:
    explicit RingBuffer(std::size_t size_max, double default_value = 0.0);

    void append(double value);

    // The whole storage, size_max elements, newest first, with the default-valued tail.
    std::vector<double> get_all() const;
    // The appended values only, newest first. A snapshot: later appends do not change it.
    std::vector<double> get_partial() const;

    // Storage element at `position` (0 = newest); the default value past the filled part.
    double operator[](std::size_t position) const
    {
        if (position >= size_) return default_value_;
        std::size_t physical = head_ + size_max_ - 1 - position;
        if (physical >= size_max_) physical -= size_max_;
        return data_[physical];
    }

    std::size_t size() const { return size_; }
    std::size_t size_max() const { return size_max_; }
    bool full() const { return size_ == size_max_; }
    // Appends since construction: the absolute position of the next sample.
    std::uint64_t appended() const { return appended_; }
    // Number of non-zero values among the filled part.
    std::size_t nonzero_count() const { return nonzero_; }
    bool any_nonzero() const { return nonzero_ != 0; }

    // The filled part as at most two contiguous runs in oldest-to-newest order: first the older
    // run, then the newer one (either may be empty).
    std::span<const double> older_run() const;
    std::span<const double> newer_run() const;

    // Debug text: storage, size, storage oldest first, filled part oldest first, tab-separated.
    std::string to_string() const;

private:
    std::vector<double> data_;  // physical slot of the next append is head_
    std::size_t size_max_;
    double default_value_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t appended_ = 0;
    std::size_t nonzero_ = 0;
};
