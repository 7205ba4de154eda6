// Longest event-loop stall of the window during one action: Connect to a peer that does not
// answer, Disconnect, and Chip Restart. A 1 ms timer runs while the action is started from the
// event loop; its longest gap beyond the period is how long the window was frozen.
// Counter: max_stall_ms. Loopback only: the silent peer is a listener on 127.0.0.1 whose accept
// queue is full and which never accepts, so a further connection attempt gets no answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "senvik/core/worker.h"
#include "senvik/ui/mainWindow.h"
#include "support/benchSupport.h"
#include "tests/support/loopbackListener.h"

namespace {

// A listener on 127.0.0.1 that never accepts, with its queue filled by connections of its own.
class SilentPeer {
public:
    SilentPeer()
    {
        _listener = testsupport::listen_on_loopback(0, _port);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(_port));
        // Fill the queue: connections until one is left waiting for an answer.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            _fillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~SilentPeer()
    {
        for (int fd : _fillers) ::close(fd);
        ::close(_listener);
    }
    int port() const { return _port; }

private:
    int _listener = -1;
    int _port = 0;
    std::vector<int> _fillers;
};

void choose(QComboBox* box, const QString& text)
{
    if (box->findText(text) < 0) box->addItem(text);
    box->setCurrentIndex(box->findText(text));
}

// Runs `action` from the event loop and measures the loop for `seconds` from then on.
double longest_stall_ms(const std::function<void()>& action, int seconds)
{
    QElapsedTimer since;
    double max_stall = 0.0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        max_stall = std::max(max_stall, static_cast<double>(since.nsecsElapsed()) * 1e-6 - 1.0);
        since.restart();
    });
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        since.start();
        probe.start(1);
        QTimer::singleShot(0, &loop, action);
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return max_stall;
}

std::unique_ptr<MainWindow> simulator_window()
{
    auto w = std::make_unique<MainWindow>();
    w->ui.comboBox_source->setCurrentIndex(source_index(SourceType::simulator));
    w->show();
    w->start();
    return w;
}

void report(benchmark::State& state, double stall)
{
    state.SetIterationTime(stall / 1000.0);
    state.counters["max_stall_ms"] = stall;
}

void BM_ConnectSilentPeer(benchmark::State& state)
{
    for (auto _ : state) {
        SilentPeer peer;
        MainWindow w;
        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::SocketClient));
        choose(w.ui.comboBox_port, "127.0.0.1");
        choose(w.ui.comboBox_portspd, QString::number(peer.port()));
        w.show();
        // The failed connection's warning box is closed as soon as it shows.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        closer.start(10);
        report(state, longest_stall_ms([&] { w.start(); }, 2));
        w.stop();
    }
}

void BM_Disconnect(benchmark::State& state)
{
    for (auto _ : state) {
        auto w = simulator_window();
        report(state, longest_stall_ms([&] { w->stop(); }, 1));
    }
}

void BM_ChipRestart(benchmark::State& state)
{
    for (auto _ : state) {
        auto w = simulator_window();
        report(state, longest_stall_ms([&] { w->_command_chip_restart(); }, 2));
        w->stop();
    }
}

}  // namespace

BENCHMARK(BM_ConnectSilentPeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disconnect)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipRestart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchsupport::run_with_qt(argc, argv); }
