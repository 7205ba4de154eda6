// The line database. Collector: results/s stored on SQLite (each message parsed and checked, then
// stored in a transaction of its own, as when results come one at a time, or 50 a transaction, as
// the collector stores a burst), and the same through a mosquitto broker of the benchmark's own
// into a collector. Line view: opening a database of
// 100,000 boards x 14 channels x 4 measurements (5.6 million measurement rows, made once in a
// temporary folder and removed at the end) until yield, Pareto and one channel's chart are shown,
// and the drift scan that follows. Goals: at least 1,000 results/s; the view under 1 s.
// SENVIK_BENCH_LINE_BOARDS sets another number of boards; SENVIK_BENCH_LINE_DB names a database file
// to use (made there when missing, and kept).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "senvik/app/lineCollector.h"
#include "senvik/core/line/lineMessage.h"
#include "senvik/processors/mqttPublisher.h"
#include "senvik/ui/lineView.h"
#include "support/benchSupport.h"
#include "tests/support/lineResults.h"
#include "tests/support/mqttBroker.h"

namespace {

namespace fs = std::filesystem;

fs::path temp_folder(const char* name)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
}

std::vector<std::string> messages(int count, int seed)
{
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(testsupport::synthetic_result(fmt::format("st{}", i % 8 + 1), fmt::format("B{}-{}", seed, i),
                                                    1797408000000LL + i * 1000LL, rng)
                          .json());
    return out;
}

