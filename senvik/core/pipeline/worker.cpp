/*
 * Runs one acquisition: a source feeds the parser, the parser feeds the readings queue and, with
 * export on, the store queue of the CSV stage. The source is opened on a thread of its own, and
 * the stages start only when open_state() collects a successful result, so a caller of
 * begin_start() has to keep polling it. consume_queue() then moves readings into the ring buffers,
 * with their times placed by the run clock. stop() ends the stages in the order the data flows.
 */
#include "senvik/core/pipeline/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/numberFormat.h"
#include "senvik/core/pipeline/queueLimits.h"
#include "senvik/core/pipeline/stageFactory.h"

namespace {
constexpr const char* kWorkerTag = "Worker";
}

// Only creates the queues; stages and buffers come with begin_start(). The parser input and store
// queues make their producers wait, while those read by the window drop their oldest items. The
// command queue has no bound.
Worker::Worker(std::string port, double speed, int samples, SourceType source, bool export_enabled,
               std::string export_path)
    : _passer_in_queue(std::make_shared<ParserInQueue>(
          QueueLimit{SIZE_MAX, QueueLimits::parser_in_bytes, QueueOverflow::wait},
          [](const ParserInput& item) { return QueueLimits::cost(item); })),
      _passer_out_queue(std::make_shared<ParserOutQueue>(
          QueueLimit{QueueLimits::parser_out_items, SIZE_MAX, QueueOverflow::drop_oldest})),
      _trigger_config_queue(std::make_shared<TriggerConfigQueue>(
          QueueLimit{QueueLimits::trigger_config_items, SIZE_MAX, QueueOverflow::drop_oldest})),
      _raw_data_queue(std::make_shared<RawDataQueue>(
          QueueLimit{SIZE_MAX, QueueLimits::raw_data_bytes, QueueOverflow::drop_oldest},
          [](const std::string& bytes) { return QueueLimits::cost(bytes); })),
      _store_queue(std::make_shared<StoreQueue>(QueueLimit{SIZE_MAX, QueueLimits::store_bytes, QueueOverflow::wait},
                                                [](const Fields& fields) { return QueueLimits::cost(fields); })),
      _command_out_queue(std::make_shared<CommandQueue>()),
      _port(std::move(port)), _speed(speed), _samples(samples), _source(source), _export(export_enabled),
      _path(std::move(export_path))
{
}

std::unique_ptr<Worker> Worker::for_replay(std::string path, double speed, int samples)
{
    // The path travels as the port, because open() receives it in that place. begin_start() does
    // not look at the source type for a replay, and export is off, so no CSV stage is made.
    auto worker = std::make_unique<Worker>(std::move(path), speed, samples, SourceType::serial, false);
    worker->_replay = true;
    return worker;
}

Worker::~Worker()
{
    // The window normally stops the run first; a Worker dropped while running still ends its
    // stages in the usual order so that no thread outlives the queues' users.
    const bool any_running = (_acquisition_process && _acquisition_process->is_running()) ||
                             (_parser_process && _parser_process->is_running()) ||
                             (_csv_process && _csv_process->is_running());
    // The opener counts too, even if no stage runs: destroying a std::thread that is still
    // joinable ends the program.
    if (any_running || _opener.joinable()) stop();
}

bool Worker::start()
{
    if (!begin_start()) return false;
    // Once the opener has ended its result is set, so open_state() can no longer answer that the
    // open is in progress.
    _opener.join();
    return open_state() == OpenState::opened;
}

bool Worker::begin_start()
{
    // Set first, so that each early return below leaves the state at failed.
    _open_state = OpenState::failed;
    reset_buffers(_samples);

    const StageFactory* factory = StageFactory::installed();
    if (factory == nullptr) {
        Logger::e(kWorkerTag, "No pipeline stages installed");
        return false;
    }
    const PipelineQueues queues = _queues();
    if (_export) _csv_process = factory->make_csv(queues, _path);
    // The parser gets the export flag because the store queue makes its producer wait: filled
    // without a CSV stage to empty it, it would block the parser at its bound.
    _parser_process = factory->make_parser(queues, _export);
    _acquisition_process = _replay ? factory->make_replay(queues) : factory->make_source(_source, queues);

    if (!_acquisition_process) {
        Logger::i(kWorkerTag, "Port is not available");
        return false;
    }
    _launch_open();
    return true;
}

