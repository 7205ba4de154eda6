/*
 * Builds the pipeline's stages and connects them by handing each one the queues it works on. Every
 * source, the replay included, gets the same parser_in queue as the parser, so the parser needs no
 * knowledge of which source runs. The port and speed lists are chosen by the same source type, and
 * install() makes this factory the one in use.
 */
#include "senvik/processors/processorStages.h"

#include "senvik/processors/Csv.h"
#include "senvik/processors/Parser.h"
#include "senvik/processors/ReplaySource.h"
#include "senvik/processors/Serial.h"
#include "senvik/processors/Simulator.h"
#include "senvik/processors/SocketClient.h"

std::unique_ptr<SourceStage> ProcessorStages::make_source(SourceType source, const PipelineQueues& queues) const
{
    switch (source) {
    case SourceType::serial:
        return std::make_unique<SerialProcess>(queues.parser_in, queues.command_out, queues.raw_data);
    case SourceType::simulator: return std::make_unique<SimulatorProcess>(queues.parser_in);
    case SourceType::SocketClient: return std::make_unique<SocketProcess>(queues.parser_in);
    }
    // Reached only for a value outside the enumerators; the caller then gets a null stage.
    return nullptr;
}

std::unique_ptr<Stage> ProcessorStages::make_parser(const PipelineQueues& queues, bool store) const
{
    // A null store queue stands for no export: the CSV stage is built on queues.store, so both
    // must be chosen together.
    return std::make_unique<ParserProcess>(queues.parser_in, queues.parser_out, queues.trigger_config,
                                           store ? queues.store : nullptr);
}

std::unique_ptr<Stage> ProcessorStages::make_csv(const PipelineQueues& queues, const std::string& path) const
{
    return std::make_unique<CSVProcess>(queues.store, path);
}

std::unique_ptr<SourceStage> ProcessorStages::make_replay(const PipelineQueues& queues) const
{
    return std::make_unique<ReplayProcess>(queues.parser_in, queues.command_out);
}

std::optional<std::vector<std::string>> ProcessorStages::ports(SourceType source) const
{
    switch (source) {
    case SourceType::serial: return SerialProcess::get_ports();
    // For a socket source this list holds the default host, and speeds() gives its port.
    case SourceType::simulator: return SimulatorProcess::get_ports();
    case SourceType::SocketClient: return SocketProcess::get_default_host();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> ProcessorStages::speeds(SourceType source) const
{
    switch (source) {
    case SourceType::serial: return SerialProcess::get_speeds();
    case SourceType::simulator: return SimulatorProcess::get_speeds();
    case SourceType::SocketClient: return SocketProcess::get_default_port();
    }
    return std::nullopt;
}

void ProcessorStages::install()
{
    // A factory that is already installed stays, so another one can be put in place beforehand.
    if (StageFactory::installed() == nullptr) StageFactory::install(std::make_shared<ProcessorStages>());
}
