// Redraw pass of the plot view with 15 rows shown (14 channels and the diff row) in a 1230 x 960
// window, offscreen: one new reading per channel, then the redraw pass and the paint it causes. The
// window's form carries the features a redraw involves (plot view, tuning with the threshold
// lines, pause and zoom, the window's fit), fed from a Worker of the benchmark's own.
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
#include "senvik/core/session/chipSession.h"
#include "senvik/ui/compactPanel.h"
#include "senvik/ui/lookCloser.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/ui/plotView.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"
#include "senvik/ui/tuning.h"
#include "senvik/ui/windowFit.h"
#include "support/benchSupport.h"
#include "ui_touchmain.h"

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

// A window of the usual size showing all 14 channel rows and the diff row: the form with the
// features that take part in a redraw, composed as the window composes them.
struct PlotWindow {
    QMainWindow window;
    Ui_MainWindow ui;
    std::unique_ptr<Worker> worker;
    PlotView* plot = nullptr;
    Tuning* tuning = nullptr;

    explicit PlotWindow(int samples)
    {
        ui.setupUi(&window);
        int id = 1;
        for (QCheckBox* box : {ui.checkBox_1, ui.checkBox_2, ui.checkBox_3, ui.checkBox_4, ui.checkBox_5, ui.checkBox_6,
                               ui.checkBox_7, ui.checkBox_8, ui.checkBox_9, ui.checkBox_10, ui.checkBox_11,
                               ui.checkBox_12, ui.checkBox_13, ui.checkBox_14})
            ui.buttonGroup->addButton(box, id++);
        for (int ch = 0; ch <= 14; ++ch) ui.comb_ch->addItem(QStringLiteral("CH%1").arg(ch));
        ui.spin_samples_freq->setRange(1, 50);
        ui.spin_samples_freq->setValue(50);
        const WorkerSource held = [this] { return worker.get(); };
        tuning = new Tuning(ui.tab_main, held, [] { return nullptr; }, {}, &window);
        new LookCloser({&window, ui.plt, ui.toolBar, ui.tab_plot, ui.gridLayout_6, ui.pushButton_clear,
                        ui.pushButton_pause, ui.comb_ch},
                       held, tuning->page(), &window);
        plot = new PlotView({ui.plt, ui.buttonGroup, ui.checkb_plot_diff, ui.comb_ch, ui.spin_samples_freq,
                             {ui.linee_raw, ui.linee_smooth, ui.linee_baseline, ui.linee_diff_max, ui.linee_diff_ratio}},
                            held, [](const std::string&) { return true; }, &window);
        plot->update_line = [this](PlotRow* row, int channel, bool diff, const Worker& w) {
            tuning->update_line(row, channel, diff, w);
        };
        new WindowFit({&window, ui.tab_main, ui.gridLayout_4, ui.toolBar,
                       {ui.groupBox_5, ui.groupBox_3, ui.groupBox_4, ui.groupBox, ui.groupBox_6}},
                      [] { return QRect(); }, &window);
        compact_panel(ui);
        window.resize(1230, 960);
        window.show();
        ui.comb_ch->setCurrentIndex(1);
        for (int ch = 1; ch <= 14; ++ch) plot->show_row(ch, true);
        plot->show_diff(true);
        plot->stop();  // the benchmark drives the passes itself
        worker = std::make_unique<Worker>("", 0.002, samples, SourceType::simulator);
        worker->reset_buffers(samples);
    }
};

void run_update_plot(benchmark::State& state, bool lines, bool tune_page)
{
    const int samples = static_cast<int>(state.range(0));
    PlotWindow w(samples);
    // Found once: a look-up in the object tree is no part of a redraw pass.
    TunePage* page = w.tuning->page();
    ThresholdLines* threshold_lines = w.window.findChild<ThresholdLines*>();
    page->findChild<QCheckBox*>(QStringLiteral("tune_threshold_lines"))->setChecked(lines);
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
        w.plot->redraw();
        QApplication::processEvents();
    }

    std::vector<double> times;
    for (auto _ : state) {
        feed.push(*w.worker, 1);
        const auto t0 = std::chrono::steady_clock::now();
        w.plot->redraw();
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
}
void BM_ZoomPaused(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    PlotWindow w(samples);
    Feed feed;
    for (int filled = 0; filled < samples; filled += 5000) feed.push(*w.worker, std::min(5000, samples - filled));
    for (int i = 0; i < 5; ++i) {
        w.plot->redraw();
        QApplication::processEvents();
    }
    const auto t_pause = std::chrono::steady_clock::now();
    w.window.findChild<PlotNavigator*>()->pause();
    QApplication::processEvents();
    state.counters["pause_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_pause).count();

    PlotNavigator& nav = *w.window.findChild<PlotNavigator*>();
    const auto whole = PlotNavigator::time_interval(w.ui.plt->rows().front());
    std::vector<double> times;
    std::uint64_t step = 0;
    for (auto _ : state) {
        feed.push(*w.worker, 1);
        w.plot->redraw();  // the live pass goes on behind the paused rows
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
