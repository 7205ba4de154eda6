#include "senvik/processors/Csv.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include <fmt/format.h>

#include "senvik/common/fileManager.h"
#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/lineProtocol.h"

namespace {

constexpr std::string_view kTag = "CSV";

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

CSVProcess::CSVProcess(std::shared_ptr<StoreQueue> store_queue, const std::string& path, double timeout)
    : _store_queue(std::move(store_queue)), _timeout(timeout)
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
    Logger::i(kTag, "CSV Process ready");
}

CSVProcess::~CSVProcess()
{
    shutdown();
    _close();
}

void CSVProcess::stop()
{
    Logger::i(kTag, "Process finishing...");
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

std::string CSVProcess::format_row(const Fields& fields)
{
    std::string out;
    bool first = true;
    for (const auto& field : fields) {
        if (!first) out += Constants::csv_delimiter;
        first = false;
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
    const std::string full = FileManager::create_file(*_file_name, std::string(Constants::csv_extension), _path);
    Logger::i(kTag, fmt::format("create file {}", full));
    if (!dir_ok) {
        Logger::w(kTag, fmt::format("Can't create directory {}; records are not stored", _path));
        return false;
    }
    Logger::i(kTag, (FileManager::file_exists(full) ? "Append Storing in " : "Storing in ") + full);
    // Binary append: rows keep their CR LF on every host and an existing file is never truncated.
    _file = std::fopen(full.c_str(), "ab");
    if (!_file) {
        Logger::w(kTag, fmt::format("Can't open {} ({}); records are not stored", full, std::strerror(errno)));
        return false;
    }
    return true;
}

void CSVProcess::_consume_queue()
{
    std::deque<Fields> items;
    _store_queue->drain_into(items);
    if (items.empty()) return;
    std::string chunk;
    for (const auto& item : items) chunk += format_row(item);
    const bool ok = std::fwrite(chunk.data(), 1, chunk.size(), _file) == chunk.size() && std::fflush(_file) == 0;
    if (!ok && !_write_failed) {
        _write_failed = true;
        Logger::w(kTag, fmt::format("Can't write to the CSV file ({})", std::strerror(errno)));
    }
}

void CSVProcess::_discard_queue() { _store_queue->clear(); }

void CSVProcess::_close()
{
    if (_file) {
        std::fclose(_file);
        _file = nullptr;
    }
}

void CSVProcess::run()
{
    Logger::i(kTag, "Process starting...");
    if (!_file_name) _file_name = default_file_name();
    const bool opened = _create_file();
    while (!stop_requested()) {
        opened ? _consume_queue() : _discard_queue();
        wait_stop(_timeout);
    }
    // The parser's final drain may still have stored records: write them before closing.
    opened ? _consume_queue() : _discard_queue();
    Logger::i(kTag, "Process finished");
    _close();
}
