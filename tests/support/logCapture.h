/*
 * Records log messages so that a test can ask what was logged, also from other threads. The
 * constructor hooks a handler into Logger that appends under a mutex, and the destructor empties
 * the hook. Queries filter a copy taken by entries(), so the lock is not held while they compare
 * or while wait_for() sleeps between polls.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "senvik/common/logger.h"

// Collects every log message through the log hook while it lives.
class LogCapture {
public:
    struct Entry {
        Loggerlevel level;
        std::string tag;
        std::string msg;
    };

    LogCapture()
    {
        Logger::_set_user_handler([this](const std::any&, Loggerlevel level, const std::string& tag,
                                         const std::string& msg) {
            std::lock_guard lock(_mutex);
            _entries.push_back({level, tag, msg});
        });
    }
    ~LogCapture() { Logger::_set_user_handler({}); }
    // The handler holds `this`, so a copy would not be the object that receives messages.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void clear()
    {
        std::lock_guard lock(_mutex);
        _entries.clear();
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(_mutex);
        return _entries;
    }
    std::vector<Entry> with_tag(const std::string& tag) const
    {
        std::vector<Entry> out;
        for (const Entry& e : entries())
            if (e.tag == tag) out.push_back(e);
        return out;
    }
    // Messages of `tag` (and `level`, unless verbose is given), in order.
    std::vector<std::string> messages(const std::string& tag, Loggerlevel level = Loggerlevel::verbose) const
    {
        // Verbose is the value for "no level filter", so verbose messages cannot be asked for
        // alone.
        std::vector<std::string> out;
        for (const Entry& e : entries())
            if (e.tag == tag && (level == Loggerlevel::verbose || e.level == level)) out.push_back(e.msg);
        return out;
    }
    int count(const std::string& tag, const std::string& msg) const
    {
        int n = 0;
        // Adds 1 for each entry whose tag and whole text match; part of a message does not count.
        for (const Entry& e : entries()) n += e.tag == tag && e.msg == msg;
        return n;
    }
    bool contains(const std::string& tag, const std::string& msg) const { return count(tag, msg) > 0; }
    bool contains(Loggerlevel level, const std::string& tag, const std::string& msg) const
    {
        // One snapshot for both iterators; two calls to entries() would give iterators of
        // different vectors.
        const auto all = entries();
        return std::any_of(all.begin(), all.end(),
                           [&](const Entry& e) { return e.level == level && e.tag == tag && e.msg == msg; });
    }
    // Waits until `msg` has been logged under `tag`.
    bool wait_for(const std::string& tag, const std::string& msg, double timeout_s = 10.0) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        // Messages logged before the call count too. The log is checked before the deadline, so
        // even a zero timeout looks once.
        while (!contains(tag, msg)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
};
