#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "senvik/core/constants.h"

// What the status bar says: the connection state, records per second, lines the parser rejected,
// and while exporting the CSV rows written (and lost) with the file name. Widget-free; the
// window feeds it state changes and counters and shows its texts.
class StatusModel {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { idle, connecting, connected, reconnecting, lost, replaying };

    // "/dev/ttyUSB0 at 2000000 baud", "127.0.0.1:5555", "Sine Simulator every 0.002 s".
    static std::string endpoint(SourceType source, const std::string& port, const std::string& speed);
    // Why Connect failed, for the warning box: "Cannot connect to localhost:5555: connection
    // refused" for a socket peer; `reason` is the source's own (empty when it gave none).
    static std::string open_failure(SourceType source, const std::string& port, const std::string& speed,
                                    const std::string& reason);
    // How long a connection may stay silent before the status bar asks whether the chip prints.
    static constexpr std::chrono::seconds silent_hint_after{2};

    void set_idle();
    void set_connecting(std::string endpoint);
    void set_connected(std::string endpoint);
    void set_reconnecting(std::string endpoint);
    void set_lost(std::string reason);
    // Playing a recording: "Replaying {file name}"; the rates count as while connected.
    void set_replaying(std::string file_name);
    // The export's file while one runs; nullopt when not exporting. Restarts the row counts.
    void set_export(std::optional<std::string> file);

    // Takes the counters of the current run (cumulative since its start) at `now`; the rate is
    // that of the records since the previous sample. Counters that go back (a new run) start over.
    void sample(Clock::time_point now, std::size_t records, std::size_t rejected, std::size_t rows_written,
                std::size_t rows_lost);

    State state() const { return _state; }
    std::string state_text() const;
    // Empty while not connected.
    std::string rate_text() const;
    std::string rejected_text() const;
    // Empty while not exporting.
    std::string export_text() const;
    // The plots' redraw rate, said only while it is lowered because the display does not keep up.
    void set_redraw_pace(int rate, bool lowered);
    std::string redraw_text() const;

private:
    void _reset_counts();

    State _state = State::idle;
    std::string _detail;  // endpoint or reason
    std::optional<std::string> _export_file;
    std::optional<Clock::time_point> _last_time;
    std::size_t _last_records = 0;
    double _rate = 0.0;
    std::size_t _rejected = 0;
    int _redraw_rate = 0;
    bool _redraw_lowered = false;
    std::size_t _rows_written = 0;
    std::size_t _rows_lost = 0;
    std::optional<Clock::time_point> _connected_at;  // first sample of this connection
    bool _silent = false;                            // connected for a while and nothing received
};
