#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/ringBuffer.h"
#include "senvik/core/pipeline/runClock.h"
#include "senvik/core/pipeline/stage.h"


struct PipelineQueues;

// One acquisition run: the six pipeline queues, 15 channel slots of ring buffers (raw, smooth,
// baseline and time) and the stages (source, parser, CSV export), made by the installed
// StageFactory. Lives in the window's thread.
class Worker {
public:
    static constexpr int channel_slots = Constants::plot_max_channels + 1;

    explicit Worker(std::string port = {}, double speed = Constants::serial_default_speed,
                    int samples = Constants::argument_default_samples, SourceType source = SourceType::serial,
                    bool export_enabled = false, std::string export_path = std::string(Constants::app_export_path));
    // A Worker that plays the recording at `path` at `speed` (1, 2, 10; 0 as fast as possible)
    // instead of a live source. It exports nothing and sends nothing: commands are dropped.
    static std::unique_ptr<Worker> for_replay(std::string path, double speed, int samples);
    ~Worker();  // stops whatever still runs
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Builds buffers and stages; opens the source; starts parser, CSV, source. True when opened.
    bool start();
    // Same as `start`, but the source is opened on a thread of its own so that a slow open (a
    // peer that does not answer) holds no caller. False when there is nothing to open.
    bool begin_start();
    enum class OpenState { opening, opened, failed };
    // Result of `begin_start`; the first call after the open ended starts the stages.
    OpenState open_state();
    // After the source stage ended by itself: a new source stage for `port` opens on a thread of
    // its own while parser and CSV go on; `open_state` then starts it alone. False when there is
    // nothing to reopen (no run, the source still running, an open under way).
    bool begin_reopen(const std::string& port);
    // Loads waiting readings, then stops and waits for source, parser and CSV, in that order.
    void stop();
    // Loads every reading waiting on the parser output queue into the buffers.
    void consume_queue();
    void send_command(const std::string& command);

    // Filled parts, newest first (copies).
    std::vector<double> get_time_buffer(int channel) const;
    std::vector<double> get_values_buffer(int channel, int idx = 0) const;
    int get_lines() const { return _lines; }
    // Next item of the trigger/config queue; empty when none waits.
    Fields get_trigger_config_buffer();
    // Next item of the raw data queue as a one-element list; empty when none waits.
    std::vector<std::string> get_raw_buffer();
    bool is_running() const;
    void reset_buffers(int samples);

    // No-copy access for the plot view: nullptr for a channel outside 0..14, an index outside
    // 0..2, or before the first reset.
    const RingBuffer* time_buffer(int channel) const;
    const RingBuffer* values_buffer(int channel, int idx) const;

    static std::optional<std::vector<std::string>> get_source_ports(SourceType source);
    static std::optional<std::vector<std::string>> get_source_speeds(SourceType source);
    // Same lookup from a raw selector value; an unknown value logs "Unknown source selected".
    static std::optional<std::vector<std::string>> get_source_ports(int source);
    static std::optional<std::vector<std::string>> get_source_speeds(int source);

    // Queues, for tests and the stages.
    const std::shared_ptr<ParserInQueue>& passer_in_queue() const { return _passer_in_queue; }
    const std::shared_ptr<ParserOutQueue>& passer_out_queue() const { return _passer_out_queue; }
    const std::shared_ptr<TriggerConfigQueue>& trigger_config_queue() const { return _trigger_config_queue; }
    const std::shared_ptr<RawDataQueue>& raw_data_queue() const { return _raw_data_queue; }
    const std::shared_ptr<StoreQueue>& store_queue() const { return _store_queue; }
    const std::shared_ptr<CommandQueue>& command_out_queue() const { return _command_out_queue; }
    bool has_csv_stage() const { return _csv_process != nullptr; }
    // Counters of the parser (records, rejected lines) and of the export (rows written, lost).
    Stage::Counts parser_counts() const;
    Stage::Counts export_counts() const;
    bool has_parser_stage() const { return _parser_process != nullptr; }
    const SourceStage* source_stage() const { return _acquisition_process.get(); }
    SourceStage* source_stage() { return _acquisition_process.get(); }
    bool is_replay() const { return _replay; }
    // The run's time axis: the time buffers hold view times (chip times moved past a restart of
    // the chip's clock); the sample periods that break curves over gaps.
    const RunClock& clock() const { return _clock; }

private:
    void _load_data(const Reading& reading, RunClock::Clock::time_point now);
    PipelineQueues _queues() const;
    // Opens the source stage on the opener thread; `open_state` follows it.
    void _launch_open();
    void _report_drops();

    std::shared_ptr<ParserInQueue> _passer_in_queue;
    std::shared_ptr<ParserOutQueue> _passer_out_queue;
    std::shared_ptr<TriggerConfigQueue> _trigger_config_queue;
    std::shared_ptr<RawDataQueue> _raw_data_queue;
    std::shared_ptr<StoreQueue> _store_queue;
    std::shared_ptr<CommandQueue> _command_out_queue;

    std::vector<std::vector<RingBuffer>> _data_buffers;  // [slot][0 raw, 1 smooth, 2 baseline]
    std::vector<RingBuffer> _time_buffer;                // [slot]
    int _lines = 0;
    RunClock _clock;

    std::unique_ptr<SourceStage> _acquisition_process;
    std::unique_ptr<Stage> _parser_process;
    std::unique_ptr<Stage> _csv_process;
    std::thread _opener;                  // runs the source's open after `begin_start`
    std::atomic<int> _open_result{-1};    // -1 while opening, then 0 failed / 1 opened
    OpenState _open_state = OpenState::failed;
    bool _reopening = false;              // the open under way replaces a source that ended

    std::string _port;
    double _speed;
    int _samples;
    SourceType _source;
    bool _export;
    bool _replay = false;
    std::string _path;
    int _retting_buffers = 0;
    std::chrono::steady_clock::time_point _last_drop_report{};
    std::size_t _reported_raw_bytes = 0;
    std::size_t _reported_readings = 0;
    std::size_t _reported_records = 0;
};
