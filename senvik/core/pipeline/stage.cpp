/*
 * Runs a stage's run() on its own thread and reports its end. One mutex and condition variable
 * serve both directions: stop() sets exit_ for the stage, body() sets finished_ for join().
 * Nothing clears exit_, so a stage started again after a stop sees the stop at once.
 */
#include "senvik/core/pipeline/stage.h"

#include <chrono>
#include <exception>

#include "senvik/common/logger.h"

namespace {
// Wait lengths in seconds, bounded so that the conversion to clock ticks cannot overflow.
std::chrono::duration<double> bounded_wait(double seconds)
{
    return std::chrono::duration<double>(seconds > 0.0 ? (seconds < 1e7 ? seconds : 1e7) : 0.0);
}
}  // namespace

Stage::~Stage() { shutdown(); }

void Stage::shutdown()
{
    if (thread_.joinable()) {
        // Named explicitly so that no derived stop() runs during destruction.
        Stage::stop();
        thread_.join();
    }
}

void Stage::start()
{
    if (thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        finished_ = false;
    }
    // Set before the thread exists, so a run() that ends at once cannot have its false
    // overwritten.
    running_ = true;
    try {
        thread_ = std::thread([this] { body(); });
    } catch (const std::exception& e) {
        running_ = false;
        Logger::e(tag(), std::string("Process failed to start: ") + e.what());
    }
}

void Stage::stop()
{
    {
        // Under the lock, a waiter cannot miss the change between its check and its sleep.
        std::lock_guard lock(mutex_);
        exit_ = true;
    }
    cv_.notify_all();
    interrupt();
}

bool Stage::join(double timeout_s)
{
    if (!thread_.joinable()) return true;
    std::unique_lock lock(mutex_);
    const bool ended = cv_.wait_for(lock, bounded_wait(timeout_s), [this] { return finished_; });
    lock.unlock();
    // After a timeout the thread stays joinable, so join() can be called again.
    if (ended) thread_.join();
    return ended;
}

bool Stage::wait_stop(double seconds)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bounded_wait(seconds), [this] { return exit_.load(); });
}

std::string SourceStage::end_reason() const
{
    std::lock_guard lock(reason_mutex_);
    return end_reason_;
}

void SourceStage::set_end_reason(std::string reason)
{
    std::lock_guard lock(reason_mutex_);
    end_reason_ = std::move(reason);
}

void Stage::body()
{
    try {
        run();
    } catch (const std::exception& e) {
        Logger::e(tag(), std::string("Process failed: ") + e.what());
    } catch (...) {
        Logger::e(tag(), "Process failed");
    }
    running_ = false;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    cv_.notify_all();
}
