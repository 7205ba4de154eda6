#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "senvik/common/logger.h"

// Collects every log message through the logger's user hook for the lifetime of the object.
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
            std::lock_guard lock(mutex_);
            entries_.push_back({level, tag, msg});
        });
    }
    ~LogCapture() { Logger::_set_user_handler({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<Entry> with_tag(const std::string& tag) const
    {
        std::vector<Entry> out;
        for (auto& e : entries())
            if (e.tag == tag) out.push_back(e);
        return out;
    }
    bool contains(Loggerlevel level, const std::string& tag, const std::string& msg) const
    {
        const auto all = entries();
        return std::any_of(all.begin(), all.end(),
                           [&](const Entry& e) { return e.level == level && e.tag == tag && e.msg == msg; });
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};
