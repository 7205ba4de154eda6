#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/stage.h"

// Generates value records for channels 1 to 14: cos(2*pi*t) as raw, smooth and baseline.
class SimulatorProcess : public SourceStage {
public:
    explicit SimulatorProcess(std::shared_ptr<ParserInQueue> out_queue);
    ~SimulatorProcess() override;

    // Always true: sets the period (seconds) and logs "Using sample rate at {}".
    bool open(const std::string& port, double speed = Constants::simulator_default_speed) override;
    void stop() override;

    static std::vector<std::string> get_ports();
    static std::vector<std::string> get_speeds();
    // The generated line for one channel at `stamp` seconds, ending in LF; its time field counts
    // milliseconds, as the chip's does, so plots and recordings of both share one time unit.
    static std::string make_line(double stamp, int channel);
    // Lines put on the queue since the start (for checking that nothing is lost downstream).
    std::uint64_t lines_generated() const { return _generated.load(std::memory_order_relaxed); }

protected:
    void run() override;
    std::string tag() const override { return "Simulator"; }

private:
    std::shared_ptr<ParserInQueue> _out_queue;
    double _period = 0.0;
    std::atomic<std::uint64_t> _generated{0};
};
