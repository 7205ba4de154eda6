// The status bar (connection state, records per second, rejected lines, CSV rows) and the loss of
// a source that ends by itself. The texts come from StatusModel; a 500 ms timer refreshes them.
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "senvik/common/logger.h"
#include "senvik/core/pipeline/stage.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"

namespace {

constexpr const char* kTag = "MainWindow";
constexpr int kStatusMs = 500;  // at most twice a second

}  // namespace

void MainWindow::_configure_status()
{
    for (auto*& label : _status_labels) label = new QLabel(ui.statusbar);
    _status_labels[0]->setObjectName("status_state");
    _status_labels[1]->setObjectName("status_rate");
    _status_labels[2]->setObjectName("status_rejected");
    _status_labels[3]->setObjectName("status_export");
    // The state label stretches on the left, where a showMessage() text such as "Replay finished"
    // covers it for a while; permanent widgets stay visible beside such a message.
    ui.statusbar->addWidget(_status_labels[0], 1);
    for (std::size_t i = 1; i < _status_labels.size(); ++i) ui.statusbar->addPermanentWidget(_status_labels[i]);

    _timer_status = new QTimer(this);
    _timer_status->setInterval(kStatusMs);
    connect(_timer_status, &QTimer::timeout, this, &MainWindow::_status_pass);
    _timer_status->start();
    _status_show();
}

std::string MainWindow::_status_endpoint() const
{
    return StatusModel::endpoint(_get_source(), ui.comboBox_port->currentText().toStdString(),
                                 ui.comboBox_portspd->currentText().toStdString());
}

void MainWindow::_status_connecting()
{
    _status.set_connecting(_status_endpoint());
    _status_show();
}

void MainWindow::_status_started(bool opened)
{
    if (opened) {
        _status.set_connected(_status_endpoint());
        // No path at all, rather than an empty one, tells the model that nothing is exported.
        _status.set_export(ui.checkBox_file->isChecked() ? std::optional(ui.lineEdit_path->text().toStdString())
                                                         : std::nullopt);
    } else {
        _status.set_idle();
    }
    _status_show();
}

void MainWindow::_status_stopped()
{
    // Must come before the idle state is set and while the Worker still exists, as the counts are
    // read from it.
    _status_sample();  // the export's final counts stay in view
    _status.set_idle();
    _status_show();
}

void MainWindow::_status_sample()
{
    if (!worker) return;
    const Stage::Counts parsed = worker->parser_counts();
    const Stage::Counts exported = worker->export_counts();
    _status.sample(StatusModel::Clock::now(), parsed.handled, parsed.rejected, exported.handled, exported.lost);
}

// A Worker that has stopped while the state is still connected means the source ended by itself.
// The replaying and reconnecting states do not match, so those endings are left to _replay_pass
// and _reconnect_pass.
void MainWindow::_status_pass()
{
    if (_status.state() == StatusModel::State::connected && worker && !worker->is_running()) {
        _source_lost();
        return;
    }
    _status_sample();
    _status_show();
}

void MainWindow::_source_lost()
{
    const SourceStage* source = worker->source_stage();
    // Held as a copy, since stop() comes before its last use.
    std::string reason = source ? source->end_reason() : std::string();
    if (reason.empty()) reason = "source ended";
    Logger::w(kTag, "Source lost: " + reason);
    // True means the run goes on and the reconnecting status is already shown, so neither stop()
    // nor the lost status may follow.
    if (_reconnect_begin(reason)) return;
    stop();  // as if Disconnect had been pressed: buffers, rows, trigger rows and Log stay
    // Set after stop(), so the reason remains in view whatever status stopping leaves behind.
    _status.set_lost(reason);
    _status_show();
}

void MainWindow::_status_show()
{
    // Same order as _status_labels, because the loop pairs them by index. An empty text hides its
    // label.
    const std::string texts[] = {_status.state_text(), _status.rate_text(), _status.rejected_text(),
                                 _status.export_text()};
    for (std::size_t i = 0; i < _status_labels.size(); ++i) {
        _status_labels[i]->setText(QString::fromStdString(texts[i]));
        _status_labels[i]->setVisible(!texts[i].empty());
    }
}
