/*
 * Hands out the name to reopen when an attempt is due. For a device, a scanner thread stores each
 * scan's outcome in _found under _mutex and due() picks it up there; for a peer no thread runs and
 * the stored endpoint is returned.
 */
#include "senvik/core/workbench/reconnectWatcher.h"

ReconnectWatcher::ReconnectWatcher(Lister lister, Clock::duration scan_period, Clock::duration retry_period)
    : _lister(std::move(lister)), _scan_period(scan_period), _retry_period(retry_period)
{
}

ReconnectWatcher::~ReconnectWatcher() { cancel(); }

void ReconnectWatcher::watch_device(PortIdentity lost)
{
    // Joins an earlier scanner first: assigning to a std::thread that is still joinable terminates
    // the program.
    cancel();
    _mode = Mode::device;
    {
        std::lock_guard lock(_mutex);
        _stop = false;
        _found.reset();
    }
    _scanner = std::thread([this, lost = std::move(lost)] { _scan_loop(lost); });
}

void ReconnectWatcher::watch_peer(std::string endpoint)
{
    cancel();
    _mode = Mode::peer;
    _endpoint = std::move(endpoint);
}

void ReconnectWatcher::cancel()
{
    _stop_scanner();
    _mode = Mode::none;
    _attempting = false;
}

void ReconnectWatcher::_stop_scanner()
{
    if (!_scanner.joinable()) return;
    {
        std::lock_guard lock(_mutex);
        // Set under the mutex so that the scanner cannot miss it between testing _stop and going
        // to sleep.
        _stop = true;
    }
    _wake.notify_all();
    _scanner.join();
}

std::optional<std::string> ReconnectWatcher::due(Clock::time_point now)
{
    if (_mode == Mode::none || _attempting) return std::nullopt;
    // cancel() keeps _last_attempt, so the spacing also holds across a new watch.
    if (_last_attempt && now - *_last_attempt < _retry_period) return std::nullopt;
    std::optional<std::string> port;
    if (_mode == Mode::peer) {
        port = _endpoint;
    } else {
        std::lock_guard lock(_mutex);
        port = _found;
    }
    if (port) {
        _attempting = true;
        _last_attempt = now;
    }
    return port;
}

void ReconnectWatcher::attempt_failed()
{
    _attempting = false;
    // The device must show up in a scan made after this failure before it is tried again.
    std::lock_guard lock(_mutex);
    _found.reset();
}

void ReconnectWatcher::_scan_loop(PortIdentity lost)
{
    std::unique_lock lock(_mutex);
    while (!_stop) {
        // The lister runs unlocked, so a slow listing does not hold up due().
        lock.unlock();
        std::optional<std::string> found;
        for (const PortIdentity& port : _lister())
            if (lost.same_device(port)) {
                found = port.name;
                break;
            }
        lock.lock();
        if (_stop) break;
        // Also stores nullopt, which withdraws the name of a device that has vanished again.
        _found = std::move(found);
        _wake.wait_for(lock, _scan_period, [this] { return _stop; });
    }
}
