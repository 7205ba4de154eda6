#include "senvik/ui/mainWindow.h"

#include <string>

#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QStringList>
#include <fmt/format.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/popUp.h"

namespace {

constexpr std::string_view tag = "MainWindow";
// Widths of the port and speed boxes, in characters: wide enough for "/dev/ttyUSB0" and
// "2000000", narrow enough for the window to keep its width.
constexpr int port_box_chars = 6;
constexpr int speed_box_chars = 5;

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

MainWindow::MainWindow(int samples, QWidget* parent) : QMainWindow(parent)
{
    ui.setupUi(this);
    _configure_ui();
    _compact_panel();

    _plt.fill(nullptr);
    _timer_ref = 0;
    _channel_choosed_mask = 0;

    // The selector is empty, so the first entry ("Serial") becomes current; no handler is connected yet.
    for (const auto& name : Constants::app_sources) ui.comboBox_source->addItem(qstr(name));

    _configure_plot();
    _configure_tuning();
    _configure_view();
    _configure_replay();
    _configure_timers();
    _configure_signals();
    _configure_console();
    _configure_status();
    _configure_reconnect();
    _update_options();
    _source_changed();
    ui.comboBox_source->setCurrentIndex(source_index(SourceType::serial));
    ui.spin_samples->setValue(samples);  // clamped into the box's range
    _enable_ui(true);

    _count_triggers = 0;
    _diff_max.fill(0);
    _diff_rate.fill(0.0);
    _diff_update_count = 0;
}

MainWindow::~MainWindow()
{
    // Widgets still signal while they are torn down (a spin box confirms a typed value when it
    // loses the focus): nothing may reach the handlers of a window that is being destroyed.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    // A window destroyed without being closed must not leave stages running behind it.
    if (worker) {
        if (_timer_plot) _timer_plot->stop();
        if (_timer_table) _timer_table->stop();
        worker->stop();
        worker.reset();
    }
}

void MainWindow::start()
{
    Logger::i(tag, "Clicked start");
    ++_run;
    _diff_max.fill(0);
    _diff_rate.fill(0.0);

    // A Worker left over from a failed Connect runs nothing; stop it anyway before replacing it,
    // so that a direct second call while connected cannot leave stages behind.
    if (worker) {
        worker->stop();
        worker.reset();
    }
    _reconnect_reset();
    _status_connecting();
    worker = std::make_unique<Worker>(ui.comboBox_port->currentText().toStdString(),
                                      ui.comboBox_portspd->currentText().toDouble(), ui.spin_samples->value(),
                                      _get_source(), ui.checkBox_file->isChecked(),
                                      ui.lineEdit_path->text().toStdString());
    _begin_open();
}

void MainWindow::stop()
{
    Logger::i(tag, "Clicked stop");
    ++_run;
    _replay_ended();
    if (_timer_open) _timer_open->stop();
    _reconnect_stop();
    _timer_plot->stop();
    _timer_table->stop();
    _enable_ui(true);
    if (worker) {
        worker->stop();
        _status_stopped();
        worker.reset();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (worker) {
        // A source stage that ended by itself (or never started) may leave parser and CSV
        // stages running: stop in every case, but only a live capture earns the log line.
        if (worker->is_running()) Logger::i(tag, "Window closed without stopping capture, stopping it");
        stop();
    }
    _save_settings();
    event->accept();
}

void MainWindow::_configure_ui()
{
    QCheckBox* const boxes[] = {ui.checkBox_1, ui.checkBox_2,  ui.checkBox_3,  ui.checkBox_4,  ui.checkBox_5,
                                ui.checkBox_6, ui.checkBox_7,  ui.checkBox_8,  ui.checkBox_9,  ui.checkBox_10,
                                ui.checkBox_11, ui.checkBox_12, ui.checkBox_13, ui.checkBox_14};
    int id = 1;
    for (auto* box : boxes) ui.buttonGroup->addButton(box, id++);  // re-adding sets the channel id

    QStringList headers;
    for (std::size_t k = 1; k < Constants::trigger_format.size(); ++k) headers << qstr(Constants::trigger_format[k]);
    ui.tableWidget->setColumnCount(headers.size());
    ui.tableWidget->setRowCount(Constants::trigger_table_size);
    ui.tableWidget->setHorizontalHeaderLabels(headers);

    ui.spin_samples->setMaximum(100000);

    QFont font;
    font.setPointSize(8);
    font.setBold(false);
    font.setWeight(40);
    font.setStyleStrategy(QFont::PreferAntialias);
    ui.tableWidget->setFont(font);
    ui.tableWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    // The port and speed boxes are refilled whenever the source changes. Sized for their first
    // contents, a long port or host name would widen the whole window beyond its 1230 pixels:
    // give them a fixed width in characters instead (the drop-down list shows full names).
    ui.comboBox_port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui.comboBox_port->setMinimumContentsLength(port_box_chars);
    ui.comboBox_portspd->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui.comboBox_portspd->setMinimumContentsLength(speed_box_chars);
}

void MainWindow::_enable_ui(bool enabled)
{
    ui.pushButton_start->setEnabled(enabled);
    ui.pushButton_pause->setEnabled(!enabled);
    ui.pushButton_chiprestart->setEnabled(!enabled);
    ui.comboBox_source->setEnabled(enabled);
    ui.comboBox_port->setEnabled(enabled);
    ui.comboBox_portspd->setEnabled(enabled);
    ui.spin_samples_freq->setEnabled(enabled);
    ui.checkBox_file->setEnabled(enabled);
    ui.lineEdit_path->setEnabled(enabled);
    ui.pushButton_choose_path->setEnabled(enabled);
    if (_action_pause) _action_pause->setEnabled(!enabled);
    if (_action_open_recording) _action_open_recording->setEnabled(enabled);
}

void MainWindow::_configure_plot()
{
    ui.plt->setAutoFillBackground(false);
    ui.plt->setStyleSheet("border: 0px;");
    if (auto* frame = qobject_cast<QFrame*>(static_cast<QWidget*>(ui.plt))) {
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setFrameShadow(QFrame::Plain);
        frame->setLineWidth(0);
    }
}

void MainWindow::_configure_timers()
{
    _timer_plot = new QTimer(this);
    _timer_table = new QTimer(this);
    _timer_plot->setInterval(Constants::plot_update_ms);
    _timer_table->setInterval(Constants::table_update_ms);
    connect(_timer_plot, &QTimer::timeout, this, &MainWindow::_update_plot);
    connect(_timer_table, &QTimer::timeout, this, &MainWindow::_update_table_view);
}

QString MainWindow::default_export_path()
{
    return QString::fromStdString(fmt::format("{}/{}.{}", DataDir::get(), LineProtocol::utc_file_name(Constants::csv_default_filename),
                                              Constants::csv_extension));
}

void MainWindow::_update_csv_path(bool checked)
{
    if (checked && ui.lineEdit_path->text().isEmpty()) ui.lineEdit_path->setText(default_export_path());
}

void MainWindow::_choose_csv_path()
{
    const QString file = QFileDialog::getSaveFileName(this, "Save F:xile", default_export_path(), "CSV (*.csv)");
    if (!file.isEmpty()) ui.lineEdit_path->setText(file);
}

void MainWindow::_update_sample_size()
{
    if (!worker) return;
    Logger::i(tag, "Changing sample size");
    worker->reset_buffers(ui.spin_samples->value());
}

void MainWindow::_source_changed()
{
    const SourceType source = _get_source();
    Logger::i(tag, fmt::format("Scanning source {}", source_name(source)));

    ui.comboBox_port->clear();
    ui.comboBox_portspd->clear();
    ++_host_scan;  // a host look-up still running no longer fills the box
    if (source == SourceType::SocketClient) {
        _scan_hosts();
    } else if (auto ports = Worker::get_source_ports(source)) {
        for (const auto& port : *ports) ui.comboBox_port->addItem(QString::fromStdString(port));
    }
    if (auto speeds = Worker::get_source_speeds(source)) {
        for (const auto& speed : *speeds) ui.comboBox_portspd->addItem(QString::fromStdString(speed));
    }
    // The serial source defaults to its fastest speed, the last of its list.
    if (source == SourceType::serial && ui.comboBox_portspd->count() > 0)
        ui.comboBox_portspd->setCurrentIndex(ui.comboBox_portspd->count() - 1);
}

SourceType MainWindow::_get_source() const
{
    return source_from_index(ui.comboBox_source->currentIndex()).value_or(SourceType::serial);
}
