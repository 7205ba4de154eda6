// Longest event-loop stall of the window during one action: Connect to a peer that does not
// answer, Disconnect (also while that connect waits), the host look-up of a source change,
// Chip Restart, and the retries of a reconnect to a peer that went away. A 1 ms timer runs while the action is started from the
// event loop; its longest gap beyond the period is how long the window was frozen.
// Counter: max_stall_ms. Loopback only: the silent peer is a listener on 127.0.0.1 whose accept
// queue is full and which never accepts, so a further connection attempt gets no answer.

#include <algorithm>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/connectionStatus.h"
#include "senvik/ui/mainWindow.h"
#include "support/benchSupport.h"
#include "support/stallProbe.h"
#include "tests/support/loopbackListener.h"

namespace {

using testsupport::SilentPeer;

void choose(QComboBox* box, const QString& text)
{
    if (box->findText(text) < 0) box->addItem(text);
    box->setCurrentIndex(box->findText(text));
}

// Lets a window that was just shown lay out and paint, so its first paint is not counted.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs `action` from the event loop and measures the loop for `seconds` from then on.
double longest_stall_ms(const std::function<void()>& action, int seconds)
{
    benchsupport::StallProbe probe(1);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        probe.start();
        QTimer::singleShot(0, &loop, action);
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return probe.longest_ms();
}

std::unique_ptr<MainWindow> simulator_window()
{
    auto w = std::make_unique<MainWindow>();
    w->findChild<QComboBox*>(QStringLiteral("comboBox_source"))->setCurrentIndex(source_index(SourceType::simulator));
    w->show();
    settle();
    w->start();
    return w;
}

void report(benchmark::State& state, double stall)
{
    state.SetIterationTime(stall / 1000.0);
    state.counters["max_stall_ms"] = stall;
}

// Shows the window with the socket source set to a peer on 127.0.0.1.
void show_socket_source(MainWindow& w, int port)
{
    w.findChild<QComboBox*>(QStringLiteral("comboBox_source"))->setCurrentIndex(source_index(SourceType::SocketClient));
    choose(w.findChild<QComboBox*>(QStringLiteral("comboBox_port")), "127.0.0.1");
    choose(w.findChild<QComboBox*>(QStringLiteral("comboBox_portspd")), QString::number(port));
    w.show();
    settle();
}

void BM_ConnectSilentPeer(benchmark::State& state)
{
    for (auto _ : state) {
        SilentPeer peer;
        MainWindow w;
        show_socket_source(w, peer.port());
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

void BM_DisconnectWhileConnecting(benchmark::State& state)
{
    for (auto _ : state) {
        SilentPeer peer;
        MainWindow w;
        show_socket_source(w, peer.port());
        w.start();
        report(state, longest_stall_ms([&] { w.stop(); }, 1));
    }
}

void BM_SourceChangeToSocket(benchmark::State& state)
{
    for (auto _ : state) {
        MainWindow w;
        w.findChild<QComboBox*>(QStringLiteral("comboBox_source"))->setCurrentIndex(source_index(SourceType::simulator));
        w.show();
        settle();
        report(state, longest_stall_ms(
                          [&] { w.findChild<QComboBox*>(QStringLiteral("comboBox_source"))->setCurrentIndex(source_index(SourceType::SocketClient)); }, 1));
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
        report(state, longest_stall_ms([&] { w->findChild<QPushButton*>(QStringLiteral("pushButton_chiprestart"))->click(); }, 2));
        w->stop();
    }
}

void BM_ReconnectRetries(benchmark::State& state)
{
    for (auto _ : state) {
        int port = 0;
        int listener = testsupport::listen_on_loopback(1, port);
        MainWindow w;
        show_socket_source(w, port);
        w.start();  // waits in the listener's queue: connected
        while (w.findChild<ConnectionStatus*>()->state() != StatusModel::State::connected) QApplication::processEvents();
        // The peer hangs up and stops listening: the window retries the refused port every second.
        const int peer = ::accept(listener, nullptr, nullptr);
        ::close(peer);
        ::close(listener);
        report(state, longest_stall_ms([] {}, 3));
        // 1 when the window spent the measured time retrying, as it should.
        state.counters["reconnecting"] = w.findChild<ConnectionStatus*>()->state() == StatusModel::State::reconnecting ? 1 : 0;
        w.stop();
    }
}

}  // namespace

BENCHMARK(BM_ReconnectRetries)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectSilentPeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisconnectWhileConnecting)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceChangeToSocket)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disconnect)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipRestart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchsupport::run_with_qt(argc, argv); }
