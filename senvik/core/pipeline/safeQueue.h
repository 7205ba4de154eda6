#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

// What a bounded queue does with a put that finds it full.
enum class QueueOverflow {
    drop_oldest,  // the oldest items make room; they are counted as dropped
    wait,         // the producer waits until the consumer made room (nothing is lost)
};

// Bounds of a queue, in items and in bytes as its cost function counts them. The defaults leave
// a queue unbounded. One item larger than the byte bound is still admitted into an empty queue.
struct QueueLimit {
    std::size_t max_items = std::numeric_limits<std::size_t>::max();
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
    QueueOverflow overflow = QueueOverflow::drop_oldest;
};

// Thread-safe FIFO queue; items pass by value. Unbounded unless given a limit.
template <class T>
class SafeQueue {
public:
    using Cost = std::function<std::size_t(const T&)>;

    SafeQueue() = default;
    // `cost` gives an item's size in bytes for the byte bound; without it every item counts 1.
    explicit SafeQueue(QueueLimit limit, Cost cost = {}) : limit_(limit), cost_(std::move(cost)) {}

    void put(T item)
    {
        {
            std::unique_lock lock(mutex_);
            push_locked(lock, std::move(item));
        }
        ready_.notify_one();
    }

    // Puts the items in order under one lock with one wake-up of the consumer: a source hands
    // over a burst (one read, one tick) without waking the consumer once per item.
    template <class Items>
    void put_all(Items&& items)
    {
        {
            std::unique_lock lock(mutex_);
            for (auto& item : items) push_locked(lock, std::move(item));
        }
        ready_.notify_one();
    }

    bool empty() const
    {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // Bytes held, as the cost function counts them (items when there is none).
    std::size_t bytes() const
    {
        std::lock_guard lock(mutex_);
        return total_bytes_;
    }

    // Items and bytes dropped to make room since the queue was made.
    std::size_t dropped_items() const
    {
        std::lock_guard lock(mutex_);
        return dropped_items_;
    }
    std::size_t dropped_bytes() const
    {
        std::lock_guard lock(mutex_);
        return dropped_bytes_;
    }

    // Non-blocking get: nullopt when the queue is empty.
    std::optional<T> get_nowait()
    {
        std::optional<T> item;
        {
            std::lock_guard lock(mutex_);
            item = pop_locked();
        }
        if (item) room_.notify_all();
        return item;
    }

    // Get that waits at most `timeout_s` seconds for an item; nullopt when none came.
    std::optional<T> get(double timeout_s)
    {
        // Bounded so that the conversion to clock ticks cannot overflow (NaN counts as no wait).
        const double bounded = timeout_s > 0.0 ? (timeout_s < 1e7 ? timeout_s : 1e7) : 0.0;
        std::optional<T> item;
        {
            std::unique_lock lock(mutex_);
            ready_.wait_for(lock, std::chrono::duration<double>(bounded), [this] { return !items_.empty(); });
            item = pop_locked();
        }
        if (item) room_.notify_all();
        return item;
    }

    // Waits until an item is queued or `stop()` holds, at most `timeout_s` seconds; `stop` is
    // checked under the queue's lock, so a caller that sets its stop condition and then calls
    // `wake_all` is never missed.
    template <class StopPredicate>
    void wait_for_item(StopPredicate stop, double timeout_s = 1e7)
    {
        const double bounded = timeout_s > 0.0 ? (timeout_s < 1e7 ? timeout_s : 1e7) : 0.0;
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::duration<double>(bounded), [&] { return !items_.empty() || stop(); });
    }

    // Wakes every waiter so that it checks its stop condition again.
    void wake_all()
    {
        { std::lock_guard lock(mutex_); }
        ready_.notify_all();
    }

    // Moves every waiting item to the end of `out` under one lock; returns how many moved.
    std::size_t drain_into(std::deque<T>& out)
    {
        std::size_t n = 0;
        {
            std::lock_guard lock(mutex_);
            n = items_.size();
            if (out.empty()) {
                out.swap(items_);
            } else {
                for (auto& item : items_) out.push_back(std::move(item));
                items_.clear();
            }
            bytes_.clear();
            total_bytes_ = 0;
        }
        if (n > 0) room_.notify_all();
        return n;
    }

    void clear()
    {
        {
            std::lock_guard lock(mutex_);
            items_.clear();
            bytes_.clear();
            total_bytes_ = 0;
        }
        room_.notify_all();
    }

private:
    bool fits_locked(std::size_t bytes) const
    {
        return items_.size() < limit_.max_items && total_bytes_ + bytes <= limit_.max_bytes;
    }
    bool within_limit_locked() const { return items_.size() <= limit_.max_items && total_bytes_ <= limit_.max_bytes; }

    void push_locked(std::unique_lock<std::mutex>& lock, T item)
    {
        const std::size_t bytes = cost_ ? cost_(item) : 1;
        if (limit_.overflow == QueueOverflow::wait && !(items_.empty() || fits_locked(bytes))) {
            ready_.notify_one();  // what a burst queued so far must reach the consumer to make room
            room_.wait(lock, [&] { return items_.empty() || fits_locked(bytes); });
        }
        items_.push_back(std::move(item));
        if (cost_) bytes_.push_back(bytes);
        total_bytes_ += bytes;
        if (limit_.overflow == QueueOverflow::drop_oldest) {
            while (items_.size() > 1 && !within_limit_locked()) {
                ++dropped_items_;
                dropped_bytes_ += front_cost_locked();
                pop_front_locked();
            }
        }
    }

    std::size_t front_cost_locked() const { return cost_ ? bytes_.front() : 1; }

    void pop_front_locked()
    {
        total_bytes_ -= front_cost_locked();
        if (cost_) bytes_.pop_front();
        items_.pop_front();
    }

    std::optional<T> pop_locked()
    {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        pop_front_locked();
        return item;
    }

    QueueLimit limit_;
    Cost cost_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<T> items_;
    std::deque<std::size_t> bytes_;  // cost of each item, in step with items_; empty without `cost_`
    std::size_t total_bytes_ = 0;
    std::size_t dropped_items_ = 0;
    std::size_t dropped_bytes_ = 0;
};
