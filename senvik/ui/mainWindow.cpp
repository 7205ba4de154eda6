#include "senvik/ui/mainWindow.h"

#include <string>

#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QMenu>
#include <QToolButton>
#include <QScreen>
#include <QStringList>
#include <fmt/format.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/workbench/statusModel.h"
#include "senvik/ui/compactPanel.h"
#include "senvik/ui/connectionStatus.h"
#include "senvik/ui/helpMenu.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/lookCloser.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotHint.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/popUp.h"
#include "senvik/ui/profileActions.h"
#include "senvik/ui/reconnector.h"
#include "senvik/ui/replayControl.h"
#include "senvik/ui/reportMarks.h"
#include "senvik/ui/settingsKeeper.h"
#include "senvik/ui/sourceOpener.h"
#include "senvik/ui/tuning.h"
#include "senvik/ui/tunePage.h"
#include "senvik/ui/thresholdWhatIf.h"
#include "senvik/ui/windowFit.h"

namespace {

// Widths of the port and speed boxes, in characters: wide enough for "/dev/ttyUSB0", "Sine
// Simulator" and "2000000"; the panel scrolls sideways on a narrower window.
constexpr int port_box_chars = 9;
constexpr int speed_box_chars = 6;

}  // namespace

MainWindow::MainWindow(int samples, QWidget* parent) : QMainWindow(parent)
{
    ui.setupUi(this);
    _configure_ui();
    compact_panel(ui);

    _plt.fill(nullptr);
    _timer_ref = 0;
    _channel_choosed_mask = 0;

    // The selector is empty, so the first entry ("Serial") becomes current; no handler is connected yet.
    for (const auto& name : Constants::app_sources) ui.comboBox_source->addItem(qstr(name));

    _configure_plot();
    _configure_features();
    _configure_timers();
    _configure_signals();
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

void MainWindow::_configure_features()
{
    const WorkerSource held = [this] { return worker.get(); };

    // The menus that feature classes add their actions to, as buttons of the tool bar: a menu bar
    // would take a row of height from the plots on a laptop screen.
    for (const auto& [name, title] : {std::pair{"menu_profile", tr("Profile")}, std::pair{"menu_tools", tr("Tools")},
                                      std::pair{"menu_help", tr("Help")}}) {
        auto* menu = new QMenu(title, this);
        menu->setObjectName(QString::fromLatin1(name));
        auto* button = new QToolButton(ui.toolBar);
        button->setObjectName(QString::fromLatin1(name) + "_button");
        button->setText(title);
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        ui.toolBar->addWidget(button);
    }
    new HelpMenu(findChild<QMenu*>(QStringLiteral("menu_help")), this, HelpMenu::guide_places(),
                 [](const QUrl& url) { return QDesktopServices::openUrl(url); }, this);

    _tuning = new Tuning(ui.tab_main, ui.comb_ch, ui.spin_threshold_ratio, held,
                         [this] {
                             return QStringLiteral("%1 %2 %3")
                                 .arg(ui.comboBox_source->currentText(), ui.comboBox_port->currentText(),
                                      ui.comboBox_portspd->currentText());
                         },
                         this);

    // Threshold what-if on recordings; a ratio chosen there goes through the Tune page's apply.
    new ThresholdWhatIf(
        findChild<QMenu*>(QStringLiteral("menu_tools")), this,
        [this](int channel, double ratio) { return _tuning->page()->apply_ratios({{channel, ratio}}); },
        [this](int channel) { return _tuning->threshold_ratio(channel); }, this);

    _look = new LookCloser({this, ui.plt, ui.toolBar, ui.tab_plot, ui.gridLayout_6, ui.pushButton_clear,
                            ui.pushButton_pause, ui.comb_ch},
                           held, _tuning->page(), this);

    _replay = new ReplayControl(
        this, ui.toolBar, _look->save_image_action(), ui.statusbar, held, [this] { return _sending_controls(); },
        [this] { return ui.spin_samples->value(); }, this);
    connect(_replay, &ReplayControl::open_requested, this, &MainWindow::_start_replay);
    connect(_replay, &ReplayControl::finished, this, &MainWindow::_replay_finished);

    _console = new LogConsole({ui.tab_log_edit, ui.textEdit, ui.btn_log_sed, ui.btn_clear_rcv, ui.btn_clear_snd,
                               ui.label_rev_num, ui.label_snd_num, ui.statusbar, ui.comb_log_source, ui.gridLayout_7},
                              held, this);

    _status = new ConnectionStatus(ui.statusbar, held, [this] { return _endpoint(); }, this);
    connect(_status, &ConnectionStatus::source_ended, this, &MainWindow::_source_lost);

    _opener = new SourceOpener(ui.comboBox_source, ui.comboBox_port, held, this);
    connect(_opener, &SourceOpener::finished, this, &MainWindow::_open_finished);

    _reconnect = new Reconnector(ui.groupBox_2, ui.gridLayout_3, ui.checkBox_file->font(), ui.plt, ui.comboBox_port,
                                 held, [this] { return _endpoint(); }, this);
    connect(_reconnect, &Reconnector::reconnecting, _status, &ConnectionStatus::reconnecting);
    connect(_reconnect, &Reconnector::returned, this, [this] {
        _update_table_view();  // the records before the return go above its mark
        // A chip that comes back may have rebooted with other values: what it runs is known
        // again once it reports it.
        _marks->source_returned();
        _marks->refresh();
        _tuning->source_returned(worker.get());
        _mark_trigger_table(QStringLiteral("source back: %1").arg(QString::fromStdString(_endpoint())));
        _status->connected_again();
        _command_enable_output();  // the chip may have restarted: tell it again what to print
    });
    connect(_reconnect, &Reconnector::given_up, this, [this](const QString& reason) {
        // No longer waiting for the source: idle, as when it is lost without reconnect.
        stop();
        _status->lost(reason.toStdString());
    });

    _fit = new WindowFit({this, ui.tab_main, ui.gridLayout_4, ui.toolBar,
                          {ui.groupBox_5, ui.groupBox_3, ui.groupBox_4, ui.groupBox, ui.groupBox_6}},
                         [this] { return screen() ? screen()->availableGeometry() : QRect(); }, this);

    _hint = new PlotHint(ui.plt, held, this);
    connect(ui.plt, &PlotArea::row_added, _hint, &PlotHint::refresh);

    _settings = std::make_unique<SettingsKeeper>(*this, ui, *_reconnect, *_fit);

    _marks = new ReportMarks({{ui.spin_samples_freq, "sample_freq"},
                              {ui.spin_sleep_cycle, "sleep_cycle"},
                              {ui.spin_meas_times, "meas_times"},
                              {ui.comb_pad_conn, "pad_conn"},
                              {ui.comb_refh, "refh"},
                              {ui.comb_refl, "refl"},
                              {ui.comb_atten, "atten"},
                              {ui.checkb_enable_denoise, "enable_denoise"},
                              {ui.comb_grade, "grade"},
                              {ui.comb_cap_level, "cap_level"},
                              {ui.checkb_enable_filter, "enable_filter"},
                              {ui.comb_fmode, "mode"},
                              {ui.comb_debounce_cnt, "debounce_cnt"},
                              {ui.comb_noise_thr, "noise_thr"},
                              {ui.comb_jitter_step, "jitter_step"},
                              {ui.comb_smh_lvl, "smh_lvl"},
                              {ui.checkb_enable_enable_interrupt, "enable_interrupt"},
                              {ui.spin_threshold_ratio, "threshold_ratio"},
                              {ui.comb_slope, "slope"},
                              {ui.comb_opt, "opt"}},
                             ui.comb_ch, this);

    _profiles = new ProfileActions(
        findChild<QMenu*>(QStringLiteral("menu_profile")), this, ui.statusbar, held, [this] { return _endpoint(); },
        [this] {
            std::vector<Profile::ChannelFigures> figures;
            for (int ch = Profile::first_channel; ch <= Profile::last_channel; ++ch) {
                const SnrMeasurement::Result r = _tuning->page()->measurement().result(ch);
                if (r.snr || r.signal || r.noise_pp) figures.push_back({ch, r.snr, r.signal, r.noise_pp});
            }
            return figures;
        },
        {ui.spin_sleep_cycle, ui.spin_meas_times, ui.comb_pad_conn, ui.comb_refh, ui.comb_refl, ui.comb_atten,
         ui.checkb_enable_denoise, ui.comb_grade, ui.comb_cap_level, ui.checkb_enable_filter, ui.comb_fmode,
         ui.comb_debounce_cnt, ui.comb_noise_thr, ui.comb_jitter_step, ui.comb_smh_lvl,
         ui.checkb_enable_enable_interrupt, ui.spin_threshold_ratio, ui.comb_slope, ui.comb_opt},
        this);
    _console->raw_tap = [this](const std::string& bytes) { _profiles->take_raw(bytes); };
}

void MainWindow::start()
{
    Logger::i(Constants::window_log_tag, "Clicked start");
    ++_run;
    // Connect is disabled once connected, and the focus would move on to the next control in
    // the tab order, a configuration box, where the next key typed would change the chip. The
    // plot area sends nothing (there Space pauses).
    ui.plt->setFocus(Qt::OtherFocusReason);
    _diff_max.fill(0);
    _diff_rate.fill(0.0);

    // A Worker left over from a failed Connect runs nothing; stop it anyway before replacing it,
    // so that a direct second call while connected cannot leave stages behind.
    if (worker) {
        worker->stop();
        worker.reset();
    }
    _reconnect->reset();
    _status->connecting();
    _avoid_recording_as_export();
    worker = std::make_unique<Worker>(ui.comboBox_port->currentText().toStdString(),
                                      ui.comboBox_portspd->currentText().toDouble(), ui.spin_samples->value(),
                                      _get_source(), ui.checkBox_file->isChecked(),
                                      ui.lineEdit_path->text().toStdString());
    // A socket connect can wait seconds for a peer that does not answer; other sources open at
    // once. Meanwhile only Disconnect is offered.
    if (_opener->begin(_get_source() == SourceType::SocketClient)) {
        _enable_ui(false);
        ui.pushButton_chiprestart->setEnabled(false);
    }
}

void MainWindow::_avoid_recording_as_export()
{
    const QString path = ui.lineEdit_path->text();
    if (!ui.checkBox_file->isChecked() || !_replay->was_opened(path)) return;
    // The export appends to its file: never to a recording that was played.
    const QString fresh =
        QDir(QFileInfo(path).path()).filePath(QFileInfo(default_export_path()).fileName());
    Logger::i(Constants::window_log_tag, fmt::format("{} was opened as a recording: exporting to {} instead", path.toStdString(),
                               fresh.toStdString()));
    ui.lineEdit_path->setText(fresh);
}

void MainWindow::_open_finished(bool opened)
{
    _status->started(opened, ui.checkBox_file->isChecked() ? std::optional(ui.lineEdit_path->text().toStdString())
                                                           : std::nullopt);
    if (opened) _reconnect->remember(_get_source(), ui.comboBox_port->currentText().toStdString());
    _enable_ui(!opened);
    if (!opened) {
        Logger::i(Constants::window_log_tag, "Port is not available");
        const SourceStage* source = worker ? worker->source_stage() : nullptr;
        const auto message = StatusModel::open_failure(_get_source(), ui.comboBox_port->currentText().toStdString(),
                                                       ui.comboBox_portspd->currentText().toStdString(),
                                                       source ? source->end_reason() : std::string());
        PopUp::warning(this, qstr(Constants::app_title), QString::fromStdString(message));
    }

    _timer_table->start(Constants::table_update_ms);
    if (_timer_ref >= 1) {
        _timer_plot->start(Constants::plot_update_ms);
        Logger::i(Constants::window_log_tag, "Plot timmer start\n");
    }
    _command_enable_output();
}

void MainWindow::stop()
{
    Logger::i(Constants::window_log_tag, "Clicked stop");
    ++_run;
    _replay->end();
    _marks->refresh();
    _opener->cancel();
    _reconnect->stop();
    _timer_plot->stop();
    _timer_table->stop();
    _enable_ui(true);
    if (worker) {
        worker->stop();
        _status->stopped();
        worker.reset();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (worker) {
        // A source stage that ended by itself (or never started) may leave parser and CSV
        // stages running: stop in every case, but only a live capture earns the log line.
        if (worker->is_running()) Logger::i(Constants::window_log_tag, "Window closed without stopping capture, stopping it");
        stop();
    }
    _settings->save();
    event->accept();
}

std::string MainWindow::_endpoint() const
{
    return StatusModel::endpoint(_get_source(), ui.comboBox_port->currentText().toStdString(),
                                 ui.comboBox_portspd->currentText().toStdString());
}

void MainWindow::_source_lost()
{
    const SourceStage* source = worker->source_stage();
    std::string reason = source ? source->end_reason() : std::string();
    if (reason.empty()) reason = "source ended";
    Logger::w(Constants::window_log_tag, "Source lost: " + reason);
    if (_reconnect->begin(_get_source(), reason)) return;
    stop();  // as if Disconnect had been pressed: buffers, rows, trigger rows and Log stay
    _status->lost(reason);
}

bool MainWindow::_start_replay(const QString& path)
{
    Logger::i(Constants::window_log_tag, fmt::format("Open recording {}", path.toStdString()));
    if (worker) {
        // A Worker left from a replay that ended or a failed Connect runs nothing any more.
        worker->stop();
        worker.reset();
    }
    ++_run;
    ui.statusbar->clearMessage();
    _diff_max.fill(0);
    _diff_rate.fill(0.0);
    worker = _replay->open(path, ui.spin_samples->value());
    if (!worker) return false;
    // The recording's own events only: the live rows are in their export.
    _clear_trigger_table();
    _enable_ui(false);
    _replay->begin(path);
    _status->replaying(QFileInfo(path).fileName().toStdString());

    _timer_table->start(Constants::table_update_ms);
    if (_timer_ref >= 1) _timer_plot->start(Constants::plot_update_ms);
    return true;
}

void MainWindow::_replay_finished()
{
    ++_run;
    // The source has ended: the parser's last lines reach the buffers, and the rows and tables
    // show everything before the window goes idle. The Worker stays, with the replayed data.
    worker->stop();
    worker->consume_queue();
    if (_timer_ref >= 1) _update_plot();
    _update_table_view();
    _timer_plot->stop();
    _timer_table->stop();
    _replay->end();
    _marks->refresh();
    _enable_ui(true);
    _status->stopped();
    Logger::i(Constants::window_log_tag, "Replay finished");
    ui.statusbar->showMessage(QStringLiteral("Replay finished"));
}

std::vector<QWidget*> MainWindow::_sending_controls() const
{
    // Everything that sends: the control panel's inputs (the focus channel and the diff row's box
    // stay, they choose what is shown), the console's Send, Chip Restart and the output frequency.
    std::vector<QWidget*> widgets{ui.btn_log_sed, ui.pushButton_chiprestart, ui.spin_samples_freq};
    for (QWidget* box : {static_cast<QWidget*>(ui.groupBox_5), static_cast<QWidget*>(ui.groupBox_3),
                         static_cast<QWidget*>(ui.groupBox_6)}) {
        for (QWidget* child : box->findChildren<QWidget*>()) {
            if (child == ui.comb_ch || child == ui.checkb_plot_diff) continue;  // choose what is shown
            // A spin box's or combo box's own line edit goes with its box.
            if (qobject_cast<QAbstractSpinBox*>(child->parentWidget()) || qobject_cast<QComboBox*>(child->parentWidget()))
                continue;
            const auto* edit = qobject_cast<QLineEdit*>(child);
            if (edit && edit->isReadOnly()) continue;  // shows mirrored values only
            if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child) ||
                qobject_cast<QAbstractSpinBox*>(child) || edit)
                widgets.push_back(child);
        }
    }
    return widgets;
}

