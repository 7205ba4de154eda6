// Replay of a large recording (about 1 GB, 20 million records, made in a temporary folder and
// removed at the end): time to the first data in the buffers, the background index's build time,
// seeks to 10/50/90 % once indexed, the "as fast as possible" rate into the Worker's buffers, and
// the peak resident memory. SENVIK_BENCH_REPLAY_RECORDS sets another record count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "senvik/core/recording/recordingIndex.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/ReplaySource.h"
#include "support/benchSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The recording, written once per run: value records of 14 channels every 2 ms of chip time with
// realistic widths, a trigger record now and then and a configuration record at the start.
const benchsupport::GeneratedRecording& recording()
{
    static const benchsupport::GeneratedRecording recording(
        "senvik_bench_replay", [](const benchsupport::GeneratedRecording::Sink& sink) {
            const char* env = std::getenv("SENVIK_BENCH_REPLAY_RECORDS");
            const std::uint64_t records = env ? std::strtoull(env, nullptr, 10) : 20'000'000ULL;
            std::string block;
            block.reserve(benchsupport::GeneratedRecording::block_size);
            block += "cf,0,-1,sample_freq,int,500\r\n";
            for (std::uint64_t i = 0; i < records; ++i) {
                const std::uint64_t tick = i / 14;
                const int channel = static_cast<int>(i % 14) + 1;
                fmt::format_to(std::back_inserter(block), "vl,{},{},{}.{},{}.{},{}.{}\r\n", 1'500'000 + 2 * tick,
                               channel, 812'000 + (i * 37) % 9000, i % 10, 790'500 + (i * 13) % 5000, (i / 3) % 10,
                               770'000 + i % 3000, (i / 7) % 10);
                if (i % 100'000 == 99'999)
                    fmt::format_to(std::back_inserter(block), "tg,{},3,2100,1,0,1,1,0\r\n", 1'500'000 + 2 * tick);
                if (block.size() > benchsupport::GeneratedRecording::block_size - 256) sink(block);
            }
            sink(block);
            return records;
        });
    return recording;
}

void report_memory(benchmark::State& state)
{
    state.counters["peak_rss_MB"] = benchsupport::status_mb("VmHWM:");
    state.counters["file_MB"] = static_cast<double>(recording().bytes()) / 1e6;
}

// Open, then the first reading in the Worker's buffers (as the window's plot pass sees it).
void BM_ReplayOpenToFirstData(benchmark::State& state)
{
    const benchsupport::GeneratedRecording& rec = recording();
    double worst = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto worker = Worker::for_replay(rec.path(), 1.0, 500);
        if (!worker->start()) {
            state.SkipWithError("recording refused");
            return;
        }
        while (worker->get_time_buffer(1).empty()) {
            worker->consume_queue();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        worst = std::max(worst, seconds_since(t0));
        worker->stop();
    }
    state.counters["open_to_first_data_s"] = worst;
    report_memory(state);
}
BENCHMARK(BM_ReplayOpenToFirstData)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayIndexBuild(benchmark::State& state)
{
    const benchsupport::GeneratedRecording& rec = recording();
    for (auto _ : state) {
        RecordingIndex index;
        index.start(rec.path());
        while (!index.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.counters["entries"] = static_cast<double>(index.entries());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rec.records()));
    report_memory(state);
}
BENCHMARK(BM_ReplayIndexBuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A seek as the window makes it: from the request to the first line of the new position on the
// parser's queue, with the index built.
void BM_ReplaySeek(benchmark::State& state)
{
    const benchsupport::GeneratedRecording& rec = recording();
    const double fraction = static_cast<double>(state.range(0)) / 100.0;
    auto in = std::make_shared<ParserInQueue>();
    auto commands = std::make_shared<CommandQueue>();
    ReplayProcess stage(in, commands);
    stage.open(rec.path(), 0.0);
    stage.set_paused(true);
    stage.start();
    const auto t_index = Clock::now();
    while (!stage.index().ready()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double index_s = seconds_since(t_index);
    double worst = 0.0;
    double landed = 0.0;
    for (auto _ : state) {
        in->clear();
        const auto t0 = Clock::now();
        stage.seek(fraction);
        stage.set_paused(false);
        while (in->empty()) std::this_thread::yield();
        worst = std::max(worst, seconds_since(t0));
        stage.set_paused(true);
        landed = stage.position();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the stage is paused again
    }
    stage.stop();
    stage.join(60);
    state.counters["seek_s"] = worst;
    state.counters["landed_at"] = landed;
    state.counters["index_wait_s"] = index_s;
    report_memory(state);
}
BENCHMARK(BM_ReplaySeek)->Arg(10)->Arg(50)->Arg(90)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole recording "as fast as possible" into the Worker's buffers, drained every 20 ms as the
// window's plot timer does.
void BM_ReplayAsFastAsPossible(benchmark::State& state)
{
    const benchsupport::GeneratedRecording& rec = recording();
    std::size_t records = 0;
    for (auto _ : state) {
        auto worker = Worker::for_replay(rec.path(), 0.0, 500);
        if (!worker->start()) {
            state.SkipWithError("recording refused");
            return;
        }
        while (worker->is_running()) {
            worker->consume_queue();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        worker->stop();
        worker->consume_queue();
        records = worker->parser_counts().handled;
        state.counters["buffered_ch1"] = static_cast<double>(worker->get_time_buffer(1).size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.counters["records"] = static_cast<double>(records);
    report_memory(state);
}
BENCHMARK(BM_ReplayAsFastAsPossible)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
