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
#include <QScreen>
#include <QSettings>
#include <QToolButton>

#include <fmt/format.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/core/workbench/statusModel.h"
#include "senvik/ui/chipFeed.h"
#include "senvik/ui/chipRestart.h"
#include "senvik/ui/compactPanel.h"
#include "senvik/ui/connectionStatus.h"
#include "senvik/ui/controlPanel.h"
#include "senvik/ui/helpMenu.h"
#include "senvik/ui/lineView.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/lookCloser.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotHint.h"
#include "senvik/ui/plotView.h"
#include "senvik/ui/popUp.h"
#include "senvik/ui/profileActions.h"
#include "senvik/ui/reconnector.h"
#include "senvik/ui/replayControl.h"
#include "senvik/ui/settingsKeeper.h"
#include "senvik/ui/sourceOpener.h"
#include "senvik/ui/exploreSettings.h"
#include "senvik/ui/thresholdWhatIf.h"
#include "senvik/ui/triggerTable.h"
#include "senvik/ui/tunePage.h"
#include "senvik/ui/tuning.h"
#include "senvik/ui/windowFit.h"

namespace {

// Widths of the port and speed boxes, in characters: wide enough for "/dev/ttyUSB0", "Sine
// Simulator" and "2000000"; the panel scrolls sideways on a narrower window.
constexpr int port_box_chars = 9;
constexpr int speed_box_chars = 6;

// Selects `text` in the box; false when the box does not list it.
bool select_text(QComboBox* box, const std::string& text)
{
    const int at = box->findText(QString::fromStdString(text));
    if (at >= 0) box->setCurrentIndex(at);
    return at >= 0;
}

}  // namespace

MainWindow::MainWindow(int samples, QWidget* parent) : QMainWindow(parent)
{
    ui.setupUi(this);
    _configure_ui();
    compact_panel(ui);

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
}

MainWindow::~MainWindow()
{
    // Widgets still signal while they are torn down (a spin box confirms a typed value when it
    // loses the focus): nothing may reach the handlers of a window that is being destroyed.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    // A window destroyed without being closed must not leave stages running behind it.
    if (_worker) {
        _plot->stop();
        _feed->stop();
        _end_session();
        _worker->stop();
        _worker.reset();
    }
}

