/*
 * Checks the texts of a status display against the events and counters that feed it. The set_
 * calls move the model between states such as idle, connecting, connected and lost, and sample()
 * hands in a time with running totals. Rates and the hint about a silent connection come from
 * comparing samples, so the tests supply the times and never wait. Each text has its own getter,
 * which returns an empty string when there is nothing to say.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "senvik/core/workbench/statusModel.h"

using namespace std::chrono_literals;

TEST(StatusModel, StateTexts)
{
    const std::string serial = StatusModel::endpoint(SourceType::serial, "/dev/ttyUSB0", "2000000");
    // The same two fields mean different things for each source: port name and baud rate for
    // serial, host and port number for a socket.
    const std::string socket = StatusModel::endpoint(SourceType::SocketClient, "127.0.0.1", "5555");
    EXPECT_EQ(serial, "/dev/ttyUSB0 at 2000000 baud");
    EXPECT_EQ(socket, "127.0.0.1:5555");

    StatusModel m;
    EXPECT_EQ(m.state_text(), "Idle");
    EXPECT_EQ(m.rate_text(), "");
    EXPECT_EQ(m.rejected_text(), "");
    m.set_connecting(socket);
    EXPECT_EQ(m.state_text(), "Connecting to 127.0.0.1:5555");
    m.set_connected(serial);
    EXPECT_EQ(m.state_text(), "Connected to /dev/ttyUSB0 at 2000000 baud");
    m.set_reconnecting(serial);
    EXPECT_EQ(m.state_text(), "Reconnecting to /dev/ttyUSB0 at 2000000 baud");
    m.set_lost("device disconnected");
    EXPECT_EQ(m.state_text(), "Source lost: device disconnected");
    m.set_idle();
    EXPECT_EQ(m.state_text(), "Idle");
}

TEST(StatusModel, RateRejectedAndExportFromCounters)
{
    const auto t0 = StatusModel::Clock::now();
    StatusModel m;
    m.set_connecting("x");
    m.set_connected("x");
    m.set_export("run.csv");
    // The totals are records, rejected lines, rows written and rows lost. The first sample after
    // connecting has nothing to be compared with, so the rate starts at 0.
    m.sample(t0, 0, 0, 0, 0);
    EXPECT_EQ(m.rate_text(), "0 records/s");
    m.sample(t0 + 500ms, 3500, 2, 3400, 0);
    // 3500 more records in half a second make 7,000 a second.
    EXPECT_EQ(m.rate_text(), "7,000 records/s");
    EXPECT_EQ(m.rejected_text(), "2 lines rejected");
    EXPECT_EQ(m.export_text(), "CSV: 3,400 rows to run.csv");
    m.sample(t0 + 1000ms, 3500, 2, 3500, 12);
    // The record total stands still between these two samples, so the rate falls straight to 0
    // instead of being averaged over the run.
    EXPECT_EQ(m.rate_text(), "0 records/s");
    EXPECT_EQ(m.export_text(), "CSV: 3,500 rows to run.csv (12 lost)");

    // A new run counts from zero again: no negative rate from the old totals.
    m.set_connecting("x");
    m.set_connected("x");
    // This sample is the new starting point: the rate below is (510 - 10) / 0.5 s = 1,000, and the
    // old total of 3500 plays no part.
    m.sample(t0 + 2000ms, 10, 0, 0, 0);
    m.sample(t0 + 2500ms, 510, 0, 0, 0);
    EXPECT_EQ(m.rate_text(), "1,000 records/s");

    m.set_export(std::nullopt);
    EXPECT_EQ(m.export_text(), "");
}

TEST(StatusModel, ReplayShowsNoExport)
{
    // A replay writes nothing: the export of the run before it is not shown as if it went on.
    StatusModel m;
    m.set_connected("x");
    m.set_export("data/run.csv");
    m.set_idle();
    m.set_replaying("run.csv");
    EXPECT_EQ(m.state_text(), "Replaying run.csv");
    EXPECT_EQ(m.export_text(), "");
}

// A connection that stays silent asks whether the chip prints; the first record, or a new
// connection, brings the endpoint back.
TEST(StatusModel, SilentConnectionHint)
{
    const auto t0 = StatusModel::Clock::now();
    const std::string hint = "Connected, no data yet: is the chip's output on? (Chip Restart, or tick a channel)";
    StatusModel m;
    m.set_connecting("x");
    m.set_connected("x");
    m.sample(t0, 0, 0, 0, 0);
    m.sample(t0 + 1900ms, 0, 0, 0, 0);
    // The silence is timed from the first sample of the connection: 1.9 s is still too short, and
    // exactly 2 s brings the hint.
    EXPECT_EQ(m.state_text(), "Connected to x");
    m.sample(t0 + 2s, 0, 0, 0, 0);
    EXPECT_EQ(m.state_text(), hint);
    m.sample(t0 + 3s, 1, 0, 0, 0);
    EXPECT_EQ(m.state_text(), "Connected to x");

    m.set_connected("y");  // back after a reconnect: its own two seconds
    // The new connection's time starts at this sample, not at t0, so the hint is due at 12 s.
    m.sample(t0 + 10s, 0, 0, 0, 0);
    EXPECT_EQ(m.state_text(), "Connected to y");
    m.sample(t0 + 12s, 0, 0, 0, 0);
    EXPECT_EQ(m.state_text(), hint);
    m.set_idle();
    EXPECT_EQ(m.state_text(), "Idle");
}

TEST(StatusModel, OpenFailureNamesPeerAndReason)
{
    struct Case {
        SourceType source;
        const char *port, *speed, *reason, *expected;
    };
    // An empty reason is replaced by "no connection". For a serial port the text names only the
    // port, and neither speed nor reason appears in it.
    const Case cases[] = {
        {SourceType::SocketClient, "localhost", "5555", "connection refused",
         "Cannot connect to localhost:5555: connection refused"},
        {SourceType::SocketClient, "10.0.0.9", "23", "no answer within 10 s",
         "Cannot connect to 10.0.0.9:23: no answer within 10 s"},
        {SourceType::SocketClient, "nohost", "1", "", "Cannot connect to nohost:1: no connection"},
        {SourceType::serial, "/dev/ttyUSB0", "115200", "port not available",
         "Selected port \"/dev/ttyUSB0\" is not available"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusModel::open_failure(c.source, c.port, c.speed, c.reason), c.expected) << c.port;
}

TEST(StatusModel, RedrawRateSaidOnlyWhileLowered)
{
    StatusModel m;
    EXPECT_EQ(m.redraw_text(), "");
    m.set_redraw_pace(25, true);
    EXPECT_EQ(m.redraw_text(), "Plots redrawn 25 times a second: the display does not keep up");
    // The state changing does not hide it: the plots are still slowed.
    m.set_connected("x");
    EXPECT_EQ(m.redraw_text(), "Plots redrawn 25 times a second: the display does not keep up");
    // Back at the full rate the text disappears altogether instead of showing the new number.
    m.set_redraw_pace(50, false);
    EXPECT_EQ(m.redraw_text(), "");
}
