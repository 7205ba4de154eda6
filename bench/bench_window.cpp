// The real window, offscreen, fed through the whole serial path: a pseudo-terminal peer sends
// 14 channels every millisecond (14,000 value records/s) into 14 plot rows of 100,000 samples,
// with the Log tab receiving every byte; the "flood" run adds random bytes at the full speed of
// the pseudo-terminal. The window's own timers drive it for a fixed wall time.
// Counters: window_cpu (CPU seconds of the window's thread per wall second), pipeline_cpu (the
// stages' threads), max_stall_ms (longest event-loop gap beyond a 5 ms timer), rss_mb (peak
// resident memory), records (value records sent).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEventLoop>
#include <QSpinBox>
#include <QTimer>

#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Serial.h"
#include "senvik/ui/mainWindow.h"
#include "support/benchSupport.h"
#include "support/stallProbe.h"
#include "tests/support/ptyPair.h"

namespace {

double thread_cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double process_cpu_s()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The chip's side of a pseudo-terminal: sends records (and noise), reads and discards commands.
class Peer {
public:
    Peer() { testsupport::open_raw_pty(_master, _slave, _path); }
    ~Peer()
    {
        stop();
        ::close(_slave);
        ::close(_master);
    }
    const std::string& path() const { return _path; }

    void start(bool flood)
    {
        _thread = std::thread([this, flood] { run(flood); });
    }
    void stop()
    {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }
    long long records() const { return _records; }
    double cpu_s() const { return _cpu_s; }

private:
    void send_all(const std::string& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size() && !_stop) {
            const ssize_t n = ::write(_master, bytes.data() + at, bytes.size() - at);
            if (n > 0) at += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
            drain_commands();
        }
    }
    void drain_commands()
    {
        char buf[4096];
        while (::read(_master, buf, sizeof buf) > 0) {}
    }
    void run(bool flood)
    {
        const double cpu0 = thread_cpu_s();
        std::mt19937 rng(7);
        std::string noise(16 * 1024, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        long long tick = 0;
        std::string batch;
        while (!_stop) {
            const auto due = t0 + std::chrono::milliseconds(tick);
            if (Clock::now() < due) {
                if (flood) {
                    const ssize_t n = ::write(_master, noise.data(), noise.size());
                    if (n <= 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
                    drain_commands();
                } else {
                    std::this_thread::sleep_until(due);
                }
                continue;
            }
            batch.clear();
            for (int ch = 1; ch <= 14; ++ch) {
                const int raw = 30000 + static_cast<int>((tick * 7 + ch * 131) % 800);
                batch += "vl," + std::to_string(tick) + "," + std::to_string(ch) + "," + std::to_string(raw) + "," +
                         std::to_string(raw - 3) + ",29500\r\n";
            }
            send_all(batch);
            _records += 14;
            ++tick;
            _cpu_s = thread_cpu_s() - cpu0;
        }
        _cpu_s = thread_cpu_s() - cpu0;
    }

    int _master = -1, _slave = -1;
    std::string _path;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<long long> _records{0};
    std::atomic<double> _cpu_s{0.0};
};

void BM_WindowLive(benchmark::State& state)
{
    const bool flood = state.range(0) != 0;
    const int seconds = 10;
    for (auto _ : state) {
        Peer peer;
        ::setenv(SerialProcess::extra_ports_variable, peer.path().c_str(), 1);
        auto window = std::make_unique<MainWindow>(100000);
        MainWindow& w = *window;
        w.resize(1230, 960);
        w.show();
        auto* ports = w.findChild<QComboBox*>(QStringLiteral("comboBox_port"));
        ports->clear();
        ports->addItem(QString::fromStdString(peer.path()));
        ports->setCurrentIndex(0);
        w.findChild<QSpinBox*>(QStringLiteral("spin_samples"))->setValue(100000);
        w.findChild<QComboBox*>(QStringLiteral("comb_ch"))->setCurrentIndex(1);
        auto* rows = w.findChild<QButtonGroup*>(QStringLiteral("buttonGroup"));
        for (int ch = 1; ch <= 14; ++ch) rows->button(ch)->setChecked(true);
        peer.start(flood);
        w.start();

        // How long the event loop was blocked. 5 ms resolves the stall limits well; a 1 ms probe's
        // own wake-ups (a thousand a second) were a visible part of the window's CPU figure.
        benchsupport::StallProbe probe(5);
        // The first second settles (buffers fill, rows lay out); the measured part follows.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.start();
        const double window0 = thread_cpu_s();
        const double process0 = process_cpu_s();
        const double peer0 = peer.cpu_s();
        const long long records0 = peer.records();
        const auto wall0 = std::chrono::steady_clock::now();
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double window_cpu = thread_cpu_s() - window0;
        const long long records = peer.records() - records0;
        probe.stop();
        peer.stop();
        const double pipeline_cpu = process_cpu_s() - process0 - window_cpu - (peer.cpu_s() - peer0);
        w.stop();
        state.SetIterationTime(wall);
        state.counters["window_cpu"] = window_cpu / wall;
        state.counters["pipeline_cpu"] = pipeline_cpu / wall;
        state.counters["max_stall_ms"] = probe.longest_ms();
        state.counters["rss_mb"] = benchsupport::status_mb("VmHWM:");
        state.counters["records"] = static_cast<double>(records);
        state.SetItemsProcessed(records);
        window.reset();
        ::unsetenv(SerialProcess::extra_ports_variable);
    }
}
BENCHMARK(BM_WindowLive)->ArgName("flood")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::run_with_qt(argc, argv); }
