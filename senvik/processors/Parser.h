#pragma once

#include <memory>
#include <string>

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
    void _parse_csv(double time, const std::string& line, bool is_text);

protected:
    void run() override;
    std::string tag() const override { return "Parser"; }

private:
    void _consume_queue();
    // ... implementation members
    std::shared_ptr<ParserInQueue> _in_queue;
    std::shared_ptr<ParserOutQueue> _out_queue;
    std::shared_ptr<TriggerConfigQueue> _trigger_config_queue;
    std::shared_ptr<StoreQueue> _store_queue;
    char _split;
    double _consumer_timeout;
};
