#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/workbench/portIdentity.h"

// Decides when to try a lost source again. A serial device is watched for: the ports are listed
// on a thread of its own every `scan_period`, and once the device is listed again (see
// PortIdentity::same_device) its current name is due. A socket peer is due once every
// `retry_period`. The owner polls `due` from a timer, runs the attempt itself (off its own
// thread) and reports how it ended. Attempts are at least `retry_period` apart, so a source that
// opens and fails at once is not hammered. Used from one thread; the lister runs on the scanner.
class ReconnectWatcher {
public:
    using Clock = std::chrono::steady_clock;
    using Lister = std::function<std::vector<PortIdentity>()>;

    explicit ReconnectWatcher(Lister lister, Clock::duration scan_period = std::chrono::milliseconds(200),
                              Clock::duration retry_period = std::chrono::seconds(1));
    ~ReconnectWatcher();
    ReconnectWatcher(const ReconnectWatcher&) = delete;
    ReconnectWatcher& operator=(const ReconnectWatcher&) = delete;

    // Starts watching for the serial device `lost`.
    void watch_device(PortIdentity lost);
    // Starts retrying the socket peer `endpoint` (returned as is by `due`).
    void watch_peer(std::string endpoint);
    // Stops watching; a scan under way is waited for.
    void cancel();
    bool watching() const { return _mode != Mode::none; }
    bool attempting() const { return _attempting; }

    // The port to open now, or nullopt. Once it returned a port, nothing is due until the attempt
    // is reported.
    std::optional<std::string> due(Clock::time_point now);
    // The attempt failed: watching goes on (a device must be listed again by a later scan).
    void attempt_failed();
    // The attempt opened the source: watching ends.
    void attempt_succeeded() { cancel(); }

private:
    enum class Mode { none, device, peer };
    void _scan_loop(PortIdentity lost);
    void _stop_scanner();

    Lister _lister;
    Clock::duration _scan_period;
    Clock::duration _retry_period;
    Mode _mode = Mode::none;
    std::string _endpoint;
    bool _attempting = false;
    std::optional<Clock::time_point> _last_attempt;

    std::thread _scanner;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;                // guarded by _mutex
    std::optional<std::string> _found;  // guarded by _mutex: the device's name in the latest scan
};
