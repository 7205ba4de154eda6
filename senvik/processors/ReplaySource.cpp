/*
 * Plays a recording by reading rows, holding each timed row until it is due, and passing the lines
 * to the parser queue in bursts. open() prepares the reader and starts the index, then run() does
 * all reading and pacing on the stage's thread. Speed, pause and seek requests arrive through
 * atomics that run() looks at once per pass, so they take effect at the next pass. Progress goes
 * back the same way, except the first bad row, which a mutex guards.
 */
#include "senvik/processors/ReplaySource.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "senvik/common/logger.h"

namespace {
constexpr const char* kReplaySourceTag = "Replay";
using Clock = std::chrono::steady_clock;
// Longest sleep between checks of stop, pause, seek and speed.
constexpr double kTickS = 0.02;
}  // namespace

ReplayProcess::ReplayProcess(std::shared_ptr<ParserInQueue> parser_in, std::shared_ptr<CommandQueue> command_out)
    : _parser_in(std::move(parser_in)), _command_out(std::move(command_out)),
      _time(std::numeric_limits<double>::quiet_NaN())
{
    _burst.reserve(burst_lines);
    Logger::i(kReplaySourceTag, "Process Ready");
}

ReplayProcess::~ReplayProcess()
{
    // Must come first: run() uses members of this class, which are gone by the time the base
    // destructor runs.
    shutdown();
    _index.cancel();
}

bool ReplayProcess::open(const std::string& port, double speed)
{
    set_speed(speed);
    if (!_reader.open(port)) {
        Logger::w(kReplaySourceTag, _reader.error());
        set_end_reason(_reader.error());
        return false;
    }
    // At least 1, so position() never divides by zero on an empty file.
    _size = std::max<std::uint64_t>(_reader.file_size(), 1);
    Logger::i(kReplaySourceTag, fmt::format("Replaying {}", port));
    _index.start(port);
    return true;
}

void ReplayProcess::stop()
{
    Logger::i(kReplaySourceTag, "Process finishing...");
    Stage::stop();
}

// NaN, infinite, zero and negative factors all become 0, which run() plays without pacing.
void ReplayProcess::set_speed(double factor) { _speed = std::isfinite(factor) && factor > 0.0 ? factor : 0.0; }

void ReplayProcess::set_paused(bool paused) { _paused = paused; }

bool ReplayProcess::seek(double fraction)
{
    if (!_index.ready()) return false;
    // Only leaves a request; run() carries it out on its next pass, and a newer request replaces
    // one not yet taken.
    _seek_to = std::clamp(fraction, 0.0, 1.0);
    return true;
}

double ReplayProcess::position() const
{
    return std::min(1.0, static_cast<double>(_offset.load()) / static_cast<double>(_size));
}

std::optional<RecordingReader::Bad> ReplayProcess::first_bad() const
{
    std::lock_guard lock(_bad_mutex);
    return _first_bad;
}

void ReplayProcess::_flush()
{
    if (_burst.empty()) return;
    // The parser input queue makes this wait while it is full: no record is dropped.
    _played.fetch_add(_burst.size(), std::memory_order_relaxed);
    _parser_in->put_all(_burst);
    _burst.clear();
}

void ReplayProcess::_discard_commands()
{
    while (auto command = _command_out->get_nowait()) {
        ++_discarded;
        Logger::d(kReplaySourceTag, "Not sent while replaying: " + *command);
    }
}

void ReplayProcess::_do_seek(double fraction)
{
    // The rows still to be handed over belong to the old position.
    _burst.clear();
    const auto target = static_cast<std::uint64_t>(fraction * static_cast<double>(_reader.file_size()));
    const RecordingIndex::Entry entry = _index.at_offset(target);
    _reader.seek(entry.offset, entry.line_no);
    _offset = entry.offset;
    Logger::i(kReplaySourceTag, fmt::format("Seek to {:.1f} % (line {})", fraction * 100.0, entry.line_no));
}