// Meant to be polled: returns at once while the open is in progress. The call that finds a result
// also acts on it, starting the stages on the caller's thread; later calls just return the settled
// state.
Worker::OpenState Worker::open_state()
{
    if (_open_state != OpenState::opening || _open_result.load() < 0) return _open_state;
    // Takes only a moment, as storing the result is the last thing the opener does. It also makes
    // the opener free for a later reopen.
    if (_opener.joinable()) _opener.join();
    if (_open_result.load() == 1) {
        // Consumers before the producer; on a reopen they run already.
        if (!_reopening) {
            _parser_process->start();
            if (_csv_process) _csv_process->start();
        }
        _acquisition_process->start();
        _open_state = OpenState::opened;
    } else {
        if (_replay)
            Logger::i(kWorkerTag, "Recording not opened");
        else if (!_reopening)
            Logger::i(kWorkerTag, "Port is not available");  // a reopen retries quietly
        _open_state = OpenState::failed;
    }
    return _open_state;
}

PipelineQueues Worker::_queues() const
{
    return {_passer_in_queue, _passer_out_queue, _trigger_config_queue, _raw_data_queue, _store_queue, _command_out_queue};
}

void Worker::_launch_open()
{
    // -1 means pending, 0 failed and 1 opened. It is reset before the thread starts, or a result
    // left from an earlier open could be taken for this one.
    _open_result = -1;
    _open_state = OpenState::opening;
    // The opener works on this plain pointer, so the source must not be replaced or destroyed
    // until the opener is joined.
    SourceStage* source = _acquisition_process.get();
    _opener = std::thread([this, source] { _open_result = source->open(_port, _speed) ? 1 : 0; });
}

// Replaces only the source, on the same queues: parser, CSV stage, buffers and clock carry on, so
// the new data continues the same view. Refused before a first start, while the source runs, or
// while an earlier open has not been collected by open_state().
bool Worker::begin_reopen(const std::string& port)
{
    if (!_parser_process || is_running() || _opener.joinable()) return false;
    const StageFactory* factory = StageFactory::installed();
    if (factory == nullptr) return false;
    const PipelineQueues queues = _queues();
    // Plain assignment would destroy the old source only after the new one was made, so both would
    // exist for a moment.
    _acquisition_process.reset();  // it has ended; this joins its thread
    _acquisition_process = factory->make_source(_source, queues);
    if (!_acquisition_process) return false;
    _port = port;
    _reopening = true;
    _launch_open();
    return true;
}

void Worker::stop()
{
    if (_opener.joinable()) {
        // An open still in progress is cancelled: it sees the stop and gives up within moments.
        _acquisition_process->Stage::stop();  // the stage never ran: no life-cycle log line
        _opener.join();
        // Even an open that succeeded just before the stop counts as failed, because its source
        // was never started.
        _open_state = OpenState::failed;
    }
    // Brings the readings queued so far into the buffers. What the parser still produces in its
    // final drain stays queued until consume_queue() is called again.
    consume_queue();
    // Source first, then parser, then CSV: each consumer's final drain sees all its producer made.
    const std::initializer_list<Stage*> stages{_acquisition_process.get(), _parser_process.get(), _csv_process.get()};
    for (Stage* stage : stages) {
        // Skips stages that were not made, never started or have already ended; a thread that has
        // ended is joined when its stage is destroyed.
        if (stage == nullptr || !stage->is_running()) continue;
        stage->stop();
        // A stage that outlasts the timeout does not keep the next one from being stopped.
        stage->join(Constants::process_join_timeout_ms);  // seconds
    }
}

void Worker::consume_queue()
{
    _report_drops();
    std::deque<Reading> batch;
    // One arrival time serves the whole pass. If a chip restart and the readings before it arrive
    // in the same pass, the measured pause is 0 and the clock uses one sample period instead.
    const auto now = RunClock::Clock::now();
    // Repeats until the queue is empty, since readings may arrive while a batch is loaded. The
    // batch is emptied each time, so the drain can swap the two deques instead of moving items one
    // by one.
    while (_passer_out_queue->drain_into(batch) > 0) {
        for (const Reading& reading : batch) _load_data(reading, now);
        batch.clear();
    }
}