void MainWindow::_configure_features()
{
    const WorkerSource held = [this] { return _worker.get(); };
    const SessionSource session = [this] { return _session.get(); };
    const auto send = [this](const std::string& command) { return _send(command); };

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

    _panel = new ControlPanel(this, session, send, this);
    connect(_panel, &ControlPanel::message, this, [this](const QString& text) { ui.statusbar->showMessage(text, 15000); });

    auto* tuning = new Tuning(ui.tab_main, held, session,
                              [this] {
                                  return QStringLiteral("%1 %2 %3")
                                      .arg(ui.comboBox_source->currentText(), ui.comboBox_port->currentText(),
                                           ui.comboBox_portspd->currentText());
                              },
                              this);
    connect(this, &MainWindow::session_changed, tuning, &Tuning::attach);
    connect(this, &MainWindow::source_returned, tuning, &Tuning::source_returned);

    // Threshold what-if on recordings; a ratio chosen there goes through the Tune page's apply,
    // and its answer shows in the what-if view too.
    auto* whatif = new ThresholdWhatIf(
        findChild<QMenu*>(QStringLiteral("menu_tools")), this,
        [tuning](int channel, double ratio) { return tuning->page()->apply_ratios({{channel, ratio}}); },
        [this](int channel) { return TuneModel::current_ratio(_session.get(), channel); }, this);
    connect(tuning->page(), &TunePage::status_changed, whatif, &ThresholdWhatIf::show_answer);

    // The settings experiment; once it ends the chip prints the window's channels again.
    auto* explore = new ExploreSettings(findChild<QMenu*>(QStringLiteral("menu_tools")), held, session,
                                        [this] { return _endpoint(); }, this);
    connect(this, &MainWindow::session_changed, explore, &ExploreSettings::attach);
    connect(explore, &ExploreSettings::ended, this, [this] { _command_enable_output(); });

    // The line's results, from the database that `senvik collect` fills (its default, unless the
    // view is told another).
    auto* line = new LineFeature(findChild<QMenu*>(QStringLiteral("menu_tools")),
                                 QStringLiteral("sqlite:%1/line.db").arg(QString::fromStdString(DataDir::get())), this);
    // The line's noise of a channel as the what-if's untouched reference: the what-if opens with it.
    connect(line, &LineFeature::use_in_whatif, whatif, [whatif](const WhatIfModel::LineReference& reference) {
        whatif->view()->set_line_reference(reference);
        whatif->open_view();
    });
    connect(line, &LineFeature::open_in_tune, this, [this, tuning](const LineModel::ChannelFigures& figures) {
        tuning->page()->show_line_figures(LineView::figures_text(figures));
        ui.tab_main->setCurrentWidget(tuning->page());
        raise();
        activateWindow();
    });

    auto* look = new LookCloser({this, ui.plt, ui.toolBar, ui.tab_plot, ui.gridLayout_6, ui.pushButton_clear,
                                 ui.pushButton_pause, ui.comb_ch},
                                held, tuning->page(), this);
    connect(this, &MainWindow::idle_changed, look, [look](bool idle) { look->set_pause_enabled(!idle); });

    _plot = new PlotView({ui.plt, ui.buttonGroup, ui.checkb_plot_diff, ui.comb_ch, ui.spin_samples_freq,
                          {ui.linee_raw, ui.linee_smooth, ui.linee_baseline, ui.linee_diff_max, ui.linee_diff_ratio}},
                         held, send, this);
    _plot->update_line = [tuning](PlotRow* row, int channel, bool diff, const Worker& worker) {
        tuning->update_line(row, channel, diff, worker);
    };

    _replay = new ReplayControl(
        this, ui.toolBar, look->save_image_action(), ui.statusbar, held,
        [this] {
            // Everything that sends: the panel's inputs, the console's Send and Chip Restart.
            std::vector<QWidget*> widgets = _panel->sending_controls();
            widgets.push_back(ui.btn_log_sed);
            widgets.push_back(ui.pushButton_chiprestart);
            return widgets;
        },
        [this] { return ui.spin_samples->value(); }, this);
    connect(_replay, &ReplayControl::open_requested, this, &MainWindow::_start_replay);
    connect(_replay, &ReplayControl::finished, this, &MainWindow::_replay_finished);
    connect(this, &MainWindow::idle_changed, _replay, [this](bool idle) { _replay->open_action()->setEnabled(idle); });

    auto* console = new LogConsole({ui.tab_log_edit, ui.textEdit, ui.btn_log_sed, ui.btn_clear_rcv, ui.btn_clear_snd,
                                    ui.label_rev_num, ui.label_snd_num, ui.statusbar, ui.comb_log_source,
                                    ui.gridLayout_7},
                                   held, this);

    _status = new ConnectionStatus(ui.statusbar, held, [this] { return _endpoint(); }, this);
    connect(_status, &ConnectionStatus::source_ended, this, &MainWindow::_source_lost);
    connect(_plot, &PlotView::pace_changed, _status, &ConnectionStatus::redraw_pace);

    _opener = new SourceOpener(ui.comboBox_source, ui.comboBox_port, held, this);
    connect(_opener, &SourceOpener::finished, this, &MainWindow::_open_finished);

    _reconnect = new Reconnector(ui.groupBox_2, ui.gridLayout_3, ui.checkBox_file->font(), ui.plt, ui.comboBox_port,
                                 held, [this] { return _endpoint(); }, this);
    _plot->before_pass = [this] { _reconnect->show_clock_restarts(); };
    connect(_reconnect, &Reconnector::reconnecting, _status, &ConnectionStatus::reconnecting);
    connect(_reconnect, &Reconnector::returned, this, &MainWindow::_returned);
    connect(_reconnect, &Reconnector::given_up, this, [this](const QString& reason) {
        // No longer waiting for the source: idle, as when it is lost without reconnect.
        stop();
        _status->lost(reason.toStdString());
    });

    auto* triggers = new TriggerTable(ui.tableWidget, this);
    connect(this, &MainWindow::session_changed, triggers, [triggers](ChipSession* s) {
        if (s) s->listen([triggers](const Fields& record) { triggers->take_record(record); });
    });
    connect(this, &MainWindow::replay_started, triggers, &TriggerTable::clear);
    connect(this, &MainWindow::source_returned, triggers, [this, triggers] {
        triggers->mark(QStringLiteral("source back: %1").arg(QString::fromStdString(_endpoint())));
    });

    _feed = new ChipFeed(held, session, [this] { return _plot->redrawing(); }, this);
    connect(_feed, &ChipFeed::passed, this, [this, tuning, console](bool configuration) {
        if (configuration) _panel->show_reported();
        tuning->pass();
        // The Log tab keeps the newest lines only (its ring is bounded) and repaints once per pass.
        if (_worker) console->take_raw(*_worker);
    });

    _restart = new ChipRestart(ui.pushButton_chiprestart, session,
                               {[this] { return _panel->restart_defaults(); }, send,
                                [this, triggers](bool reported) {
                                    _command_enable_output();
                                    if (_worker) _worker->reset_buffers(ui.spin_samples->value());
                                    triggers->mark(QStringLiteral("chip restarted"));
                                    if (!reported)
                                        ui.statusbar->showMessage(
                                            tr("The chip reported no configuration within %1 s of the restart")
                                                .arg(ChipSession::boot_wait_s),
                                            15000);
                                }},
                               this);
    connect(this, &MainWindow::session_changed, _restart, &ChipRestart::attach);

    auto* fit = new WindowFit({this, ui.tab_main, ui.gridLayout_4, ui.toolBar,
                               {ui.groupBox_5, ui.groupBox_3, ui.groupBox_4, ui.groupBox, ui.groupBox_6}, ui.groupBox},
                              [this] { return screen() ? screen()->availableGeometry() : QRect(); }, this);
    Q_UNUSED(fit);

    auto* hint = new PlotHint(ui.plt, held, this);
    connect(ui.plt, &PlotArea::row_added, hint, &PlotHint::refresh);

    new ProfileActions(findChild<QMenu*>(QStringLiteral("menu_profile")), this, ui.statusbar, session,
                       [this] { return _endpoint(); },
                       [tuning] {
                           std::vector<Profile::ChannelFigures> figures;
                           for (int ch = Profile::first_channel; ch <= Profile::last_channel; ++ch) {
                               const SnrMeasurement::Result r = tuning->page()->model().measurement().result(ch);
                               if (r.snr || r.signal || r.noise_pp) figures.push_back({ch, r.snr, r.signal, r.noise_pp});
                           }
                           return figures;
                       },
                       this);
}

