#include "senvik/processors/Parser.h"

ParserProcess::ParserProcess(std::shared_ptr<ParserInQueue> passer_in_queue,
                             std::shared_ptr<ParserOutQueue> passer_out_queue,
                             std::shared_ptr<TriggerConfigQueue> trigger_config_queue,
                             std::shared_ptr<StoreQueue> store_queue, char split, double consumer_timeout)
    : _in_queue(std::move(passer_in_queue)), _out_queue(std::move(passer_out_queue)),
      _trigger_config_queue(std::move(trigger_config_queue)), _store_queue(std::move(store_queue)), _split(split),
      _consumer_timeout(consumer_timeout)
{
}
ParserProcess::~ParserProcess() { shutdown(); }
void ParserProcess::stop() { Stage::stop(); }
void ParserProcess::add(ParserInput item) { _in_queue->put(std::move(item)); }
void ParserProcess::_parse_csv(double, const std::string&, bool) {}
void ParserProcess::run() {}
void ParserProcess::_consume_queue() {}
