#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/stage.h"

// The queues of one acquisition run, as the stages are wired to them.
struct PipelineQueues {
    std::shared_ptr<ParserInQueue> parser_in;
    std::shared_ptr<ParserOutQueue> parser_out;
    std::shared_ptr<TriggerConfigQueue> trigger_config;
    std::shared_ptr<RawDataQueue> raw_data;
    std::shared_ptr<StoreQueue> store;
    std::shared_ptr<CommandQueue> command_out;
};

// Makes the pipeline stages of a Worker. The stages live in the layer above the Worker, which
// installs its factory once at start-up; the Worker only knows this interface.
class StageFactory {
public:
    virtual ~StageFactory() = default;

    virtual std::unique_ptr<SourceStage> make_source(SourceType source, const PipelineQueues& queues) const = 0;
    // `store`: recognised records also go to the store queue (export on).
    virtual std::unique_ptr<Stage> make_parser(const PipelineQueues& queues, bool store) const = 0;
    virtual std::unique_ptr<Stage> make_csv(const PipelineQueues& queues, const std::string& path) const = 0;
    // The source that plays a recording instead of a live source; nullptr when there is none.
    virtual std::unique_ptr<SourceStage> make_replay(const PipelineQueues&) const { return nullptr; }
    // Choices offered for a source: ports (or hosts) and speeds (or TCP ports).
    virtual std::optional<std::vector<std::string>> ports(SourceType source) const = 0;
    virtual std::optional<std::vector<std::string>> speeds(SourceType source) const = 0;

    static void install(std::shared_ptr<const StageFactory> factory);
    // The installed factory; nullptr before any install.
    static const StageFactory* installed();
};
