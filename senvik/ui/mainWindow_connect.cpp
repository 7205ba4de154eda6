// Connect without freezing the window: a socket peer is opened on a thread of its own while a
// timer follows it, and the host names offered for the socket source are looked up off the
// window's thread.
#include <memory>
#include <string>
#include <vector>

#include <QThread>
#include <QTimer>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/popUp.h"

namespace {
constexpr const char* kTag = "MainWindow";
constexpr int kOpenPassMs = 20;

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
}  // namespace

void MainWindow::_begin_open()
{
    // A socket connect can wait seconds for a peer that does not answer; other sources open at once.
    if (_get_source() != SourceType::SocketClient) {
        _open_finished(worker->start());
        return;
    }
    if (!worker->begin_start()) {
        _open_finished(false);
        return;
    }
    // Meanwhile only Disconnect is offered.
    _enable_ui(false);
    ui.pushButton_chiprestart->setEnabled(false);
    if (!_timer_open) {
        _timer_open = new QTimer(this);
        _timer_open->setInterval(kOpenPassMs);
        connect(_timer_open, &QTimer::timeout, this, &MainWindow::_open_pass);
    }
    _timer_open->start();
}

void MainWindow::_open_pass()
{
    if (!worker) {
        _timer_open->stop();
        return;
    }
    const Worker::OpenState state = worker->open_state();
    if (state == Worker::OpenState::opening) return;
    _timer_open->stop();
    _open_finished(state == Worker::OpenState::opened);
}

void MainWindow::_open_finished(bool opened)
{
    _status_started(opened);
    if (opened) _reconnect_remember();
    _enable_ui(!opened);
    if (!opened) {
        Logger::i(kTag, "Port is not available");
        const auto message =
            fmt::format("Selected port \"{}\" is not available", ui.comboBox_port->currentText().toStdString());
        PopUp::warning(this, qstr(Constants::app_title), QString::fromStdString(message));
    }

    _timer_table->start(Constants::table_update_ms);
    if (_timer_ref >= 1) {
        _timer_plot->start(Constants::plot_update_ms);
        Logger::i(kTag, "Plot timmer start\n");
    }
    _command_enable_output();
}

void MainWindow::_scan_hosts()
{
    // The default host is offered at once; the machine's own names follow when looked up.
    const int scan = ++_host_scan;
    ui.comboBox_port->addItem(qstr(Constants::SocketClient::host_default));
    auto found = std::make_shared<std::vector<std::string>>();
    QThread* lookup = QThread::create([found] {
        if (auto hosts = Worker::get_source_ports(SourceType::SocketClient)) *found = std::move(*hosts);
    });
    // Not owned by the window: a look-up still running when the window goes ends on its own.
    connect(lookup, &QThread::finished, lookup, &QObject::deleteLater);
    connect(lookup, &QThread::finished, this, [this, found, scan] {
        if (scan != _host_scan || _get_source() != SourceType::SocketClient) return;
        for (const auto& host : *found)
            if (ui.comboBox_port->findText(QString::fromStdString(host)) < 0)
                ui.comboBox_port->addItem(QString::fromStdString(host));
    });
    lookup->start();
}