void ReplayProcess::run()
{
    Logger::i(kReplaySourceTag, "Process starting...");
    RecordingReader::Row row;
    bool have_row = false;
    std::uint64_t skip_before = 0;  // after a seek: rows before this offset are passed over
    // Pace: the record at chip time t is due at anchor_wall + (t - anchor_time) / speed.
    Clock::time_point anchor_wall = Clock::now();
    double anchor_time = std::numeric_limits<double>::quiet_NaN();
    double anchor_speed = _speed.load();
    double last_time = std::numeric_limits<double>::quiet_NaN();
    auto sync_bad = [this] {
        // The mutex is taken only when the count has changed. The first bad row, once stored, is
        // kept even after a seek.
        if (_reader.bad_rows() == _bad_rows.load()) return;
        _bad_rows = _reader.bad_rows();
        std::lock_guard lock(_bad_mutex);
        if (!_first_bad) _first_bad = _reader.first_bad();
    };
    bool finished = false;
    while (!stop_requested()) {
        _discard_commands();
        // Taking the request also resets it to -1, so each seek is done once.
        const double seek_to = _seek_to.exchange(-1.0);
        if (seek_to >= 0.0) {
            _do_seek(seek_to);
            // The index entry may begin before the wanted byte, so rows that start earlier are
            // read but not played. With fraction 0.5 of 1000 bytes, rows below offset 500 are
            // passed over.
            skip_before = static_cast<std::uint64_t>(seek_to * static_cast<double>(_reader.file_size()));
            have_row = false;
            anchor_time = std::numeric_limits<double>::quiet_NaN();
        }
        if (_paused.load()) {
            _flush();
            anchor_time = std::numeric_limits<double>::quiet_NaN();  // resume plays on from now
            wait_stop(kTickS);
            continue;
        }
        const double speed = _speed.load();
        // A new speed needs a new anchor. After 10 s at 1x, a switch to 10x on the old anchor
        // would make 100 s of chip time due, releasing 90 s of records at once.
        if (speed != anchor_speed) {
            anchor_speed = speed;
            anchor_time = std::numeric_limits<double>::quiet_NaN();
        }

        // Hand over what is due now, up to one burst.
        bool wait = false;
        while (_burst.size() < burst_lines) {
            if (!have_row) {
                if (!_reader.next(row)) {
                    finished = true;
                    break;
                }
                _offset = _reader.offset();
                if (row.offset < skip_before) {
                    // Keeps the time current, so an untimed row just after the target gets the
                    // time of the timed row before it.
                    if (row.has_time) last_time = row.time;
                    continue;
                }
                skip_before = 0;
                have_row = true;
            }
            if (row.has_time && speed > 0.0) {
                // Time that runs backwards (an appended second run) or a first record starts a new pace.
                if (std::isnan(anchor_time) || row.time < last_time) {
                    anchor_time = row.time;
                    anchor_wall = Clock::now();
                }
                // At speed 2 with the anchor at 1000 ms, a row at 1500 ms is due 250 ms after
                // anchor_wall.
                const auto due = anchor_wall + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double, std::milli>((row.time - anchor_time) / speed));
                if (due > Clock::now()) {
                    // The row stays in `row` with have_row set, so the next pass tests it again
                    // instead of reading another.
                    wait = true;
                    break;
                }
            }
            if (row.has_time) {
                last_time = row.time;
                _time = row.time;
            }
            // An untimed row takes the last time seen, or NaN when there was none yet.
            _burst.push_back(ParserInput{row.has_time ? row.time : last_time, std::move(row.line), true});
            have_row = false;
        }
        sync_bad();
        // Runs before the finished check, so the last partial burst is still delivered.
        _flush();
        if (finished) break;
        if (wait) {
            const auto due = anchor_wall + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double, std::milli>((row.time - anchor_time) / speed));
            const double left = std::chrono::duration<double>(due - Clock::now()).count();
            // Long gaps are slept in slices of at most 20 ms, so pause, seek and speed changes are
            // noticed meanwhile.
            wait_stop(std::clamp(left, 0.0, kTickS));
        }
    }
    _discard_commands();
    // Reached the end rather than stopped: only then is the offset moved to the file's end and the
    // reason set.
    if (finished) {
        _offset = _reader.file_size();
        Logger::i(kReplaySourceTag, fmt::format("Replay finished: {} lines played, {} bad rows skipped", _played.load(),
                                    _bad_rows.load()));
        set_end_reason("Replay finished");
    }
    Logger::i(kReplaySourceTag, "Process finished");
}
