#include "senvik/processors/Parser.h"

#include <array>
#include <deque>
#include <exception>

#include "senvik/common/logger.h"
#include "senvik/common/textEscape.h"

namespace {

constexpr const char* kParserTag = "Parser";
// Readings handed to the output queue at once while draining (bounds the delay a batch adds).
constexpr std::size_t kReadingsPerPut = 1024;

std::string join_fields(const std::vector<std::string_view>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i];
    }
    return escape_control(out);
}

Fields to_fields(const std::vector<std::string_view>& fields) { return Fields(fields.begin(), fields.end()); }

}  // namespace

ParserProcess::ParserProcess(std::shared_ptr<ParserInQueue> passer_in_queue,
                             std::shared_ptr<ParserOutQueue> passer_out_queue,
                             std::shared_ptr<TriggerConfigQueue> trigger_config_queue,
                             std::shared_ptr<StoreQueue> store_queue, char split,
                             double /*consumer_timeout: the stage sleeps on its queue until work or stop*/)
    : _in_queue(std::move(passer_in_queue)), _out_queue(std::move(passer_out_queue)),
      _trigger_config_queue(std::move(trigger_config_queue)), _store_queue(std::move(store_queue)), _split(split)
{
    _fields.reserve(16);
    Logger::d(kParserTag, "Process ready");
}

ParserProcess::~ParserProcess() { shutdown(); }

void ParserProcess::stop()
{
    Logger::d(kParserTag, "Process finishing...");
    Stage::stop();
}

void ParserProcess::interrupt() { _in_queue->wake_all(); }

void ParserProcess::add(ParserInput item) { _in_queue->put(std::move(item)); }

void ParserProcess::run()
{
    Logger::d(kParserTag, "Process starting...");
    while (!stop_requested()) {
        _consume_queue();
        _decode_warnings.flush();
        _convert_warnings.flush();
        _parse_warnings.flush();
        // Sleeps until work or stop; wakes at least once a second for the warning summaries.
        _in_queue->wait_for_item([this] { return stop_requested(); }, 1.0);
    }
    // Final drain: everything the source put before it was stopped is still parsed.
    _consume_queue();
    const auto now = WarningThrottle::Clock::now();
    _decode_warnings.flush(now, true);
    _convert_warnings.flush(now, true);
    _parse_warnings.flush(now, true);
    Logger::d(kParserTag, "Process finished");
}

void ParserProcess::_consume_queue()
{
    // Takes the waiting items under one lock per round and parses them outside it; rounds repeat
    // until the queue is empty, so a burst is parsed without a sleep in between.
    std::deque<ParserInput> batch;
    std::vector<Reading> readings;
    _readings = &readings;
    while (_in_queue->drain_into(batch) > 0) {
        for (const ParserInput& item : batch) {
            try {
                _parse_csv(item.stamp, item.line, item.is_text);
            } catch (const std::exception& e) {
                ++_rejected;
                _parse_warnings.warn_with([&] {
                    return std::string("Can't parse line: ") + e.what() + ". Raw: " + render_raw(item.line, item.is_text);
                });
            }
            if (readings.size() >= kReadingsPerPut) {
                _out_queue->put_all(readings);
                readings.clear();
            }
        }
        batch.clear();
        _out_queue->put_all(readings);
        readings.clear();
    }
    _readings = nullptr;
}

void ParserProcess::_parse_csv(double /*time: the record's own time field is used*/, const std::string& line,
                               bool is_text)
{
    if (line.empty()) return;
    if (!is_text && !is_valid_utf8(line)) {
        ++_rejected;
        _decode_warnings.warn_with([&] { return "Can't decode unicode. Raw: " + render_raw(line, false); });
        return;
    }

    const std::string_view text = first_line(line);
    _fields.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(_split, start);
        if (comma == std::string_view::npos) {
            _fields.push_back(text.substr(start));
            break;
        }
        _fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    const std::string_view head = _fields[Constants::data_head_index];
    const std::size_t count = _fields.size();

    enum class Kind { value_table, value, trigger_table, trigger, config, config_text };
    Kind kind;
    std::array<double, 3> values{};
    if (head == Constants::data_head_value_table) {
        kind = Kind::value_table;
    } else if (head == Constants::data_format[0] && count == Constants::data_format.size()) {
        kind = Kind::value;
        for (int i = 0; i < 3; ++i) {
            if (!parse_real(_fields[Constants::data_data_index + i], values[i])) {
                ++_rejected;
                _convert_warnings.warn_with([&] { return "Can't convert to float. Raw: " + render_raw(line, is_text); });
                return;
            }
        }
    } else if (head == Constants::data_head_triger_table) {
        kind = Kind::trigger_table;
    } else if (head == Constants::trigger_format[0] && count == Constants::trigger_format.size()) {
        kind = Kind::trigger;
    } else if (head == Constants::config_format[0] && count == Constants::config_format.size()) {
        kind = Kind::config;
    } else if (head == Constants::data_head_config) {
        kind = Kind::config_text;
    } else {
        // Not a record: the chip's boot text, an error or a log line. It goes on in order with the
        // records, so that an error line can be laid to the command it answers. Broken records
        // (a known head with the wrong number of fields) are no text of the chip's.
        if (head != Constants::data_format[0] && head != Constants::trigger_format[0]) {
            std::string_view line_text = text;
            while (!line_text.empty() && (line_text.back() == ' ' || line_text.back() == '\t')) line_text.remove_suffix(1);
            if (!line_text.empty())
                _trigger_config_queue->put(
                    Fields{std::string(Constants::text_line_head),
                           std::string(line_text.substr(0, Constants::text_line_bytes))});
        }
        return;
    }

    switch (kind) {
    case Kind::value_table:
        Logger::i(kParserTag, "data value table:\n");
        Logger::i(kParserTag, join_fields(_fields));
        break;
    case Kind::trigger_table:
        Logger::i(kParserTag, "trigger table:\n");
        Logger::i(kParserTag, join_fields(_fields));
        break;
    case Kind::trigger:
    case Kind::config:
        Logger::d(kParserTag, join_fields(_fields));
        break;
    case Kind::config_text:
        Logger::i(kParserTag, join_fields(_fields));
        break;
    case Kind::value:
        break;
    }

    // Delivery. Every conversion happens before the first put, so a failed item leaves nothing
    // behind in any queue.
    if (kind == Kind::trigger || kind == Kind::config) {
        _trigger_config_queue->put(to_fields(_fields));
    } else if (kind == Kind::value) {
        Reading reading;
        if (!parse_whole(_fields[Constants::data_channel_index], reading.channel) ||
            !parse_real(_fields[Constants::data_time_index], reading.time)) {
            ++_rejected;
            _convert_warnings.warn_with([&] { return "Can't convert to float. Raw: " + render_raw(line, is_text); });
            return;
        }
        reading.values = values;
        reading.count = 3;
        if (_readings)
            _readings->push_back(reading);
        else
            _out_queue->put(reading);
    }
    if (kind == Kind::trigger || kind == Kind::config || kind == Kind::value) ++_records;
    if (_store_queue) _store_queue->put(to_fields(_fields));
}