void Worker::_report_drops()
{
    // Checked on every plot pass; logs at most once a second what the window's queues dropped
    // since the last report, so a flood is visible without flooding the log itself.
    const auto now = std::chrono::steady_clock::now();
    if (now - _last_drop_report < std::chrono::seconds(1)) return;
    _last_drop_report = now;
    // The queues count drops as running totals, so the amounts already reported are subtracted:
    // totals of 1,200 and later 1,500 give reports of 1,200 and 300.
    const std::size_t raw_bytes = _raw_data_queue->dropped_bytes();
    const std::size_t readings = _passer_out_queue->dropped_items();
    const std::size_t records = _trigger_config_queue->dropped_items();
    if (raw_bytes > _reported_raw_bytes)
        Logger::w(kWorkerTag, fmt::format("Log view fell behind: {} bytes of raw data dropped",
                                    group_thousands(raw_bytes - _reported_raw_bytes)));
    if (readings > _reported_readings)
        Logger::w(kWorkerTag, fmt::format("Plot fell behind: {} readings dropped from the view",
                                    group_thousands(readings - _reported_readings)));
    if (records > _reported_records)
        Logger::w(kWorkerTag, fmt::format("Trigger table fell behind: {} trigger/config records dropped from the view",
                                    group_thousands(records - _reported_records)));
    _reported_raw_bytes = raw_bytes;
    _reported_readings = readings;
    _reported_records = records;
}

void Worker::_load_data(const Reading& reading, RunClock::Clock::time_point now)
{
    const long long channel = reading.channel;
    // Tested at full width, before the casts below, so a huge number cannot wrap into the valid
    // range.
    if (channel < 0 || channel > Constants::plot_max_channels) {
        Logger::e(kWorkerTag, fmt::format("invalid channel number {}", channel));
        return;
    }
    if (_time_buffer.empty()) return;  // before the first reset there is nowhere to load to
    const auto slot = static_cast<std::size_t>(channel);
    // The view's time: a chip whose clock started again is placed after the data before it.
    _time_buffer[slot].append(_clock.place(static_cast<int>(channel), reading.time, now));
    if (_retting_buffers == 1) return;
    const int size = std::clamp(reading.count, 0, static_cast<int>(reading.values.size()));
    // Grows to the widest reading seen and does not shrink here. A reading with two values after
    // one with three still appends only two, because the loop is also bound by its own count.
    if (_lines < size) _lines = std::min(size, Constants::plot_max_lines);
    const int lines = std::min(_lines, size);
    auto& buffers = _data_buffers[slot];
    for (int idx = 0; idx < lines; ++idx) buffers[static_cast<std::size_t>(idx)].append(reading.values[idx]);
}

void Worker::send_command(const std::string& command)
{
    if (_replay) {
        // A recording has no chip behind it.
        Logger::d(kWorkerTag, "Not sent while replaying: " + command);
        return;
    }
    // The queue is unbounded, so the caller does not wait for the source to take the command.
    _command_out_queue->put(command);
}

std::vector<double> Worker::get_time_buffer(int channel) const
{
    // Gives a copy, newest first; an invalid channel yields an empty result without a log line,
    // unlike get_values_buffer().
    const RingBuffer* buffer = time_buffer(channel);
    return buffer ? buffer->get_partial() : std::vector<double>{};
}

std::vector<double> Worker::get_values_buffer(int channel, int idx) const
{
    if (_retting_buffers == 1) return {};
    if (channel < 0 || channel > Constants::plot_max_channels) {
        Logger::e(kWorkerTag, fmt::format("invalid channel number {}", channel));
        return {};
    }
    if (idx < 0 || idx >= Constants::plot_max_lines) {
        Logger::e(kWorkerTag, fmt::format("invalid line number {}", idx));
        return {};
    }
    const RingBuffer* buffer = values_buffer(channel, idx);
    return buffer ? buffer->get_partial() : std::vector<double>{};
}

