#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipelineItems.h"
#include "senvik/core/stage.h"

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
    // Parses one item (exposed for tests and benchmarks; the stage calls it from run()).
    // `is_text` false: `line` holds bytes that must be valid UTF-8; true: already decoded text.
    void _parse_csv(double time, const std::string& line, bool is_text);

    // Number syntax of the device records: blanks around the number allowed; a real number is
    // decimal with optional sign, fraction and exponent (no nan, inf, hex); a whole number is
    // optionally signed decimal digits. False when `text` is not such a number.
    static bool parse_real(std::string_view text, double& out);
    static bool parse_whole(std::string_view text, long long& out);
    // The text before the first line boundary (LF, CR, VT, FF, U+001C..U+001E, U+0085,
    // U+2028, U+2029).
    static std::string_view first_line(std::string_view text);
    // True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool is_valid_utf8(std::string_view bytes);
    // How a line appears after "Raw: " in a warning: white space stripped at both ends; bytes in
    // escaped printable form (b'vl,1\xff'), text as it is.
    static std::string render_raw(std::string_view line, bool is_text);

protected:
    void run() override;
    std::string tag() const override { return "Parser"; }

private:
    void _consume_queue();

    std::shared_ptr<ParserInQueue> _in_queue;
    std::shared_ptr<ParserOutQueue> _out_queue;
    std::shared_ptr<TriggerConfigQueue> _trigger_config_queue;
    std::shared_ptr<StoreQueue> _store_queue;
    char _split;
    double _consumer_timeout;
    std::vector<std::string_view> _fields;  // scratch for splitting, reused between items
};