bool MainWindow::_send(const std::string& command)
{
    if (!_worker) return false;
    _worker->send_command(command);
    return true;
}

void MainWindow::_begin_session()
{
    Worker* worker = _worker.get();
    _session = std::make_unique<ChipSession>(ChipSession::Link{
        [worker](const std::string& command) { worker->send_command(command); },
        [worker] {
            while (worker->command_out_queue()->get_nowait()) {
            }
        }});
    _panel->session_began();
    emit session_changed(_session.get());
}

void MainWindow::_end_session()
{
    if (!_session) return;
    _session->source_lost();  // an apply still waiting ends as lost, and says so
    emit session_changed(nullptr);
    _session.reset();
    _panel->session_ended();
}

void MainWindow::start()
{
    Logger::i(Constants::window_log_tag, "Clicked start");
    // Connect is disabled once connected, and the focus would move on to the next control in
    // the tab order, a configuration box, where the next key typed would change the chip. The
    // plot area sends nothing (there Space pauses).
    ui.plt->setFocus(Qt::OtherFocusReason);
    _plot->reset_figures();

    // A Worker left over from a failed Connect runs nothing; stop it anyway before replacing it,
    // so that a direct second call while connected cannot leave stages behind.
    _end_session();
    if (_worker) {
        _worker->stop();
        _worker.reset();
    }
    _reconnect->reset();
    _status->connecting();
    _avoid_recording_as_export();
    _worker = std::make_unique<Worker>(ui.comboBox_port->currentText().toStdString(),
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
    const QString fresh = QDir(QFileInfo(path).path()).filePath(QFileInfo(default_export_path()).fileName());
    Logger::i(Constants::window_log_tag,
              fmt::format("{} was opened as a recording: exporting to {} instead", path.toStdString(), fresh.toStdString()));
    ui.lineEdit_path->setText(fresh);
}

void MainWindow::_open_finished(bool opened)
{
    _status->started(opened, ui.checkBox_file->isChecked() ? std::optional(ui.lineEdit_path->text().toStdString())
                                                           : std::nullopt);
    if (opened) {
        _reconnect->remember(_get_source(), ui.comboBox_port->currentText().toStdString());
        _begin_session();
    }
    _enable_ui(!opened);
    if (!opened) {
        Logger::i(Constants::window_log_tag, "Port is not available");
        const SourceStage* source = _worker ? _worker->source_stage() : nullptr;
        const auto message = StatusModel::open_failure(_get_source(), ui.comboBox_port->currentText().toStdString(),
                                                       ui.comboBox_portspd->currentText().toStdString(),
                                                       source ? source->end_reason() : std::string());
        PopUp::warning(this, qstr(Constants::app_title), QString::fromStdString(message));
    }
    _feed->start();
    _plot->start();
    _command_enable_output();
}

void MainWindow::stop()
{
    Logger::i(Constants::window_log_tag, "Clicked stop");
    _replay->end();
    _opener->cancel();
    _reconnect->stop();
    _plot->stop();
    _feed->stop();
    _enable_ui(true);
    _end_session();
    if (_worker) {
        _worker->stop();
        _status->stopped();
        _worker.reset();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (_worker) {
        // A source stage that ended by itself (or never started) may leave parser and CSV
        // stages running: stop in every case, but only a live capture earns the log line.
        if (_worker->is_running()) Logger::i(Constants::window_log_tag, "Window closed without stopping capture, stopping it");
        stop();
    }
    if (_settings) _settings->save();
    event->accept();
}

std::string MainWindow::_endpoint() const
{
    return StatusModel::endpoint(_get_source(), ui.comboBox_port->currentText().toStdString(),
                                 ui.comboBox_portspd->currentText().toStdString());
}

void MainWindow::_source_lost()
{
    const SourceStage* source = _worker->source_stage();
    std::string reason = source ? source->end_reason() : std::string();
    if (reason.empty()) reason = "source ended";
    Logger::w(Constants::window_log_tag, "Source lost: " + reason);
    if (_session) _session->source_lost();
    if (_reconnect->begin(_get_source(), reason)) return;
    stop();  // as if Disconnect had been pressed: buffers, rows, trigger rows and Log stay
    _status->lost(reason);
}

void MainWindow::_returned()
{
    _update_table_view();  // the records before the return go above its mark
    // A chip that comes back may have rebooted with other values: what it runs is known again
    // once it reports it.
    if (_session) _session->source_returned();
    _panel->show_reported();
    emit source_returned();
    _status->connected_again();
    _command_enable_output();  // the chip may have restarted: tell it again what to print
}

bool MainWindow::_start_replay(const QString& path)
{
    Logger::i(Constants::window_log_tag, fmt::format("Open recording {}", path.toStdString()));
    _end_session();
    if (_worker) {
        // A Worker left from a replay that ended or a failed Connect runs nothing any more.
        _worker->stop();
        _worker.reset();
    }
    ui.statusbar->clearMessage();
    _plot->reset_figures();
    _worker = _replay->open(path, ui.spin_samples->value());
    if (!_worker) return false;
    // The recording's own events only: the live rows are in their export.
    emit replay_started();
    _enable_ui(false);
    _replay->begin(path);
    _status->replaying(QFileInfo(path).fileName().toStdString());
    // The recording's configuration records show in the panel as the chip's did; nothing is sent.
    _begin_session();
    _feed->start();
    _plot->start();
    return true;
}

void MainWindow::_replay_finished()
{
    // The source has ended: the parser's last lines reach the buffers, and the rows and tables
    // show everything before the window goes idle. The Worker stays, with the replayed data.
    _worker->stop();
    _worker->consume_queue();
    if (_plot->redrawing()) _plot->redraw();
    _update_table_view();
    _plot->stop();
    _feed->stop();
    _replay->end();
    _end_session();
    _enable_ui(true);
    _status->stopped();
    Logger::i(Constants::window_log_tag, "Replay finished");
    ui.statusbar->showMessage(QStringLiteral("Replay finished"));
}

void MainWindow::restore_settings(bool samples_given, const SettingsStore& store)
{
    auto* fit = findChild<WindowFit*>();
    _settings = std::make_unique<SettingsKeeper>(std::vector<SettingsKeeper::Section>{
        {[this](QSettings& s) { _save_connection(s); },
         [this, samples_given](const QSettings& s) { _restore_connection(s, samples_given); }},
        {[this](QSettings& s) { _reconnect->save_settings(s); }, [this](const QSettings& s) { _reconnect->restore_settings(s); }},
        {[this](QSettings& s) { _panel->save_settings(s); }, [this](const QSettings& s) { _panel->restore_settings(s); }},
        {[this](QSettings& s) { _plot->save_settings(s); }, [this](const QSettings& s) { _plot->restore_settings(s); }},
        {[fit](QSettings& s) { fit->save_settings(s); }, [fit](const QSettings& s) { fit->restore_settings(s); }},
    });
    _settings->restore(store);
}

void MainWindow::_save_connection(QSettings& s) const
{
    // The port and speed of the source chosen now; those of the others keep what the file held.
    s.setValue("connection/source", ui.comboBox_source->currentIndex());
    const QString port = ui.comboBox_port->currentText();
    const QString speed = ui.comboBox_portspd->currentText();
    switch (_get_source()) {
    case SourceType::serial:
        s.setValue("serial/port", port);
        s.setValue("serial/speed", speed);
        break;
    case SourceType::simulator: s.setValue("simulator/period", speed); break;
    case SourceType::SocketClient:
        s.setValue("socket/host", port);
        s.setValue("socket/port", speed);
        break;
    }
    s.setValue("view/samples", ui.spin_samples->value());
    s.setValue("export/enabled", ui.checkBox_file->isChecked());
    const QString path = ui.lineEdit_path->text();
    s.setValue("export/folder", path.isEmpty() ? QString() : QFileInfo(path).absolutePath());
}

void MainWindow::_restore_connection(const QSettings& s, bool samples_given)
{
    if (const auto source = SettingsStore::number(s, "connection/source"); source && source_from_index(*source))
        ui.comboBox_source->setCurrentIndex(*source);  // rescans its ports
    const auto text = [&s](const char* key) { return SettingsStore::text(s, key).value_or(std::string()); };
    switch (_get_source()) {
    case SourceType::serial: {
        const std::string port = text("serial/port");
        if (!port.empty() && !select_text(ui.comboBox_port, port) && ui.comboBox_port->count() > 0) {
            ui.comboBox_port->setCurrentIndex(0);
            Logger::i(Constants::window_log_tag,
                      "Remembered port " + port + " is gone, using " + ui.comboBox_port->currentText().toStdString());
        }
        select_text(ui.comboBox_portspd, text("serial/speed"));
        break;
    }
    case SourceType::simulator: select_text(ui.comboBox_portspd, text("simulator/period")); break;
    case SourceType::SocketClient:
        // A host or port of the user's own is listed again.
        for (const auto& [box, value] : {std::pair{ui.comboBox_port, text("socket/host")},
                                         std::pair{ui.comboBox_portspd, text("socket/port")}})
            if (!value.empty() && !select_text(box, value)) {
                box->addItem(QString::fromStdString(value));
                box->setCurrentIndex(box->count() - 1);
            }
        break;
    }
    if (const auto samples = SettingsStore::number(s, "view/samples"); samples && !samples_given)
        ui.spin_samples->setValue(*samples);
    if (const std::string folder_text = text("export/folder"); !folder_text.empty()) {
        // Folders are remembered absolute; one of an older settings file may be relative to the
        // working folder of its time. A folder that is gone gives the data folder.
        const QString default_path = default_export_path();
        QString folder = QDir::current().absoluteFilePath(QString::fromStdString(folder_text));
        if (!QFileInfo(folder).isDir()) {
            const QString fallback = QFileInfo(default_path).absolutePath();
            Logger::w(Constants::window_log_tag,
                      "Remembered export folder " + folder.toStdString() + " is gone, using " + fallback.toStdString());
            folder = fallback;
        }
        ui.lineEdit_path->setText(QDir(folder).filePath(QFileInfo(default_path).fileName()));
    }
    if (const auto enabled = SettingsStore::flag(s, "export/enabled")) ui.checkBox_file->setChecked(*enabled);
}

void MainWindow::_configure_ui()
{
    QCheckBox* const boxes[] = {ui.checkBox_1, ui.checkBox_2,  ui.checkBox_3,  ui.checkBox_4,  ui.checkBox_5,
                                ui.checkBox_6, ui.checkBox_7,  ui.checkBox_8,  ui.checkBox_9,  ui.checkBox_10,
                                ui.checkBox_11, ui.checkBox_12, ui.checkBox_13, ui.checkBox_14};
    int id = 1;
    for (auto* box : boxes) ui.buttonGroup->addButton(box, id++);  // re-adding sets the channel id

    ui.spin_samples->setMaximum(100000);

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
    emit idle_changed(enabled);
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

// The plot timer belongs to the plot view and the table timer to the table pass.
void MainWindow::_configure_timers() {}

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
    if (!_worker) return;
    Logger::i(Constants::window_log_tag, "Changing sample size");
    _worker->reset_buffers(ui.spin_samples->value());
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

// --- plot view ---

void MainWindow::_update_plot_view(int channel, bool check) { _plot->show_row(channel, check); }

void MainWindow::_update_plot_view_diff(bool check) { _plot->show_diff(check); }

void MainWindow::_command_enable_output() { _plot->send_output(); }

void MainWindow::_update_plot() { _plot->redraw(); }

// --- device control panel ---

void MainWindow::_configure_signals()
{
    // The panel's controls are connected by the panel, the plot's by the plot view; these are
    // the window's own.
    connect(ui.btn_lightsleep, &QPushButton::clicked, this, &MainWindow::_command_enter_lightsleep);
    connect(ui.btn_deepsleep, &QPushButton::clicked, this, &MainWindow::_command_enter_deepsleep);
    connect(ui.btn_reset_baseline, &QPushButton::clicked, this, &MainWindow::_command_reset_baseline);
    connect(ui.checkBox_file, &QCheckBox::toggled, this, &MainWindow::_update_csv_path);
    connect(ui.pushButton_clear, &QPushButton::clicked, this, &MainWindow::_update_sample_size);
    connect(ui.pushButton_choose_path, &QPushButton::clicked, this, &MainWindow::_choose_csv_path);
    connect(ui.pushButton_start, &QPushButton::clicked, this, &MainWindow::start);
    connect(ui.pushButton_pause, &QPushButton::clicked, this, &MainWindow::stop);
    connect(ui.spin_samples, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::_update_sample_size);
    connect(ui.comboBox_source, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::_source_changed);
}

void MainWindow::_update_options() { _panel->fill(); }

void MainWindow::_reset_default_options() { _panel->reset_defaults(); }

void MainWindow::_update_channel_param_view(int channel) { _panel->show_channel(channel); }

void MainWindow::_update_jitter_filter() { _panel->update_enabling(); }

void MainWindow::_command_config_measure_channel() { _panel->send_group(ConfigTable::Command::measure_channel); }

void MainWindow::_command_config_judge_channel() { _panel->send_group(ConfigTable::Command::judge_channel); }

void MainWindow::_command_config_measure_gloabl() { _panel->send_group(ConfigTable::Command::measure_global); }

void MainWindow::_command_config_judge_gloabl() { _panel->send_group(ConfigTable::Command::judge_global); }

void MainWindow::_command_enter_deepsleep() { _panel->enter_deep_sleep(); }

void MainWindow::_command_enter_lightsleep() { _panel->enter_light_sleep(); }

void MainWindow::_command_reset_baseline() { _panel->reset_baseline(); }

void MainWindow::_command_chip_restart()
{
    if (_worker && _worker->is_replay()) return;  // a recording has no chip to restart
    _restart->restart();
}

// --- trigger table, configuration feedback, raw log ---

void MainWindow::_update_table_view() { _feed->pass(); }

void MainWindow::_updata_current_options() { _panel->show_reported(); }
