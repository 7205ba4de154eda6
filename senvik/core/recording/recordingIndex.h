#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/recording/recordingReader.h"

// Offsets into a recording, one for every `every`th good row, built on a thread of its own while
// the recording plays. A seek jumps to the nearest entry before its target and reads on from there.
// The pass also counts the file's good and bad rows.
class RecordingIndex {
public:
    struct Entry {
        std::uint64_t offset = 0;   // where the row starts
        std::uint64_t line_no = 0;  // its line number
        std::uint64_t record = 0;   // its number among the good rows, from 0
        double time = 0.0;          // chip time of the last value record before it (ms); NaN when none
    };

    explicit RecordingIndex(std::uint64_t every = 4096) : _every(every) {}
    ~RecordingIndex();  // cancels a build still running
    RecordingIndex(const RecordingIndex&) = delete;
    RecordingIndex& operator=(const RecordingIndex&) = delete;

    // Starts the build on its own thread.
    void start(const std::string& path);
    void cancel();
    // 0..1 of the file's bytes indexed.
    double progress() const;
    bool ready() const { return _ready.load(); }

    // The entry at or before byte `offset` (the first row when none is). Usable while building.
    Entry at_offset(std::uint64_t offset) const;
    // The entry at or before the first value record at chip time `time`.
    Entry at_time(double time) const;
    // Once ready: good rows, bad rows and the first bad row of the whole file.
    std::uint64_t records() const { return _records.load(); }
    std::uint64_t bad_rows() const { return _bad_rows.load(); }
    std::optional<RecordingReader::Bad> first_bad() const;
    std::uint64_t file_size() const { return _size.load(); }
    std::size_t entries() const;

private:
    void _build(std::string path);

    const std::uint64_t _every;
    std::thread _thread;
    std::atomic<bool> _cancel{false};
    std::atomic<bool> _ready{false};
    std::atomic<std::uint64_t> _done_bytes{0};
    std::atomic<std::uint64_t> _size{0};
    std::atomic<std::uint64_t> _records{0};
    std::atomic<std::uint64_t> _bad_rows{0};
    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
    std::optional<RecordingReader::Bad> _first_bad;
};
