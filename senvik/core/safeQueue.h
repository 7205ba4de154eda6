#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

// Unbounded thread-safe FIFO queue; items pass by value.
template <class T>
class SafeQueue {
public:
    void put(T item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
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

    // Non-blocking get: nullopt when the queue is empty.
    std::optional<T> get_nowait()
    {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // Get that waits at most `timeout_s` seconds for an item; nullopt when none came.
    std::optional<T> get(double timeout_s)
    {
        // Bounded so that the conversion to clock ticks cannot overflow (NaN counts as no wait).
        const double bounded = timeout_s > 0.0 ? (timeout_s < 1e7 ? timeout_s : 1e7) : 0.0;
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::duration<double>(bounded), [this] { return !items_.empty(); });
        return pop_locked();
    }

    // Waits until an item is queued or `stop()` holds; `stop` is checked under the queue's lock, so
    // a caller that sets its stop condition and then calls `wake_all` is never missed.
    template <class StopPredicate>
    void wait_for_item(StopPredicate stop)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || stop(); });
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
        std::lock_guard lock(mutex_);
        const std::size_t n = items_.size();
        if (out.empty()) {
            out.swap(items_);
        } else {
            for (auto& item : items_) out.push_back(std::move(item));
            items_.clear();
        }
        return n;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    std::optional<T> pop_locked()
    {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};
