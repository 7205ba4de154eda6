#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/recording/recordingIndex.h"
#include "senvik/core/recording/recordingReader.h"
#include "senvik/core/pipeline/stage.h"

// Plays a recording into the parser input queue, as a live source would, paced by the value
// records' chip time (ms): records without a time go with the value record before them. Speeds
// 1x, 2x, 10x or as fast as the queue takes them (factor 0); pause, resume and seek (once the
// background index is ready). Nothing is ever sent: commands on the command queue are discarded.
// At the end of the file the stage ends by itself with the reason "Replay finished".
class ReplayProcess : public SourceStage {
public:
    // Lines handed to the parser queue in one burst, at most.
    static constexpr std::size_t burst_lines = 1024;

    ReplayProcess(std::shared_ptr<ParserInQueue> parser_in, std::shared_ptr<CommandQueue> command_out);
    ~ReplayProcess() override;

    // `port` is the recording's path, `speed` the speed factor (0: as fast as possible). False,
    // with the reason in `end_reason()`, when the file is not a recording.
    bool open(const std::string& port, double speed) override;
    void stop() override;

    void set_speed(double factor);
    double speed() const { return _speed.load(); }
    void set_paused(bool paused);
    bool paused() const { return _paused.load(); }
    // Goes to `fraction` (0..1) of the file's bytes; false while the index is being built.
    bool seek(double fraction);
    // Where the replay is, 0..1 of the file's bytes.
    double position() const;
    // Chip time (ms) of the last value record played; NaN before the first.
    double time() const { return _time.load(); }
    std::uint64_t lines_played() const { return _played.load(); }
    std::uint64_t commands_discarded() const { return _discarded.load(); }
    const RecordingIndex& index() const { return _index; }
    // Bad rows met while playing so far (a seek may meet the same ones again), and the first.
    std::uint64_t bad_rows() const { return _bad_rows.load(); }
    std::optional<RecordingReader::Bad> first_bad() const;
    const std::string& file_name() const { return _reader.file_name(); }

protected:
    void run() override;
    std::string tag() const override { return "Replay"; }

private:
    void _do_seek(double fraction);
    void _flush();
    void _discard_commands();

    std::shared_ptr<ParserInQueue> _parser_in;
    std::shared_ptr<CommandQueue> _command_out;
    RecordingReader _reader;  // used by the stage's thread only once started
    RecordingIndex _index;
    std::vector<ParserInput> _burst;
    std::atomic<double> _speed{1.0};
    std::atomic<bool> _paused{false};
    std::atomic<double> _seek_to{-1.0};
    std::atomic<std::uint64_t> _offset{0};
    std::atomic<double> _time;
    std::atomic<std::uint64_t> _played{0};
    std::atomic<std::uint64_t> _discarded{0};
    std::atomic<std::uint64_t> _bad_rows{0};
    mutable std::mutex _bad_mutex;
    std::optional<RecordingReader::Bad> _first_bad;
    std::uint64_t _size = 1;
};
