#include "senvik/processors/Csv.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>

#include <fmt/format.h>

#include "senvik/common/fileManager.h"
#include "senvik/common/logger.h"
#include "senvik/common/posixExportFile.h"
#include "senvik/core/protocol/numberFormat.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/csvRow.h"
#include "senvik/core/protocol/lineProtocol.h"

namespace {

constexpr std::string_view kCsvTag = "CSV";

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

CSVProcess::CSVProcess(std::shared_ptr<StoreQueue> store_queue, const std::string& path, double timeout,
                       std::unique_ptr<ExportFile> export_file)
    : _store_queue(std::move(store_queue)), _timeout(timeout),
      _file(export_file ? std::move(export_file) : std::make_unique<PosixExportFile>())
{
    std::size_t cut = std::string::npos;
    for (std::size_t i = path.size(); i-- > 0;) {
        if (is_separator(path[i])) {
            cut = i;
            break;
        }
    }
    std::string file = path;
    if (cut != std::string::npos) {
        _path = path.substr(0, cut + 1);
        file = path.substr(cut + 1);
        // Drop trailing separators, but keep a lone root.
        while (_path.size() > 1 && is_separator(_path.back())) _path.pop_back();
    }
    if (!file.empty()) _file_name = file;
    Logger::i(kCsvTag, "CSV Process ready");
}

CSVProcess::~CSVProcess()
{
    shutdown();
    _close();
}

void CSVProcess::stop()
{
    Logger::i(kCsvTag, "Process finishing...");
    Stage::stop();
}

void CSVProcess::add(const std::string& time, const std::vector<std::string>& values)
{
    Fields row;
    row.reserve(values.size() + 1);
    row.push_back(time);
    row.insert(row.end(), values.begin(), values.end());
    _store_queue->put(std::move(row));
}

bool CSVProcess::formula_like(std::string_view field) { return CsvRow::formula_like(field); }

std::string CSVProcess::format_row(const Fields& fields, bool formula_safe)
{
    std::string out;
    bool first = true;
    std::string guarded;
    for (const auto& original : fields) {
        if (!first) out += Constants::csv_delimiter;
        first = false;
        const std::string* fieldp = &original;
        if (formula_safe && formula_like(original)) {
            guarded = "'" + original;
            fieldp = &guarded;
        }
        const std::string& field = *fieldp;
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            out += field;
            continue;
        }
        out += '"';
        for (char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

std::string CSVProcess::default_file_name() { return LineProtocol::utc_file_name(Constants::csv_default_filename); }

bool CSVProcess::_create_file()
{
    const bool dir_ok = FileManager::create_dir(_path);
    _full_path = FileManager::create_file(*_file_name, std::string(Constants::csv_extension), _path);
    Logger::i(kCsvTag, fmt::format("create file {}", _full_path));
    if (!dir_ok) {
        Logger::w(kCsvTag, fmt::format("Can't create directory {}; records are not stored", _path));
        return false;
    }
    Logger::i(kCsvTag, (FileManager::file_exists(_full_path) ? "Append Storing in " : "Storing in ") + _full_path);
    return _open_file(false);
}

bool CSVProcess::_open_file(bool quiet)
{
    // Append, unbuffered: rows keep their CR LF on every host and an existing file is never
    // truncated.
    if (_file->open(_full_path)) return true;
    if (!quiet)
        Logger::w(kCsvTag, fmt::format("Can't open {} ({}); records are not stored", _full_path, std::strerror(errno)));
    return false;
}

void CSVProcess::_consume_queue()
{
    std::deque<Fields> items;
    _store_queue->drain_into(items);
    if (_write_failed && !items.empty()) {
        // Rows left by a failed write go first: if the disk has room again, the new rows find
        // room in the buffer instead of being counted as lost.
        _check_identity();
        _write_pending();
    }
    for (const auto& item : items) {
        std::string row = format_row(item, _formula_safe);
        if (_pending.size() + row.size() > max_pending_bytes) {
            // The disk has not taken the rows for a while: rather than grow without bound, the
            // newest are counted as lost; what waits is still written whole.
            ++_rows_lost;
            continue;
        }
        _pending += row;
        _row_sizes.push_back(row.size());
    }
    _check_identity();
    _write_pending();
}

void CSVProcess::_write_pending()
{
    if (_pending.empty() || !_file->is_open()) return;
    std::size_t offset = _head_written;
    bool failed = false;
    int saved_errno = 0;
    while (offset < _pending.size()) {
        const long n = _file->write(_pending.data() + offset, _pending.size() - offset);
        if (n <= 0) {
            failed = true;
            saved_errno = n < 0 ? errno : ENOSPC;
            break;
        }
        offset += static_cast<std::size_t>(n);
    }
    // Whole rows that reached the file leave the buffer; a row cut short stays, and the rest of
    // it is written first next time, so it ends up whole.
    std::size_t done_bytes = 0;
    std::size_t done_rows = 0;
    while (!_row_sizes.empty() && done_bytes + _row_sizes.front() <= offset) {
        done_bytes += _row_sizes.front();
        _row_sizes.pop_front();
        ++done_rows;
    }
    _pending.erase(0, done_bytes);
    _head_written = offset - done_bytes;
    _rows_written += done_rows;

    if (failed) {
        if (!_write_failed) {
            _write_failed = true;
            Logger::w(kCsvTag, fmt::format("Can't write to the CSV file ({}); rows wait and are retried",
                                        std::strerror(saved_errno)));
        }
    } else if (_write_failed) {
        _write_failed = false;
        _report_lost("Writing to the CSV file resumed");
    }
}

void CSVProcess::_check_identity()
{
    // Checked before every write (two stat calls per drain, so at least once a second): rows
    // never go into a file that was removed or replaced, short of a race with the write itself.
    const bool was_open = _file->is_open();
    if (was_open && !_file->replaced()) return;
    if (was_open) {
        Logger::w(kCsvTag, fmt::format("CSV file {} was removed or replaced; writing to a new file of that name",
                                    _full_path));
        _file->close();
    }
    // Also retried once a second while the path cannot be opened.
    if (!FileManager::create_dir(_path) || !_open_file(!was_open)) {
        if (was_open)
            Logger::w(kCsvTag, fmt::format("Can't make {} again ({}); rows wait and are retried", _full_path,
                                        std::strerror(errno)));
        return;
    }
    // The head row's start went to the old file: it is written whole to the new one.
    _head_written = 0;
}

void CSVProcess::_report_lost(std::string_view when)
{
    const std::size_t lost = _rows_lost.load();
    if (lost == _lost_reported) return;
    Logger::w(kCsvTag, fmt::format("{}: {} rows lost since the export started", when, group_thousands(lost)));
    _lost_reported = lost;
}

void CSVProcess::_discard_queue()
{
    std::deque<Fields> items;
    _rows_lost += _store_queue->drain_into(items);
}

void CSVProcess::_close()
{
    if (_file) _file->close();
}

void CSVProcess::run()
{
    Logger::i(kCsvTag, "Process starting...");
    if (!_file_name) _file_name = default_file_name();
    const bool opened = _create_file();
    while (!stop_requested()) {
        opened ? _consume_queue() : _discard_queue();
        wait_stop(_timeout);
    }
    // The parser's final drain may still have stored records: write them before closing.
    if (opened) {
        _consume_queue();
        if (!_pending.empty()) {
            // The disk did not take these; they are lost with the run.
            _rows_lost += _row_sizes.size();
            _pending.clear();
            _row_sizes.clear();
        }
    } else {
        _discard_queue();
    }
    _report_lost("Export stopped");
    Logger::i(kCsvTag, fmt::format("{} rows written to {}", group_thousands(_rows_written.load()), _full_path));
    Logger::i(kCsvTag, "Process finished");
    _close();
}
