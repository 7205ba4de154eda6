#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QTimer>

#include "senvik/core/workbench/commandConsole.h"
#include "senvik/core/constants.h"
#include "senvik/core/view/gapMarks.h"
#include "senvik/core/workbench/portIdentity.h"
#include "senvik/core/workbench/reconnectWatcher.h"
#include "senvik/core/workbench/settingsStore.h"
#include "senvik/core/workbench/statusModel.h"
#include "ui_touchmain.h"

class Worker;
class PlotRow;
class TunePage;
class ThresholdLines;
class PlotNavigator;
class CursorPanel;
class QAction;
class QCloseEvent;
class QLabel;
class QToolBar;
class ReplayBar;
class ReplayProcess;
class QCheckBox;
class GapMarkers;

// The application's window: connection control (mainWindow.cpp), plot view (mainWindow_plot.cpp),
// device control panel (mainWindow_panel.cpp) and trigger table / configuration feedback / raw log
// (mainWindow_feedback.cpp).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(int samples = 500, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- connection control (mainWindow.cpp) ---
    void start();
    void stop();

    Ui_MainWindow ui;
    std::unique_ptr<Worker> worker;

protected:
    void closeEvent(QCloseEvent* event) override;

public:  // operations are public so tests and benchmarks can drive the window directly
    // --- connection control (mainWindow.cpp) ---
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

    // --- tuning: the Tune page and the threshold lines (mainWindow_tune.cpp) ---
    void _configure_tuning();
    // The channel's threshold ratio: as the chip reported it, else the value in the controls.
    double _threshold_ratio(int channel) const;
    // What the controls show for the channel before a report: the ratio box for the focus channel,
    // the default for the others.
    double _control_threshold_ratio(int channel) const;

    // --- looking at the data: tool bar, pause, zoom, cursors, plot images (mainWindow_view.cpp) ---
    void _configure_view();
    void _update_pause(bool paused);
    // Asks for a file and writes the shown rows as PNG or SVG.
    void _save_plot_image();
    // Writes the shown rows to `path` (".svg": SVG, else PNG); logs and reports a failure.
    bool _write_plot_image(const QString& path);
    // YYYY-MM-DD_HH-MM-SS.png at the current UTC time in the data folder, as the CSV default.
    static QString default_image_path();
    // Shows the cursors' readout under the rows while paused with a cursor set.
    void _update_cursor_readout();
    // Hands the span A..B of every paused channel row to the SNR measurement, as its noise window
    // or as one touch; returns the number of channels that took it.
    int _hand_span_to_snr(bool as_noise);

    // --- state ---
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
    TunePage* _tune = nullptr;                  // owned by ui.tab_main
    ThresholdLines* _threshold_lines = nullptr;  // owned by the window
    PlotNavigator* _navigator = nullptr;         // owned by the window
    QAction* _action_pause = nullptr;
    QAction* _action_save_image = nullptr;
    CursorPanel* _cursor_panel = nullptr;        // owned by ui.tab_plot


    // --- Log tab console (mainWindow_console.cpp) ---
    void _configure_console();
    void _console_send();
    void _console_show_counts();
    CommandConsole _console;

    // --- status bar, loss of the source (mainWindow_status.cpp) ---
    void _configure_status();
    std::string _status_endpoint() const;
    void _status_connecting();
    void _status_started(bool opened);
    void _status_stopped();
    void _status_sample();
    void _status_pass();  // status timer: counters, and a source that ended by itself
    void _source_lost();
    void _status_show();
    StatusModel _status;
    QTimer* _timer_status = nullptr;
    std::array<QLabel*, 4> _status_labels{};  // state, rate, rejected, export; owned by the status bar

    // --- opening the source without blocking, host look-up (mainWindow_connect.cpp) ---
    void _begin_open();
    void _open_pass();  // open timer: follows an open running on its own thread
    void _open_finished(bool opened);
    void _scan_hosts();  // fills in the socket's host names once looked up off the window's thread
    QTimer* _timer_open = nullptr;
    int _host_scan = 0;  // number of the latest source change, so an old look-up is dropped

    // --- room for the Trigger table (mainWindow_compact.cpp) ---
    void _compact_panel();

    // --- remembered settings (mainWindow_settings.cpp) ---
    // Applies the remembered settings (the command line's sample count wins when given); from
    // then on the window writes them back when it closes.
    void restore_settings(bool samples_given, const SettingsStore& store = SettingsStore());
    RememberedSettings settings_now() const;
    void _save_settings() const;
    QString _settings_file;            // empty until restored
    RememberedSettings _remembered;

    // --- replay of recordings (mainWindow_replay.cpp) ---
    void _configure_replay();
    void _open_recording();  // asks for a file, then replays it
    // Plays the recording at `path`; false, after telling the user why, when it is not one.
    bool _start_replay(const QString& path);
    void _replay_pass();      // replay timer: position, index progress, bad rows, the end
    void _replay_finished();  // the recording played to its end: idle again, the data stays
    void _replay_ended();     // from stop(): the controls come back, the bar goes
    void _lock_for_replay(bool locked);
    ReplayProcess* _replay_stage() const;
    QAction* _action_open_recording = nullptr;
    QToolBar* _replay_toolbar = nullptr;
    ReplayBar* _replay_bar = nullptr;       // owned by _replay_toolbar
    QLabel* _replay_bad_label = nullptr;    // owned by the status bar
    QTimer* _timer_replay = nullptr;
    std::vector<std::pair<QWidget*, QString>> _replay_locked;  // widgets locked, with their own tool tips
    std::vector<bool> _replay_locked_enabled;
    bool _replay_bad_logged = false;
    // --- reconnect after the source was lost (mainWindow_reconnect.cpp) ---
    void _configure_reconnect();
    void _reconnect_remember();                    // at connect: what identifies the source
    bool _reconnect_begin(const std::string& reason);  // at loss: true when it watches for the source
    void _reconnect_pass();                        // reconnect timer: attempts and the return mark
    void _reconnect_returned();
    void _reconnect_toggled(bool on);
    void _reconnect_stop();                        // Disconnect: no more watching
    void _reconnect_reset();                       // Connect: a new run has no gaps
    QCheckBox* _check_reconnect = nullptr;         // owned by the connection group
    std::unique_ptr<ReconnectWatcher> _reconnect;
    GapMarks _gaps;
    GapMarkers* _gap_markers = nullptr;            // owned by ui.plt
    QTimer* _timer_reconnect = nullptr;
    PortIdentity _source_identity;
    std::string _reconnect_port;                   // the port of the attempt under way
    std::string _lost_reason;

    std::uint64_t _run = 0;  // counts Connects and Disconnects: a delayed step checks it is still due
};
