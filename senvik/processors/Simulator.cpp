/*
 * Feeds the parser with synthetic cosine lines. open only stores the tick period and has to come
 * before the task starts, since run reads it with no lock. run then builds one line per channel
 * through make_line, queues the whole tick in one call and waits out the period or a stop.
 */
#include "senvik/processors/Simulator.h"

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/numberFormat.h"

namespace {
constexpr const char* kSimulatorTag = "Simulator";
}

SimulatorProcess::SimulatorProcess(std::shared_ptr<ParserInQueue> out_queue) : _out_queue(std::move(out_queue))
{
    Logger::i(kSimulatorTag, "Process Ready");
}

// Called here and not left to the base class, so that it runs while the queue and the counter used
// by run still exist.
SimulatorProcess::~SimulatorProcess() { shutdown(); }

bool SimulatorProcess::open(const std::string&, double speed)
{
    _period = speed;
    Logger::i(kSimulatorTag, "Using sample rate at " + format_shortest(speed));
    return true;
}

void SimulatorProcess::stop()
{
    Logger::i(kSimulatorTag, "Process finishing...");
    Stage::stop();
}

std::vector<std::string> SimulatorProcess::get_ports() { return {"Sine Simulator"}; }

std::vector<std::string> SimulatorProcess::get_speeds()
{
    return {"0.002", "0.004", "0.005", "0.01", "0.02", "0.05", "0.1", "0.25"};
}

// The cosine repeats every second and fills all three value fields. At stamp 0.5 the time field is
// 500 and each value is cos(pi) = -1.
std::string SimulatorProcess::make_line(double stamp, int channel)
{
    const std::string value = format_shortest(std::cos(2.0 * std::numbers::pi * stamp));
    std::string line;
    line.reserve(16 + 3 * value.size() + 24);
    line += "vl,";
    line += format_shortest(stamp * 1000.0);  // the chip's clock counts milliseconds
    line += ',';
    line += std::to_string(channel);
    for (int i = 0; i < 3; ++i) {
        line += ',';
        line += value;
    }
    line += '\n';
    return line;
}

void SimulatorProcess::run()
{
    Logger::i(kSimulatorTag, "Process starting...");
    const auto origin = std::chrono::steady_clock::now();
    while (!stop_requested()) {
        // Read from the clock and not derived from a tick count, so late wake-ups do not add up;
        // all channels of a tick share it.
        const double stamp = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
        std::array<ParserInput, Constants::plot_max_channels> tick;
        for (int channel = 1; channel <= Constants::plot_max_channels; ++channel) {
            ParserInput& item = tick[static_cast<std::size_t>(channel - 1)];
            item.stamp = stamp;
            item.line = make_line(stamp, channel);
            item.is_text = false;
        }
        _out_queue->put_all(tick);  // one wake-up of the parser per tick
        _generated.fetch_add(tick.size(), std::memory_order_relaxed);
        // A non-positive period would spin; the stop event still ends the loop at once.
        wait_stop(_period);
    }
    Logger::i(kSimulatorTag, "Process finished");
}
