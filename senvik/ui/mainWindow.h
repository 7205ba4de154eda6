#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QTimer>

#include "senvik/core/constants.h"
#include "senvik/core/workbench/settingsStore.h"
#include "ui_touchmain.h"

class ConnectionStatus;
class LogConsole;
class LookCloser;
class PlotHint;
class PlotRow;
class ProfileActions;
class QCloseEvent;
class Reconnector;
class ReplayControl;
class ReportMarks;
class SettingsKeeper;
class SourceOpener;
class Tuning;
class WindowFit;
class Worker;

// The application's window. It owns the connection (at most one Worker), the plot rows, the
// trigger table with the configuration feedback and the device control panel, and composes the
// features that live in classes of their own: opening the source off the window's thread
// (SourceOpener), the status bar (ConnectionStatus), reconnect (Reconnector), replay
// (ReplayControl), the Log tab console (LogConsole), tuning (Tuning), pause, zoom, cursors and
// plot images (LookCloser) and the remembered settings (SettingsKeeper). The window builds them,
// places their widgets and connects their signals; what they need of each other is handed in.
//
// Files: connection control (mainWindow.cpp), plot view (mainWindow_plot.cpp), device control
// panel (mainWindow_panel.cpp), trigger table, configuration feedback and raw log
// (mainWindow_feedback.cpp).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(int samples = 500, QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui_MainWindow ui;
    std::unique_ptr<Worker> worker;

    // --- connection control (mainWindow.cpp) ---
    void start();
    void stop();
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

    // --- plot view (mainWindow_plot.cpp) ---
    void _update_plot_view(int channel, bool check);
    void _update_plot_view_diff(bool check);
    void _command_enable_output();
    void _update_plot();

    // --- device control panel (mainWindow_panel.cpp) ---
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

    // --- trigger table, configuration feedback, raw log (mainWindow_feedback.cpp) ---
    void _update_table_view();
    void _updata_current_options();

    // Applies the remembered settings (the command line's sample count wins when given); from
    // then on the window writes them back when it closes.
    void restore_settings(bool samples_given, const SettingsStore& store = SettingsStore());

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _configure_features();
    std::string _endpoint() const;
    // At Connect: an export path that names a file opened as a recording becomes a fresh one.
    void _avoid_recording_as_export();
    // The open that Connect began has ended.
    void _open_finished(bool opened);
    // While connected, the source ended by itself.
    void _source_lost();
    // Plays the recording at `path`; false, after telling the user why, when it is not one.
    bool _start_replay(const QString& path);
    // The replay played to its end: idle again, the data stays.
    void _replay_finished();
    // A marked row in the Trigger table (a restart, the source's return), after the records so far.
    void _mark_trigger_table(const QString& text);
    // An empty Trigger table (a replay starts with one).
    void _clear_trigger_table();
    // One step of the throttled live value fields of the focus channel (series `idx`).
    void _update_live_fields(int focus, int idx, double newest);
    // The widgets that send to the chip, locked while replaying.
    std::vector<QWidget*> _sending_controls() const;

    static constexpr int plot_slots = Constants::plot_max_channels + 3;
    std::array<PlotRow*, plot_slots> _plt{};  // rows are owned by ui.plt
    QTimer* _timer_plot = nullptr;
    QTimer* _timer_table = nullptr;
    int _timer_ref = 0;
    int _channel_choosed_mask = 0;
    int _count_triggers = 0;
    std::array<double, Constants::plot_max_channels + 1> _diff_max{};
    std::array<double, Constants::plot_max_channels + 1> _diff_rate{};
    int _diff_update_count = 0;

    // Features, owned by the window (as QObject children).
    SourceOpener* _opener = nullptr;
    ConnectionStatus* _status = nullptr;
    Reconnector* _reconnect = nullptr;
    ReplayControl* _replay = nullptr;
    LogConsole* _console = nullptr;
    Tuning* _tuning = nullptr;
    LookCloser* _look = nullptr;
    ReportMarks* _marks = nullptr;
    ProfileActions* _profiles = nullptr;
    WindowFit* _fit = nullptr;
    PlotHint* _hint = nullptr;
    std::unique_ptr<SettingsKeeper> _settings;

    std::uint64_t _run = 0;  // counts Connects and Disconnects: a delayed step checks it is still due
    std::uint64_t _restart_wait_run = 0;  // the run whose Chip Restart waits for the boot; 0: none
};
