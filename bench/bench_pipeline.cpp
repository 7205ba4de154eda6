// Throughput of the acquisition pipeline: parsing value lines, loading readings into the ring
// buffers, and the simulator-to-buffers run at the shortest period with its CPU share.
#include <chrono>
#include <ctime>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Parser.h"
#include "senvik/processors/Simulator.h"

namespace {

// Lines as the chip prints them: varying time stamps, channels and value widths.
std::vector<std::string> realistic_lines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 1024; ++i) {
        const int channel = 1 + i % 14;
        lines.push_back("vl," + std::to_string(1500000 + i * 2) + "," + std::to_string(channel) + "," +
                        std::to_string(81200 + (i * 37) % 900) + ".0," + std::to_string(79050 + (i * 13) % 500) +
                        "." + std::to_string(i % 10) + "," + std::to_string(77000 + i % 300) + "\r\n");
    }
    return lines;
}

void BM_ParseValueLine(benchmark::State& state)
{
    const auto lines = realistic_lines();
    auto in = std::make_shared<ParserInQueue>();
    auto out = std::make_shared<ParserOutQueue>();
    auto trig = std::make_shared<TriggerConfigQueue>();
    ParserProcess parser(in, out, trig);
    std::size_t i = 0;
    for (auto _ : state) {
        parser._parse_csv(0.0, lines[i & 1023], false);
        if ((++i & 4095) == 0) out->clear();  // keep the queue from growing without bound
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseValueLine);

// The parser's own loop: lines queued by a source, drained and parsed in batches.
void BM_ParserStageDrain(benchmark::State& state)
{
    const auto lines = realistic_lines();
    constexpr int batch = 10000;
    auto in = std::make_shared<ParserInQueue>();
    auto out = std::make_shared<ParserOutQueue>();
    auto trig = std::make_shared<TriggerConfigQueue>();
    for (auto _ : state) {
        state.PauseTiming();
        out->clear();
        for (int i = 0; i < batch; ++i) in->put({0.0, lines[static_cast<std::size_t>(i) & 1023], false});
        // A poll period of an hour: the stage parses the batch in its final drain after stop.
        auto parser = std::make_unique<ParserProcess>(in, out, trig, nullptr, ',', 3600.0);
        state.ResumeTiming();
        parser->start();
        parser->stop();
        parser->join(60);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_ParserStageDrain)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ConsumeQueue(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    constexpr int batch = 20000;
    Worker worker("", 0.002, samples, SourceType::simulator);
    worker.reset_buffers(samples);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i) {
            Reading r;
            r.time = i;
            r.channel = 1 + i % 14;
            r.values = {double(i), double(i) + 1, double(i) + 2};
            worker.passer_out_queue()->put(r);
        }
        state.ResumeTiming();
        worker.consume_queue();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_ConsumeQueue)->Arg(800)->Arg(100000)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Simulator at 0.002 s to the buffers, with the window's 20 ms consume timer, for 3 s.
void BM_SimulatorEndToEnd(benchmark::State& state)
{
    for (auto _ : state) {
        Worker worker("", Constants::simulator_default_speed, 100000, SourceType::simulator);
        if (!worker.start()) {
            state.SkipWithError("simulator did not start");
            return;
        }
        // Steady state only: start() allocates the 60 buffers, which is not the stages' cost.
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = process_cpu_seconds();
        while (std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Constants::plot_update_ms));
            worker.consume_queue();
        }
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        worker.stop();
        worker.consume_queue();  // what the parser's final drain delivered after stop began

        const auto* sim = dynamic_cast<const SimulatorProcess*>(worker.source_stage());
        const double generated = sim ? static_cast<double>(sim->lines_generated()) : 0.0;
        double loaded = 0.0;
        for (int ch = 0; ch <= Constants::plot_max_channels; ++ch)
            loaded += static_cast<double>(worker.time_buffer(ch)->appended());
        state.counters["generated"] = generated;
        state.counters["loaded"] = loaded;
        state.counters["lost"] = generated - loaded;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.SetItemsProcessed(static_cast<std::int64_t>(loaded));
    }
}
BENCHMARK(BM_SimulatorEndToEnd)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // No log writer is configured here, so the stages' log lines cost next to nothing.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
