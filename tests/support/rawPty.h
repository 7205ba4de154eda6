#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ptyPair.h"

namespace testsupport {

// A pseudo-terminal whose master side the test writes and reads.
class RawPty {
public:
    RawPty() { open_raw_pty(_master, _slave, _path); }
    ~RawPty()
    {
        if (_slave >= 0) ::close(_slave);
        if (_master >= 0) ::close(_master);
    }
    const std::string& path() const { return _path; }
    void write(const std::string& bytes) { ASSERT_EQ(::write(_master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // Writes what the pty takes now without waiting; returns the bytes taken (0 when full).
    std::size_t write_some(const char* data, std::size_t size)
    {
        const ssize_t n = ::write(_master, data, size);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Appends whatever the stage wrote so far to `received`, with the time each piece came.
    void poll_into(std::string& received, std::vector<std::pair<std::size_t, double>>* arrivals = nullptr)
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(_master, buf, sizeof buf)) > 0) {
            received.append(buf, static_cast<std::size_t>(n));
            if (arrivals) arrivals->push_back({received.size(), now()});
        }
    }
    static double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

private:
    int _master = -1, _slave = -1;
    std::string _path;
};

}  // namespace testsupport
