#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/tuning/tuneModel.h"
#include "senvik/ui/sessionSource.h"
#include "senvik/ui/workerSource.h"

class ChannelBars;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

// The "Tune" page: the channel overview, the SNR measurement of every reporting channel with its
// results table, applying the suggested thresholds and saving a report. It shows a TuneModel, which
// holds the figures; the window hands it the chip's records and calls pass() once per table pass.
// Measuring sends nothing; only applying does, through the chip session's read-back.
class TunePage : public QWidget {
    Q_OBJECT

public:
    // `source_text` names the source for the report ("Serial /dev/ttyUSB0 115200").
    TunePage(WorkerSource worker, SessionSource session, std::function<QString()> source_text,
             QWidget* parent = nullptr);
    ~TunePage() override;

    // Asks the user to confirm the listed changes (a message box by default).
    std::function<bool(const QString& text)> confirm;
    // Asks for the report's path; empty to cancel (a save dialog by default).
    std::function<QString()> choose_report_path;

    // One record of the chip's stream, in arrival order.
    void take_record(const Fields& record);
    void source_returned();
    // Reads the readings that arrived since the last pass and updates everything shown.
    void pass();

    // Spans of paused data handed over by hand, one per channel, as one step; the table follows.
    std::vector<SnrMeasurement::HandOver> hand_over(SnrMeasurement::SpanKind kind,
                                                    const std::vector<SnrMeasurement::Span>& spans);
    bool undo_hand_over();

    void measure_noise();
    void measure_touches();
    void stop_measurement();
    void apply_suggestions();
    // Sends the given ratios (channel, ratio) that differ from the chip's after the user confirms,
    // and follows each until the chip reports it back; `left_out` is listed as not sent. Also the
    // entry point for ratios chosen elsewhere (the threshold what-if). True when sent; the answer
    // is in status_text() (and apply_finished() once the chip answered).
    bool apply_ratios(const std::vector<std::pair<int, double>>& ratios, const QString& left_out = {});
    bool save_report(const QString& path);

    const TuneModel& model() const { return _model; }
    QString status_text() const;
    // The line's figures of a channel (from the Line view's "Open in Tune"), shown above the table
    // beside the bench's own; empty hides them.
    void show_line_figures(const QString& text);
    QString line_figures_text() const;
    bool threshold_lines_shown() const;

signals:
    // The status line changed (the what-if view shows the answer to "Use this ratio" too).
    void status_changed(const QString& text);
    void threshold_lines_toggled(bool shown);

private:
    Worker* _connected_worker() const;
    void _read_settings();
    void _refresh_table();
    void _refresh_controls();
    void _show_status();
    void _check_connection();

    TuneModel _model;
    WorkerSource _worker;
    SessionSource _session;
    std::function<QString()> _source_text;

    ChannelBars* _bars = nullptr;
    QCheckBox* _threshold_lines = nullptr;
    QPushButton* _measure_noise = nullptr;
    QPushButton* _measure_touches = nullptr;
    QPushButton* _stop = nullptr;
    QPushButton* _undo = nullptr;
    QPushButton* _apply = nullptr;
    QPushButton* _save = nullptr;
    QSpinBox* _noise_samples = nullptr;
    QDoubleSpinBox* _min_snr = nullptr;
    QSpinBox* _threshold_share = nullptr;
    QSpinBox* _min_signal = nullptr;
    QCheckBox* _suggest_failing = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _status = nullptr;
    QLabel* _line_figures = nullptr;
    QTableWidget* _table = nullptr;
    QTimer* _watch = nullptr;

    SnrMeasurement::Phase _shown_phase = SnrMeasurement::Phase::idle;
    unsigned _shown_status = 0;
    int _passes = 0;
};
