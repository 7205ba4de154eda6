/*
 * Turns state changes and periodic counter samples into the status bar's texts. The setters choose
 * the state and its detail, sample() derives the rate and the silence hint from cumulative
 * counters, and the text methods only format what is stored. The counts restart on going idle or
 * connecting, not on a loss, so what was rejected stays readable afterwards.
 */
#include "senvik/core/workbench/statusModel.h"

#include <cmath>

#include <fmt/format.h>

#include "senvik/core/protocol/numberFormat.h"

std::string StatusModel::endpoint(SourceType source, const std::string& port, const std::string& speed)
{
    switch (source) {
    case SourceType::serial:
        return fmt::format("{} at {} baud", port, speed);
    case SourceType::SocketClient:
        return fmt::format("{}:{}", port, speed);
    case SourceType::simulator:
        return fmt::format("{} every {} s", port, speed);
    }
    return port;
}

std::string StatusModel::open_failure(SourceType source, const std::string& port, const std::string& speed,
                                      const std::string& reason)
{
    if (source == SourceType::SocketClient)
        return fmt::format("Cannot connect to {}:{}: {}", port, speed, reason.empty() ? "no connection" : reason);
    // Sources other than a socket peer get this text whatever `reason` says.
    return fmt::format("Selected port \"{}\" is not available", port);
}

void StatusModel::set_idle()
{
    _state = State::idle;
    _detail.clear();
    _reset_counts();
}

void StatusModel::set_connecting(std::string endpoint)
{
    _state = State::connecting;
    _detail = std::move(endpoint);
    _reset_counts();
}

void StatusModel::set_connected(std::string endpoint)
{
    _state = State::connected;
    _detail = std::move(endpoint);
    // The silence clock starts at the first sample after this call, not at the call itself.
    _connected_at.reset();
    _silent = false;
}

void StatusModel::set_replaying(std::string file_name)
{
    _state = State::replaying;
    _detail = std::move(file_name);
    _export_file.reset();  // a replay exports nothing
}

void StatusModel::set_reconnecting(std::string endpoint)
{
    _state = State::reconnecting;
    _detail = std::move(endpoint);
    // No sample may follow soon, so the old rate is cleared here.
    _rate = 0.0;
}

void StatusModel::set_lost(std::string reason)
{
    _state = State::lost;
    _detail = std::move(reason);
    _rate = 0.0;
}

void StatusModel::set_export(std::optional<std::string> file)
{
    _export_file = std::move(file);
    _rows_written = 0;
    _rows_lost = 0;
}

void StatusModel::_reset_counts()
{
    _last_time.reset();
    _last_records = 0;
    _rate = 0.0;
    _rejected = 0;
}

void StatusModel::sample(Clock::time_point now, std::size_t records, std::size_t rejected, std::size_t rows_written,
                         std::size_t rows_lost)
{
    // Without this the unsigned subtraction below would wrap to a huge rate. With 5000 records
    // before and 40 now, the new run counts as 40 records.
    if (records < _last_records) _last_records = 0;  // a new run counts from zero
    if (_state == State::connected) {
        if (!_connected_at) _connected_at = now;
        // `records` is the run's total, so the first record ends the hint for good within that
        // run. With a first sample at 10 s and still no records at 12 s, the hint appears.
        _silent = records == 0 && now - *_connected_at >= silent_hint_after;
    }
    // The first sample after a reset only sets the baseline; the rate stays 0 until the second.
    if (_last_time) {
        const double seconds = std::chrono::duration<double>(now - *_last_time).count();
        // From 100 to 350 records in 0.5 s gives 500 records/s. Two samples at the same instant
        // keep the previous rate instead of dividing by zero.
        if (seconds > 0.0) _rate = static_cast<double>(records - _last_records) / seconds;
    }
    _last_time = now;
    _last_records = records;
    _rejected = rejected;
    // Row totals are taken over as given, so the zeros from set_export() last only until the next
    // sample.
    _rows_written = rows_written;
    _rows_lost = rows_lost;
}

std::string StatusModel::state_text() const
{
    switch (_state) {
    case State::idle:
        return "Idle";
    case State::connecting:
        return "Connecting to " + _detail;
    case State::connected:
        if (_silent) return "Connected, no data yet: is the chip's output on? (Chip Restart, or tick a channel)";
        return "Connected to " + _detail;
    case State::reconnecting:
        return "Reconnecting to " + _detail;
    case State::lost:
        return "Source lost: " + _detail;
    case State::replaying:
        return "Replaying " + _detail;
    }
    return {};
}

std::string StatusModel::rate_text() const
{
    if (_state != State::connected && _state != State::replaying) return {};
    return group_thousands(static_cast<std::size_t>(std::lround(_rate))) + " records/s";
}

std::string StatusModel::rejected_text() const
{
    // Unlike the rate, this count is shown in every state but idle, a lost source included.
    if (_state == State::idle) return {};
    return group_thousands(_rejected) + " lines rejected";
}

std::string StatusModel::export_text() const
{
    if (!_export_file) return {};
    std::string text = "CSV: " + group_thousands(_rows_written) + " rows to " + *_export_file;
    if (_rows_lost > 0) text += " (" + group_thousands(_rows_lost) + " lost)";
    return text;
}

void StatusModel::set_redraw_pace(int rate, bool lowered)
{
    _redraw_rate = rate;
    _redraw_lowered = lowered;
}

std::string StatusModel::redraw_text() const
{
    if (!_redraw_lowered) return {};
    return "Plots redrawn " + std::to_string(_redraw_rate) + " times a second: the display does not keep up";
}
