#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/stage.h"
#include "senvik/core/protocol/warningThrottle.h"

// Turns received lines into routed records: readings to the output queue, trigger and
// configuration records to the trigger/config queue, every recognised record to the store queue
// when one is given.
class ParserProcess : public Stage {
public:
    ParserProcess(std::shared_ptr<ParserInQueue> passer_in_queue, std::shared_ptr<ParserOutQueue> passer_out_queue,
                  std::shared_ptr<TriggerConfigQueue> trigger_config_queue,
                  std::shared_ptr<StoreQueue> store_queue = nullptr, char split = Constants::csv_delimiter,
                  double consumer_timeout = Constants::parser_timeout_ms);
    ~ParserProcess() override;

    void stop() override;
    void add(ParserInput item);
    // Recognised records delivered, and lines rejected (undecodable, unconvertible, unparsable).
    Counts counts() const override { return {_records.load(), _rejected.load(), 0}; }
    // Parses one item (exposed for tests and benchmarks; the stage calls it from run()).
    // `is_text` false: `line` holds bytes that must be valid UTF-8; true: already decoded text.
    void _parse_csv(double time, const std::string& line, bool is_text);

    // The line rules, kept here under the parser's name for its callers.
    static bool parse_real(std::string_view text, double& out) { return LineProtocol::parse_real(text, out); }
    static bool parse_whole(std::string_view text, long long& out) { return LineProtocol::parse_whole(text, out); }
    static std::string_view first_line(std::string_view text) { return LineProtocol::first_line(text); }
    static bool is_valid_utf8(std::string_view bytes) { return LineProtocol::is_valid_utf8(bytes); }
    static std::string render_raw(std::string_view line, bool is_text) { return LineProtocol::render_raw(line, is_text); }

protected:
    void run() override;
    std::string tag() const override { return "Parser"; }
    void interrupt() override;

private:
    void _consume_queue();

    std::shared_ptr<ParserInQueue> _in_queue;
    std::shared_ptr<ParserOutQueue> _out_queue;
    std::shared_ptr<TriggerConfigQueue> _trigger_config_queue;
    std::shared_ptr<StoreQueue> _store_queue;
    char _split;
    std::vector<std::string_view> _fields;  // scratch for splitting, reused between items
    // While the stage drains a batch, readings collect here and go to the output queue together
    // (one lock per batch instead of one per reading); nullptr for a single `_parse_csv` call.
    std::vector<Reading>* _readings = nullptr;
    // Noise on the line (a wrong baud rate) repeats these warnings for every line.
    WarningThrottle _decode_warnings{"Parser", "lines could not be decoded"};
    WarningThrottle _convert_warnings{"Parser", "lines could not be converted"};
    WarningThrottle _parse_warnings{"Parser", "lines could not be parsed"};
    std::atomic<std::size_t> _records{0};
    std::atomic<std::size_t> _rejected{0};
};
