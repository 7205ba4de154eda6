// One table pass of the Log tab, offscreen: the lines of 20 ms at 14,000 lines/s (280 value
// records) appended to a view that already holds `held` lines, then the repaint. The pass must
// cost the same whatever the view holds.
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "senvik/ui/logView.h"
#include "support/benchSupport.h"

namespace {

std::string records(long long& tick, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i, ++tick)
        out += "vl," + std::to_string(tick) + "," + std::to_string(1 + tick % 14) + ",30123,30120,29500\r\n";
    return out;
}

void BM_LogViewPass(benchmark::State& state)
{
    const int held = static_cast<int>(state.range(0));
    LogView view;
    view.resize(1200, 350);
    view.show();
    long long tick = 0;
    for (int filled = 0; filled < held; filled += 1000) view.append_raw(records(tick, 1000));
    QApplication::processEvents();
    const auto held_at_start = static_cast<double>(view.ring().size());
    constexpr int per_pass = 280;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string pass = records(tick, per_pass);
        state.ResumeTiming();
        // A pass hands over one item per read: here one per line.
        for (std::size_t at = 0; at < pass.size();) {
            const std::size_t end = pass.find('\n', at) + 1;
            view.append_raw(std::string_view(pass).substr(at, end - at), false);
            at = end;
        }
        view.refresh();
        view.viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * per_pass);
    state.counters["held_at_start"] = held_at_start;
    state.counters["held_at_end"] = static_cast<double>(view.ring().size());
}
// 150 passes: the small view stays small (1,000 + 42,000 lines), the full one stays at its cap.
BENCHMARK(BM_LogViewPass)->Arg(1000)->Arg(50000)->Iterations(150)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::run_with_qt(argc, argv); }