void BM_CollectorStoresOnSqlite(benchmark::State& state)
{
    const fs::path dir = temp_folder("senvik_bench_line_store");
    LineStore store;
    LineStore::Target t;
    t.path = (dir / "line.db").string();
    std::string error;
    if (!store.open(t, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    int round = 0;
    long long stored = 0;
    const std::clock_t cpu0 = std::clock();
    for (auto _ : state) {
        state.PauseTiming();
        const auto batch = messages(static_cast<int>(state.range(0)), ++round);
        state.ResumeTiming();
        if (state.range(1) == 1) {
            for (const std::string& m : batch) {
                std::string why;
                const auto r = LineMessage::parse(m, why);
                if (r && store.store(*r, why) == LineStore::Stored::added) ++stored;
            }
            continue;
        }
        // As the collector stores a burst: parsed one by one, stored a group at a time.
        std::vector<StationResult> group;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            std::string why;
            if (auto r = LineMessage::parse(batch[i], why)) group.push_back(std::move(*r));
            if (group.size() == static_cast<std::size_t>(state.range(1)) || i + 1 == batch.size()) {
                int added = 0, duplicates = 0;
                store.store_all(group, added, duplicates, why);
                stored += added;
                group.clear();
            }
        }
    }
    state.counters["results_per_s"] = benchmark::Counter(double(stored), benchmark::Counter::kIsRate);
    // On a machine shared with other work the wall-clock rate understates it: per CPU second too.
    state.counters["results_per_cpu_s"] = double(stored) / (double(std::clock() - cpu0) / CLOCKS_PER_SEC);
    fs::remove_all(dir);
}
// Args: results, results a transaction (1: each on its own).
BENCHMARK(BM_CollectorStoresOnSqlite)->Args({2000, 1})->Args({2000, 50})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollectorThroughBroker(benchmark::State& state)
{
    testsupport::MqttBroker broker;
    if (!broker.start()) {
        state.SkipWithError("mosquitto did not start");
        return;
    }
    const fs::path dir = temp_folder("senvik_bench_line_broker");
    LineCollector::Options o;
    o.broker.port = broker.port();
    o.broker.client_id = "senvik-bench-collector";
    o.database.path = (dir / "line.db").string();
    o.quiet = true;
    LineCollector collector(o, [](const std::string&) {});
    std::atomic<bool> stop{false};
    std::thread thread([&] { collector.run(stop); });
    testsupport::wait_until([&] { return collector.subscribed(); }, 15.0);
    MqttPublisher::Options po;
    po.port = broker.port();
    po.client_id = "senvik-bench-station";
    MqttPublisher publisher(po);
    std::string error;
    publisher.start(error);
    testsupport::wait_until([&] { return publisher.connected(); }, 15.0);
    int round = 0;
    long long total = 0;
    const std::clock_t cpu0 = std::clock();
    for (auto _ : state) {
        state.PauseTiming();
        const auto batch = messages(static_cast<int>(state.range(0)), ++round);
        state.ResumeTiming();
        for (std::size_t i = 0; i < batch.size(); ++i)
            publisher.publish(fmt::format("senvik/st{}/result", i % 8 + 1), batch[i], 1, false);
        total += static_cast<long long>(batch.size());
        testsupport::wait_until([&] { return collector.counts().stored >= total; }, 60.0);
    }
    state.counters["results_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    // This process's CPU: the collector's and the publisher's threads (the broker's not counted).
    state.counters["results_per_cpu_s"] = double(total) / (double(std::clock() - cpu0) / CLOCKS_PER_SEC);
    stop = true;
    thread.join();
    publisher.stop();
    fs::remove_all(dir);
}
BENCHMARK(BM_CollectorThroughBroker)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 100,000-board database, made once: 8 stations, channel 3 of station 5 drifting at the end.
const std::string& big_database()
{
    static const fs::path dir = temp_folder("senvik_bench_line_view");
    static const std::string path = [] {
        const char* env = std::getenv("SENVIK_BENCH_LINE_BOARDS");
        const int boards = env ? std::atoi(env) : 100000;
        const char* given = std::getenv("SENVIK_BENCH_LINE_DB");
        const std::string file = given ? std::string(given) : (dir / "line.db").string();
        if (given && fs::exists(file)) return file;
        LineStore store;
        LineStore::Target t;
        t.path = file;
        std::string error;
        if (!store.open(t, error)) return std::string();
        std::mt19937 rng(3);
        std::vector<StationResult> batch;
        QElapsedTimer timer;
        timer.start();
        for (int b = 0; b < boards; ++b) {
            const int station = b % 8 + 1;
            const double drift = station == 5 && b > boards - 2000 ? 0.02 * (b - boards + 2000) / 8.0 : 0.0;
            batch.push_back(testsupport::synthetic_result(fmt::format("st{}", station), fmt::format("SN{:06}", b),
                                                          1797408000000LL + b * 4000LL, rng, drift));
            if (batch.size() == 2000 || b == boards - 1) {
                int added = 0, duplicates = 0;
                if (!store.store_all(batch, added, duplicates, error)) return std::string();
                batch.clear();
            }
        }
        std::fprintf(stderr, "made a database of %d boards (%lld measurements) in %.1f s\n", boards,
                     store.measurement_count(), double(timer.elapsed()) / 1000.0);
        return file;
    }();
    static const struct Cleanup {
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup;
    return path;
}

void BM_LineViewOpens(benchmark::State& state)
{
    const std::string& db = big_database();
    if (db.empty()) {
        state.SkipWithError("cannot make the database");
        return;
    }
    double scan_s = 0;
    for (auto _ : state) {
        auto view = std::make_unique<LineView>();
        view->resize(1366, 740);
        view->open_database(QString::fromStdString("sqlite:" + db));
        view->show();
        // Painted: yield, Pareto and the chart on the screen (the drift scan runs on a thread).
        view->repaint();
        state.PauseTiming();
        if (view->model().values().empty()) state.SkipWithError("no chart values");
        state.counters["chart_points"] = double(view->model().values().size());
        view.reset();  // waits for its drift scan
        // The drift scan runs once the figures are shown; timed apart.
        const auto t0 = std::chrono::steady_clock::now();
        LineStore::Target t;
        t.path = db;
        std::string error;
        LineStore store;
        store.open(t, error);
        const auto warnings = LineModel::find_drift(store, {});
        scan_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["warnings"] = double(warnings.size());
        state.ResumeTiming();
    }
    state.counters["drift_scan_s"] = scan_s / double(state.iterations());
}
// The parts of opening, each alone: where the time goes.
void BM_LineReads(benchmark::State& state)
{
    const std::string& db = big_database();
    LineStore store;
    LineStore::Target t;
    t.path = db;
    std::string error;
    if (db.empty() || !store.open(t, error)) {
        state.SkipWithError("cannot open the database");
        return;
    }
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: benchmark::DoNotOptimize(store.stations()); break;
        case 1: benchmark::DoNotOptimize(LineStats::yield_by_station(store.runs({}, true))); break;
        case 2: benchmark::DoNotOptimize(store.failures({})); break;
        case 3: benchmark::DoNotOptimize(store.values({}, 3, "noise_pp")); break;
        case 4: benchmark::DoNotOptimize(store.plan_names()); break;
        default: benchmark::DoNotOptimize(store.series()); break;
        }
    }
}
// 0 stations, 1 yield, 2 failures, 3 one series, 4 plans, 5 series list
BENCHMARK(BM_LineReads)->DenseRange(0, 5)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_LineViewOpens)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchsupport::run_with_qt(argc, argv); }
