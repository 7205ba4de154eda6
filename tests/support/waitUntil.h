#pragma once
// Polling for a condition that another thread or process brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls `done` until it holds or `timeout_s` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done, double timeout_s = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testsupport
