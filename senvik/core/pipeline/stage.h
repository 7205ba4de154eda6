#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// A concurrent pipeline stage running `run()` on its own thread. `stop()` signals and returns at
// once: a stage sleeping in `wait_stop` wakes immediately, and `interrupt()` ends whatever else
// the stage blocks in. Derived classes log their own life-cycle lines and do their final drains
// inside `run()` after the stop event.
class Stage {
public:
    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    virtual ~Stage();  // signals stop and joins a thread that still runs

    void start();
    virtual void stop();
    bool is_running() const { return running_.load(); }

    // What the stage has handled since it started, for the status bar; safe from any thread.
    struct Counts {
        std::size_t handled = 0;   // records parsed, rows written
        std::size_t rejected = 0;  // lines that could not be taken
        std::size_t lost = 0;      // rows that never reached their file
    };
    virtual Counts counts() const { return {}; }
    // Waits at most `timeout_s` seconds for the task to end; true when it has ended.
    bool join(double timeout_s);

protected:
    virtual void run() = 0;
    // Tag under which the base class logs an exception that escaped run().
    virtual std::string tag() const = 0;
    // Ends a blocking call of run() (a receive, a queue wait). Called by every stop, also the one
    // of `shutdown()`, after the stop event is set; must not block.
    virtual void interrupt() {}

    bool stop_requested() const { return exit_.load(); }
    // Sleeps up to `seconds`, returning early (true) when the stop event is set.
    bool wait_stop(double seconds);
    // Call from a derived destructor so run() never executes on a half-destroyed object.
    void shutdown();

private:
    void body();

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> exit_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
};

// A stage that reads from a device or peer: `open` runs before `start`, on the caller's thread or on
// a thread of its own (see `Worker::begin_start`).
class SourceStage : public Stage {
public:
    virtual bool open(const std::string& port, double speed) = 0;
    // Why the stage ended by itself ("device disconnected", "connection closed by the peer");
    // empty while it runs or after a stop.
    std::string end_reason() const;

protected:
    void set_end_reason(std::string reason);

private:
    mutable std::mutex reason_mutex_;
    std::string end_reason_;
};
