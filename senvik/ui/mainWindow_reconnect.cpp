// Reconnect: when the source is lost and "Reconnect" is ticked, the run goes on (parser, CSV
// export, buffers, rows) while the source is watched for; once it opens again the output command
// for the shown rows is sent again, and the gap is logged and marked on the plot rows.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QTimer>

#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Serial.h"
#include "senvik/ui/gapMarkers.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"

namespace {

constexpr const char* kTag = "MainWindow";
constexpr int kReconnectPassMs = 100;

}  // namespace

void MainWindow::_configure_reconnect()
{
    _check_reconnect = new QCheckBox(QStringLiteral("Reconnect"), ui.groupBox_2);
    _check_reconnect->setObjectName("checkBox_reconnect");
    _check_reconnect->setToolTip(
        QStringLiteral("When the device or peer goes away, watch for it and open it again"));
    _check_reconnect->setChecked(true);
    _check_reconnect->setFont(ui.checkBox_file->font());
    // Under the speed box and above "Save in File", in a column no wider for it.
    ui.gridLayout_3->addWidget(_check_reconnect, 1, 2);
    connect(_check_reconnect, &QCheckBox::toggled, this, &MainWindow::_reconnect_toggled);

    _reconnect = std::make_unique<ReconnectWatcher>(&SerialProcess::port_identities);
    _gap_markers = new GapMarkers(ui.plt);
    _timer_reconnect = new QTimer(this);
    _timer_reconnect->setInterval(kReconnectPassMs);
    connect(_timer_reconnect, &QTimer::timeout, this, &MainWindow::_reconnect_pass);
}

void MainWindow::_reconnect_remember()
{
    const std::string port = ui.comboBox_port->currentText().toStdString();
    _source_identity = PortIdentity{port, {}, {}, {}};
    if (_get_source() != SourceType::serial) return;
    // Read while the device is there: once it is gone the system no longer tells.
    for (PortIdentity& listed : SerialProcess::port_identities())
        if (listed.name == port) {
            _source_identity = std::move(listed);
            break;
        }
}

bool MainWindow::_reconnect_begin(const std::string& reason)
{
    const SourceType source = _get_source();
    if (!worker || !_check_reconnect->isChecked() || source == SourceType::simulator) return false;
    _lost_reason = reason;
    worker->consume_queue();  // the loss mark goes after the last reading that arrived
    if (auto mark = _gaps.source_lost(*worker)) _gap_markers->add(*mark);
    if (source == SourceType::serial)
        _reconnect->watch_device(_source_identity);
    else
        _reconnect->watch_peer(_source_identity.name);
    _status.set_reconnecting(_status_endpoint());
    _status_show();
    Logger::i(kTag, "Reconnecting to " + _status_endpoint());
    _timer_reconnect->start();
    return true;
}

void MainWindow::_reconnect_pass()
{
    if (!worker) {
        _reconnect_stop();
        return;
    }
    if (_reconnect->attempting()) {
        const Worker::OpenState state = worker->open_state();
        if (state == Worker::OpenState::opened)
            _reconnect_returned();
        else if (state == Worker::OpenState::failed)
            _reconnect->attempt_failed();
    } else if (auto port = _reconnect->due(ReconnectWatcher::Clock::now())) {
        _reconnect_port = *port;
        if (!worker->begin_reopen(*port)) _reconnect->attempt_failed();
    }
    if (auto mark = _gaps.poll(*worker)) _gap_markers->add(*mark);
    if (!_reconnect->watching() && !_gaps.awaiting_return()) _timer_reconnect->stop();
}

void MainWindow::_reconnect_returned()
{
    _reconnect->attempt_succeeded();
    // A USB adapter may come back under another name: show the name it has now.
    const QString port = QString::fromStdString(_reconnect_port);
    if (ui.comboBox_port->currentText() != port) {
        if (ui.comboBox_port->findText(port) < 0) ui.comboBox_port->addItem(port);
        ui.comboBox_port->setCurrentIndex(ui.comboBox_port->findText(port));
        _source_identity.name = _reconnect_port;
    }
    Logger::i(kTag, "Source back: " + _status_endpoint());
    _status.set_connected(_status_endpoint());
    _status_show();
    _gaps.source_back(*worker);
    _command_enable_output();  // the chip may have restarted: tell it again what to print
}

void MainWindow::_reconnect_toggled(bool on)
{
    if (on || _status.state() != StatusModel::State::reconnecting) return;
    // No longer waiting for the source: idle, as when it is lost without reconnect.
    const std::string reason = _lost_reason;
    stop();
    _status.set_lost(reason);
    _status_show();
}

void MainWindow::_reconnect_stop()
{
    if (_reconnect) _reconnect->cancel();
    if (_timer_reconnect) _timer_reconnect->stop();
}

void MainWindow::_reconnect_reset()
{
    _reconnect_stop();
    _gaps.clear();
    if (_gap_markers) _gap_markers->clear();
}
