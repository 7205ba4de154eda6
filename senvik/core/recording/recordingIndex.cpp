/*
 * Builds a sparse table of row positions on a worker thread while other threads look positions up
 * in it. The worker reads the file with a RecordingReader of its own and adds entries in file
 * order, so both lookups can rely on ascending offsets. The mutex guards the entries and the first
 * bad row; the flags and counters are atomics. A new start first ends the build before it.
 */
#include "senvik/core/recording/recordingIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

RecordingIndex::~RecordingIndex() { cancel(); }

void RecordingIndex::start(const std::string& path)
{
    // The old worker must be joined before _thread is assigned again, since assigning to a
    // joinable std::thread terminates the program.
    cancel();
    _cancel = false;
    _ready = false;
    _done_bytes = 0;
    {
        std::lock_guard lock(_mutex);
        _entries.clear();
        _first_bad.reset();
    }
    _thread = std::thread([this, path] { _build(path); });
}

void RecordingIndex::cancel()
{
    _cancel = true;
    if (_thread.joinable()) _thread.join();
}

double RecordingIndex::progress() const
{
    if (_ready) return 1.0;
    const std::uint64_t size = _size.load();
    return size == 0 ? 0.0 : std::min(1.0, static_cast<double>(_done_bytes.load()) / static_cast<double>(size));
}

void RecordingIndex::_build(std::string path)
{
    RecordingReader reader;
    if (!reader.open(path)) {
        _ready = true;  // nothing to index: seeks go to the start
        return;
    }
    _size = reader.file_size();
    RecordingReader::Row row;
    std::uint64_t record = 0;
    double last_time = std::numeric_limits<double>::quiet_NaN();
    std::vector<Entry> fresh;  // handed over in batches, so readers rarely wait for the lock
    while (!_cancel.load(std::memory_order_relaxed) && reader.next(row)) {
        // With _every at 4096, records 0, 4096 and 8192 get entries, and a batch of 64 covers
        // 262,144 good rows.
        if (record % _every == 0) {
            fresh.push_back({row.offset, row.line_no, record, last_time});
            if (fresh.size() >= 64) {
                std::lock_guard lock(_mutex);
                _entries.insert(_entries.end(), fresh.begin(), fresh.end());
                fresh.clear();
            }
            _done_bytes.store(reader.offset(), std::memory_order_relaxed);
        }
        if (row.has_time) last_time = row.time;
        ++record;
    }
    std::lock_guard lock(_mutex);
    _entries.insert(_entries.end(), fresh.begin(), fresh.end());
    // A cancelled pass keeps its entries but publishes no totals and stays not ready.
    if (_cancel) return;
    _records = record;
    _bad_rows = reader.bad_rows();
    _first_bad = reader.first_bad();
    _done_bytes = _size.load();
    // Set last, so a caller that sees ready also sees the final counts.
    _ready = true;
}

RecordingIndex::Entry RecordingIndex::at_offset(std::uint64_t offset) const
{
    std::lock_guard lock(_mutex);
    const auto it = std::upper_bound(_entries.begin(), _entries.end(), offset,
                                     [](std::uint64_t o, const Entry& e) { return o < e.offset; });
    if (it == _entries.begin()) return Entry{0, 1, 0, std::numeric_limits<double>::quiet_NaN()};
    return *std::prev(it);
}

RecordingIndex::Entry RecordingIndex::at_time(double time) const
{
    // The entry times are those of the value record before each entry; the entry before the first
    // one past `time` starts no later than the record wanted.
    std::lock_guard lock(_mutex);
    // With entry times NaN, 100 and 200, a search for 150 stops at 200 and returns the entry at
    // 100. The first entry is NaN, so begin comes back only when the table is empty.
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [time](const Entry& e) { return !std::isnan(e.time) && e.time >= time; });
    if (it == _entries.begin()) return Entry{0, 1, 0, std::numeric_limits<double>::quiet_NaN()};
    return *std::prev(it);
}

std::optional<RecordingReader::Bad> RecordingIndex::first_bad() const
{
    std::lock_guard lock(_mutex);
    return _first_bad;
}

std::size_t RecordingIndex::entries() const
{
    std::lock_guard lock(_mutex);
    return _entries.size();
}