void MainWindow::restore_settings(bool samples_given, const SettingsStore& store)
{
    _settings->restore(samples_given, store);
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
    // contents, a long port or host name would widen the whole window: give them a fixed width in
    // characters instead (the drop-down list shows full names).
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
    if (_look) _look->set_pause_enabled(!enabled);
    if (_replay) _replay->open_action()->setEnabled(enabled);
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
    _timer_plot->setObjectName(QStringLiteral("timer_plot"));
    _timer_table->setObjectName(QStringLiteral("timer_table"));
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
    const QString file = QFileDialog::getSaveFileName(this, "Save File", default_export_path(), "CSV (*.csv)");
    if (!file.isEmpty()) ui.lineEdit_path->setText(file);
}

void MainWindow::_update_sample_size()
{
    if (!worker) return;
    Logger::i(Constants::window_log_tag, "Changing sample size");
    worker->reset_buffers(ui.spin_samples->value());
}

void MainWindow::_source_changed()
{
    const SourceType source = _get_source();
    Logger::i(Constants::window_log_tag, fmt::format("Scanning source {}", source_name(source)));

    ui.comboBox_port->clear();
    ui.comboBox_portspd->clear();
    _opener->forget_hosts();  // a host look-up still running no longer fills the box
    if (source == SourceType::SocketClient) {
        _opener->scan_hosts();
    } else if (auto ports = Worker::get_source_ports(source)) {
        for (const auto& port : *ports) ui.comboBox_port->addItem(QString::fromStdString(port));
    }
    if (auto speeds = Worker::get_source_speeds(source)) {
        for (const auto& speed : *speeds) ui.comboBox_portspd->addItem(QString::fromStdString(speed));
    }
    // The serial source defaults to its fastest speed, the last of its list.
    if (source == SourceType::serial && ui.comboBox_portspd->count() > 0)
        ui.comboBox_portspd->setCurrentIndex(ui.comboBox_portspd->count() - 1);
    label_source_boxes(ui, source);
}

SourceType MainWindow::_get_source() const
{
    return source_from_index(ui.comboBox_source->currentIndex()).value_or(SourceType::serial);
}
