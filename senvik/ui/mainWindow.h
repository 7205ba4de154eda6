#pragma once

#include <memory>
#include <string>

#include <QMainWindow>

#include "senvik/core/constants.h"
#include "senvik/core/workbench/settingsStore.h"
#include "ui_touchmain.h"

class ChipFeed;
class ChipRestart;
class ChipSession;
class ConnectionStatus;
class ControlPanel;
class PlotView;
class QCloseEvent;
class QSettings;
class Reconnector;
class ReplayControl;
class SettingsKeeper;
class SourceOpener;
class Worker;

// The application's window. It owns the connection (at most one Worker and, while a source is
// open, its ChipSession) and composes the features, each a class of its own with its widgets,
// timers, state and settings section: the plot view, the control panel, the table pass with the
// Trigger table, Chip Restart, opening the source, the status bar, reconnect, replay, the Log tab,
// tuning, the threshold what-if, profiles, pause and zoom, the window's fit, the plot hint and the
// Help menu. The window builds them, places their widgets and connects their signals; its named
// operations are thin calls into them.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(int samples = 500, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Connect and Disconnect.
    void start();
    void stop();

    // Applies the remembered settings (the command line's sample count wins when given); from
    // then on the window writes them back when it closes.
    void restore_settings(bool samples_given, const SettingsStore& store = SettingsStore());

signals:
    // A chip session began with a source that opened (nullptr: it ended with the source).
    void session_changed(ChipSession* session);
    // The window went idle (true) or a run began (false).
    void idle_changed(bool idle);
    // The source came back after a loss.
    void source_returned();
    // A recording starts to play.
    void replay_started();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's named operations, each a thin call into the feature that does the work.
    // --- connection control ---
    void _configure_ui();
    void _enable_ui(bool enabled);
    void _configure_plot();
    void _configure_timers();
    void _update_csv_path(bool checked);
    void _choose_csv_path();
    void _update_sample_size();
    void _source_changed();
    SourceType _get_source() const;
    // YYYY-MM-DD_HH-MM-SS.csv at the current UTC time in the data folder (data/ by default).
    static QString default_export_path();

    // --- plot view ---
    void _update_plot_view(int channel, bool check);
    void _update_plot_view_diff(bool check);
    void _command_enable_output();
    void _update_plot();

    // --- device control panel ---
    void _configure_signals();
    void _update_options();
    void _reset_default_options();
    void _update_channel_param_view(int channel);
    void _update_jitter_filter();
    void _command_config_measure_channel();
    void _command_config_judge_channel();
    void _command_config_measure_gloabl();
    void _command_config_judge_gloabl();
    void _command_enter_deepsleep();
    void _command_enter_lightsleep();
    void _command_reset_baseline();
    void _command_chip_restart();

    // --- trigger table, configuration feedback, raw log ---
    void _update_table_view();
    void _updata_current_options();

    void _configure_features();
    std::string _endpoint() const;
    // Sends a command to the chip of the connection; false when there is none.
    bool _send(const std::string& command);
    void _begin_session();
    void _end_session();
    // At Connect: an export path that names a file opened as a recording becomes a fresh one.
    void _avoid_recording_as_export();
    void _open_finished(bool opened);
    void _source_lost();
    bool _start_replay(const QString& path);
    void _replay_finished();
    void _returned();
    void _save_connection(QSettings& settings) const;
    void _restore_connection(const QSettings& settings, bool samples_given);

    Ui_MainWindow ui;
    std::unique_ptr<Worker> _worker;
    std::unique_ptr<ChipSession> _session;
    SourceOpener* _opener = nullptr;
    ConnectionStatus* _status = nullptr;
    Reconnector* _reconnect = nullptr;
    ReplayControl* _replay = nullptr;
    PlotView* _plot = nullptr;
    ControlPanel* _panel = nullptr;
    ChipFeed* _feed = nullptr;
    ChipRestart* _restart = nullptr;
    std::unique_ptr<SettingsKeeper> _settings;
};
