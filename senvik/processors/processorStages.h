#pragma once

#include "senvik/core/pipeline/stageFactory.h"

// The stages of this layer (serial, simulator, socket, parser, CSV export) as the Worker makes them.
class ProcessorStages : public StageFactory {
public:
    std::unique_ptr<SourceStage> make_source(SourceType source, const PipelineQueues& queues) const override;
    std::unique_ptr<Stage> make_parser(const PipelineQueues& queues, bool store) const override;
    std::unique_ptr<Stage> make_csv(const PipelineQueues& queues, const std::string& path) const override;
    std::unique_ptr<SourceStage> make_replay(const PipelineQueues& queues) const override;
    std::optional<std::vector<std::string>> ports(SourceType source) const override;
    std::optional<std::vector<std::string>> speeds(SourceType source) const override;

    // Installs these stages as the Workers' factory (once; later calls change nothing).
    static void install();
};
