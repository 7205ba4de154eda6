/*
 * Checks how a lost source is recognised and when it is due to be opened again. A device is looked
 * up in a port list that a scanner thread reads, while a network peer is tried without one. due()
 * hands out the name to open and thereby begins an attempt, after which it returns nothing until
 * success or failure is reported. The tests pass the time to due() themselves, so retry waits cost
 * no real time; the scans do run in real time, so the tests wait by counting them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/workbench/portIdentity.h"
#include "senvik/core/workbench/reconnectWatcher.h"

namespace {

using namespace std::chrono_literals;
using Clock = ReconnectWatcher::Clock;

PortIdentity usb(std::string name, std::string serial, std::uint16_t vid = 0x0403, std::uint16_t pid = 0x6001)
{
    return PortIdentity{std::move(name), std::move(serial), vid, pid};
}
PortIdentity plain(std::string name) { return PortIdentity{std::move(name), {}, {}, {}}; }

TEST(PortIdentity, KnownBySerialAndIdsElseByName)
{
    struct Case {
        const char* what;
        PortIdentity lost, candidate;
        bool same;
    };
    // A serial number identifies a device only together with both ids. Without a serial number the
    // name decides, even when the ids are equal, since two adapters of one model share them.
    const Case cases[] = {
        {"adapter back under another name", usb("/dev/ttyUSB0", "A1"), usb("/dev/ttyUSB1", "A1"), true},
        {"another adapter at the same name", usb("/dev/ttyUSB0", "A1"), usb("/dev/ttyUSB0", "B2"), false},
        {"same serial, other product", usb("/dev/ttyUSB0", "A1", 0x0403, 0x6001),
         usb("/dev/ttyUSB1", "A1", 0x0403, 0x6015), false},
        {"same serial, other vendor", usb("/dev/ttyUSB0", "A1", 0x10c4, 0x6001), usb("/dev/ttyUSB1", "A1"), false},
        {"no serial number: by name", plain("/dev/ttyS0"), plain("/dev/ttyS0"), true},
        {"no serial number, other name", plain("/dev/ttyS0"), plain("/dev/ttyS1"), false},
        {"ids without serial number: by name", PortIdentity{"/dev/ttyACM0", {}, 0x2341, 0x0043},
         PortIdentity{"/dev/ttyACM1", {}, 0x2341, 0x0043}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lost.same_device(c.candidate), c.same) << c.what;
}

// A port list that the test changes while the watcher's scanner reads it.
class FakePorts {
public:
    void set(std::vector<PortIdentity> ports)
    {
        std::lock_guard lock(_mutex);
        _ports = std::move(ports);
    }
    std::vector<PortIdentity> list()
    {
        std::lock_guard lock(_mutex);
        // Counted under the same lock as the copy, so a scan counted after set() has returned is
        // sure to have taken the new list.
        ++_scans;
        return _ports;
    }
    int scans()
    {
        std::lock_guard lock(_mutex);
        return _scans;
    }

private:
    std::mutex _mutex;
    std::vector<PortIdentity> _ports;
    int _scans = 0;
};

// `due` at `at`, asked once the scanner has made a whole scan of the current list.
std::optional<std::string> due_after_scan(ReconnectWatcher& w, FakePorts& ports, Clock::time_point at)
{
    // The first further scan takes the current list, but its count rises before the scanner has
    // used the result. The second one shows that the scanner is done with the first. The loop has
    // no time limit, so call this only while a device is being watched.
    const int seen = ports.scans();
    while (ports.scans() < seen + 2) std::this_thread::sleep_for(1ms);
    return w.due(at);
}

class Watcher : public ::testing::Test {
protected:
    // Declared before the watcher so that it is destroyed after it: the scanner thread calls into
    // this list for as long as the watcher lives.
    FakePorts ports;
    ReconnectWatcher watcher{[this] { return ports.list(); }, 2ms, 1s};
};

TEST_F(Watcher, DeviceIsDueOnceListedAgainUnderItsCurrentName)
{
    const auto t0 = Clock::now();
    ports.set({plain("/dev/ttyS0")});
    watcher.watch_device(usb("/dev/ttyUSB0", "A1"));
    EXPECT_FALSE(due_after_scan(watcher, ports, t0));  // gone: nothing to open

    ports.set({plain("/dev/ttyS0"), usb("/dev/ttyUSB3", "A1")});
    EXPECT_EQ(due_after_scan(watcher, ports, t0), "/dev/ttyUSB3");
    EXPECT_TRUE(watcher.attempting());
    // Ten seconds is far beyond the retry period of 1 s, so only the unfinished attempt can hold
    // this back.
    EXPECT_FALSE(due_after_scan(watcher, ports, t0 + 10s));  // one attempt at a time

    watcher.attempt_succeeded();
    EXPECT_FALSE(watcher.watching());
    EXPECT_FALSE(watcher.due(t0 + 10s));
}

TEST_F(Watcher, FailedAttemptsAreRetriedNoSoonerThanTheRetryPeriod)
{
    const auto t0 = Clock::now();
    ports.set({plain("/dev/ttyS0")});
    watcher.watch_device(plain("/dev/ttyS0"));
    ASSERT_EQ(due_after_scan(watcher, ports, t0), "/dev/ttyS0");
    watcher.attempt_failed();
    // The wait runs from the time given to the due() call that began the attempt, not from the
    // failure. Begun at t0, the next attempt is refused at 999 ms and allowed at exactly 1 s.
    EXPECT_FALSE(due_after_scan(watcher, ports, t0 + 999ms));  // listed, but too soon
    EXPECT_EQ(due_after_scan(watcher, ports, t0 + 1s), "/dev/ttyS0");
    watcher.attempt_failed();
    ports.set({});
    EXPECT_FALSE(due_after_scan(watcher, ports, t0 + 5s));  // gone again: a failure does not keep it due
}

TEST_F(Watcher, PeerIsDueAtOnceThenEverySecond)
{
    const auto t0 = Clock::now();
    watcher.watch_peer("127.0.0.1");
    EXPECT_EQ(watcher.due(t0), "127.0.0.1");
    EXPECT_FALSE(watcher.due(t0 + 5s));  // attempt under way
    watcher.attempt_failed();
    EXPECT_FALSE(watcher.due(t0 + 999ms));
    EXPECT_EQ(watcher.due(t0 + 1s), "127.0.0.1");
    EXPECT_EQ(ports.scans(), 0);  // a peer needs no port list
}

TEST_F(Watcher, CancelEndsWatchingAndScanning)
{
    watcher.watch_device(plain("/dev/ttyS0"));
    while (ports.scans() == 0) std::this_thread::sleep_for(1ms);
    watcher.cancel();
    EXPECT_FALSE(watcher.watching());
    // Read straight after cancel(), this number must already be final: a scan that still finished
    // later would raise it and fail the comparison below.
    const int scans = ports.scans();
    ports.set({plain("/dev/ttyS0")});
    // Ten times the 2 ms given to the watcher, so a scanner that went on would be noticed.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ports.scans(), scans);
    EXPECT_FALSE(watcher.due(Clock::now() + 10s));
}

}  // namespace