const RingBuffer* Worker::time_buffer(int channel) const
{
    if (channel < 0 || channel > Constants::plot_max_channels || _time_buffer.empty()) return nullptr;
    // Points into the current buffer set, which reset_buffers() replaces, so the pointer must not
    // be kept across a reset.
    return &_time_buffer[static_cast<std::size_t>(channel)];
}

const RingBuffer* Worker::values_buffer(int channel, int idx) const
{
    if (channel < 0 || channel > Constants::plot_max_channels || idx < 0 || idx >= Constants::plot_max_lines ||
        _data_buffers.empty())
        return nullptr;
    // Valid only until the next reset_buffers(), like the pointer from time_buffer().
    return &_data_buffers[static_cast<std::size_t>(channel)][static_cast<std::size_t>(idx)];
}

Fields Worker::get_trigger_config_buffer()
{
    // Takes one record per call and does not wait; empty fields mean that nothing was queued.
    auto item = _trigger_config_queue->get_nowait();
    return item ? std::move(*item) : Fields{};
}

std::vector<std::string> Worker::get_raw_buffer()
{
    auto item = _raw_data_queue->get_nowait();
    if (!item) return {};
    // One element holds the bytes of one read, so an empty vector can stand for an empty queue.
    return {std::move(*item)};
}

// Zeros until the parser has been made.
Stage::Counts Worker::parser_counts() const { return _parser_process ? _parser_process->counts() : Stage::Counts{}; }

// Zeros when there is no CSV stage, as with export off.
Stage::Counts Worker::export_counts() const { return _csv_process ? _csv_process->counts() : Stage::Counts{}; }

// Looks at the source alone: after a disconnect it is false although the parser and CSV stage may
// still run, which is the state begin_reopen() needs.
bool Worker::is_running() const { return _acquisition_process && _acquisition_process->is_running(); }

// Builds a complete new set of buffers before replacing the old one, whose append counts are lost
// with it. The run clock is left as it is, so later readings keep their current offset.
void Worker::reset_buffers(int samples)
{
    _retting_buffers = 1;
    // A negative count (never offered by the window) is taken as 0: buffers that stay empty.
    const auto capacity = static_cast<std::size_t>(std::max(samples, 0));
    std::vector<std::vector<RingBuffer>> data;
    std::vector<RingBuffer> times;
    data.reserve(channel_slots);
    times.reserve(channel_slots);
    for (int slot = 0; slot < channel_slots; ++slot) {
        std::vector<RingBuffer> lines;
        lines.reserve(Constants::plot_max_lines);
        for (int idx = 0; idx < Constants::plot_max_lines; ++idx) lines.emplace_back(capacity);
        data.push_back(std::move(lines));
        times.emplace_back(capacity);
    }
    _data_buffers = std::move(data);
    _time_buffer = std::move(times);
    // Readings still queued belong to the time before the reset and would otherwise be loaded into
    // the new buffers.
    _passer_out_queue->clear();
    Logger::i(kWorkerTag, "Buffers cleared");
    _retting_buffers = 0;
}

std::optional<std::vector<std::string>> Worker::get_source_ports(SourceType source)
{
    const StageFactory* factory = StageFactory::installed();
    // No installed factory and a source the factory has no ports for both end in the same warning
    // and nullopt.
    auto ports = factory ? factory->ports(source) : std::nullopt;
    if (!ports) Logger::w(kWorkerTag, "Unknown source selected");
    return ports;
}

std::optional<std::vector<std::string>> Worker::get_source_speeds(SourceType source)
{
    const StageFactory* factory = StageFactory::installed();
    auto speeds = factory ? factory->speeds(source) : std::nullopt;
    if (!speeds) Logger::w(kWorkerTag, "Unknown source selected");
    return speeds;
}

// A selector value that names no source falls through the switches above to the warning.
std::optional<std::vector<std::string>> Worker::get_source_ports(int source)
{
    // The cast checks nothing; the factory's answer decides whether the number names a source.
    return get_source_ports(static_cast<SourceType>(source));
}

std::optional<std::vector<std::string>> Worker::get_source_speeds(int source)
{
    return get_source_speeds(static_cast<SourceType>(source));
}
