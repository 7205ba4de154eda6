// Redraw pass of the plot view with 15 rows shown (14 channels and the diff row) in a 1230 x 960
// window, offscreen: one new reading per channel, then _update_plot and the paint it causes.
// Counters: median_ms (median pass time) and rss_mb (resident memory after the run).
// BM_UpdatePlot draws the rows alone (threshold lines off); BM_UpdatePlotLines adds the threshold
// lines of every row (with a few reported ratio changes); BM_UpdatePlotTuned also runs the Tune
// page's pass (readings, overview bars, results table) in every iteration.
// BM_ZoomPaused pauses the 15 rows and times one zoom or pan step of the shared time range (turns
// of the wheel in and out at moving anchors, drags) with the repaint it causes; the acquisition's
// pass goes on between steps, as it does while paused.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QCheckBox>

#include <QTimer>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"
#include "support/benchSupport.h"

namespace {

// Readings of a 50 samples/s chip: time in ms, raw/smooth/baseline as slow sines per channel.
struct Feed {
    std::uint64_t tick = 0;
    void push(Worker& w, int readings_per_channel)
    {
        const auto& queue = w.passer_out_queue();
        for (int r = 0; r < readings_per_channel; ++r, ++tick) {
            for (int ch = 1; ch <= 14; ++ch) {
                const double t = static_cast<double>(tick) * 20.0;
                const double phase = static_cast<double>(tick) * 0.01 + ch;
                const double raw = 30000 + 800 * std::sin(phase) + 50 * std::sin(phase * 37.0);
                const double smooth = 30000 + 800 * std::sin(phase);
                const double base = 29500 + 10 * std::sin(phase * 0.1);
                queue->put(Reading{t, ch, {raw, smooth, base}, 3});
            }
        }
        w.consume_queue();
    }
};

// A window of the usual size showing all 14 channel rows and the diff row.
std::unique_ptr<MainWindow> window_with_all_rows(int samples)
{
    auto window = std::make_unique<MainWindow>(samples);
    window->resize(1230, 960);
    window->show();
    window->ui.comb_ch->setCurrentIndex(1);
    for (int ch = 1; ch <= 14; ++ch) window->_update_plot_view(ch, true);
    window->_update_plot_view_diff(true);
    return window;
}

void run_update_plot(benchmark::State& state, bool lines, bool tune_page)
{
    const int samples = static_cast<int>(state.range(0));
    auto window = window_with_all_rows(samples);
    MainWindow& w = *window;
    w.findChild<QTimer*>(QStringLiteral("timer_plot"))->stop();  // the benchmark drives the passes itself
    // Found once: a look-up in the object tree is no part of a redraw pass.
    TunePage* page = w.findChild<TunePage*>();
    ThresholdLines* threshold_lines = w.findChild<ThresholdLines*>();
    page->checkb_threshold_lines->setChecked(lines);

    w.worker = std::make_unique<Worker>("", 0.002, samples, SourceType::simulator);
    w.worker->reset_buffers(samples);
    Feed feed;
    for (int filled = 0; filled < samples; filled += 5000) {
        feed.push(*w.worker, std::min(5000, samples - filled));
        // Ratio changes spread over the window: the lines are step functions.
        if (lines)
            for (int ch = 1; ch <= 14; ++ch)
                threshold_lines->history().record(ch, static_cast<double>(feed.tick) * 20.0, 0.02 + 0.001 * (filled % 7));
    }
    // Settle: first passes build the digests and lay the rows out.
    for (int i = 0; i < 5; ++i) {
        w._update_plot();
        QApplication::processEvents();
    }

    std::vector<double> times;
    for (auto _ : state) {
        feed.push(*w.worker, 1);
        const auto t0 = std::chrono::steady_clock::now();
        w._update_plot();
        if (tune_page) page->pass();
        QApplication::processEvents();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        times.push_back(s * 1000.0);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["rss_mb"] = benchsupport::status_mb("VmRSS:");
    state.counters["rows"] = w.ui.plt->row_count();
    w.worker.reset();
}
void BM_ZoomPaused(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    auto window = window_with_all_rows(samples);
    MainWindow& w = *window;
    w.findChild<QTimer*>(QStringLiteral("timer_plot"))->stop();
    w.worker = std::make_unique<Worker>("", 0.002, samples, SourceType::simulator);
    w.worker->reset_buffers(samples);
    Feed feed;
    for (int filled = 0; filled < samples; filled += 5000) feed.push(*w.worker, std::min(5000, samples - filled));
    for (int i = 0; i < 5; ++i) {
        w._update_plot();
        QApplication::processEvents();
    }
    const auto t_pause = std::chrono::steady_clock::now();
    w.findChild<PlotNavigator*>()->pause();
    QApplication::processEvents();
    state.counters["pause_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_pause).count();

    PlotNavigator& nav = *w.findChild<PlotNavigator*>();
    const auto whole = PlotNavigator::time_interval(w.ui.plt->rows().front());
    std::vector<double> times;
    std::uint64_t step = 0;
    for (auto _ : state) {
        feed.push(*w.worker, 1);
        w._update_plot();  // the live pass goes on behind the paused rows
        const auto r = nav.time_range().value_or(whole);
        const auto t0 = std::chrono::steady_clock::now();
        // Twelve notches in, six drags, twelve notches out, at an anchor that wanders.
        const int phase = static_cast<int>(step++ % 30);
        const double anchor = whole.lo + whole.width() * (0.2 + 0.6 * static_cast<double>(step % 7) / 7.0);
        if (phase < 12)
            nav.zoom_time(0.6, anchor);
        else if (phase < 18)
            nav.pan_time(r.width() * (phase % 2 ? 0.3 : -0.2));
        else
            nav.zoom_time(1 / 0.6, anchor);
        QApplication::processEvents();
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(sec);
        times.push_back(sec * 1000.0);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["p90_ms"] = times.empty() ? 0.0 : times[times.size() * 9 / 10];
    state.counters["rss_mb"] = benchsupport::status_mb("VmRSS:");
    w.worker.reset();
}

void BM_UpdatePlot(benchmark::State& state) { run_update_plot(state, false, false); }
void BM_UpdatePlotLines(benchmark::State& state) { run_update_plot(state, true, false); }
void BM_UpdatePlotTuned(benchmark::State& state) { run_update_plot(state, true, true); }

BENCHMARK(BM_UpdatePlot)->Arg(800)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_ZoomPaused)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_UpdatePlotLines)->Arg(800)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_UpdatePlotTuned)->Arg(800)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) { return benchsupport::run_with_qt(argc, argv); }
