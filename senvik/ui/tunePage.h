#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>
#include <optional>

#include <QString>
#include <QWidget>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/freshSamples.h"
#include "senvik/core/tuning/snrMeasurement.h"
#include "senvik/core/tuning/touchOverview.h"

class ChannelBars;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class Worker;

// The "Tune" page: the channel overview, the SNR measurement of every reporting channel with its
// results table, applying the suggested thresholds and saving a report. The window hands it the
// trigger and configuration records and calls pass() once per table pass; the page reads the new
// readings from the Worker's buffers itself. Measuring sends nothing; only applying does.
class TunePage : public QWidget {
    Q_OBJECT

public:
    static constexpr double confirm_timeout_s = 2.0;

    explicit TunePage(QWidget* parent = nullptr);
    ~TunePage() override;

    // Set by the window.
    std::function<Worker*()> worker_source;
    // A channel's threshold ratio now: the one the chip reported, else the value in the controls.
    std::function<double(int channel)> current_ratio;
    // "Serial /dev/ttyUSB0 115200" and the like, for the report.
    std::function<QString()> source_text;
    // Sends a channel's new threshold ratio ("tpcfg -t" to the Worker by default). The window
    // routes the focus channel's through its control, so that the chip's echo of the new value
    // does not send it a second time.
    std::function<void(Worker& worker, int channel, double ratio)> send_ratio;
    // Asks the user to confirm the listed changes (a message box by default).
    std::function<bool(const QString& text)> confirm;
    // Asks for the report's path; empty to cancel (a save dialog by default).
    std::function<QString()> choose_report_path;

    // One trigger or configuration record, in arrival order.
    // `time_offset` moves the chip time of a trigger record onto the run's time axis.
    void take_record(const Fields& record, double time_offset = 0.0);
    // The source came back after a loss: a confirmed ratio is "unconfirmed" until the chip reports
    // it again (a chip that rebooted may run another one).
    void source_returned();
    // Reads the readings that arrived since the last pass and updates everything shown.
    void pass();

    // Spans of paused data handed over by hand, one per channel, as one step (see SnrMeasurement);
    // the table follows at once. "Undo hand-over" takes the newest step back.
    std::vector<SnrMeasurement::HandOver> hand_over(SnrMeasurement::SpanKind kind,
                                                    const std::vector<SnrMeasurement::Span>& spans);
    bool undo_hand_over();

    void measure_noise();
    void measure_touches();
    void stop_measurement();
    void apply_suggestions();
    // Sends the given ratios (channel, ratio) that differ from the current ones after the user
    // confirms, and follows each until the chip reports it back; `left_out` is listed as not sent.
    // Also the entry point for ratios chosen elsewhere (the threshold what-if). True when sent.
    bool apply_ratios(const std::vector<std::pair<int, double>>& ratios, const QString& left_out = {});
    bool save_report(const QString& path);

    const SnrMeasurement& measurement() const { return measurement_; }
    const TouchOverview& overview() const { return overview_; }
    QString status_text() const;
    // "confirmed", "not confirmed", "sent" or empty, per channel.
    QString apply_status(int channel) const { return apply_status_[static_cast<std::size_t>(channel)]; }

    ChannelBars* bars = nullptr;
    QCheckBox* checkb_threshold_lines = nullptr;
    QPushButton* btn_measure_noise = nullptr;
    QPushButton* btn_measure_touches = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_undo = nullptr;
    QPushButton* btn_apply = nullptr;
    QPushButton* btn_save = nullptr;
    QSpinBox* spin_noise_samples = nullptr;
    QDoubleSpinBox* spin_min_snr = nullptr;
    QSpinBox* spin_threshold_share = nullptr;
    QSpinBox* spin_min_signal = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* label_status = nullptr;
    QTableWidget* table = nullptr;

private:
    struct Pending {
        long long thousandths = 0;
        double deadline_s = 0;
    };

    Worker* connected_worker() const;
    void set_status(const QString& text);
    void read_settings();
    void refresh_table();
    void refresh_controls();
    void check_connection();
    void report_apply_outcome();
    // The channels with a signal but no suggestion, with the reason, for Apply; empty when none.
    QString left_out_text() const;
    // "CH2: 2, CH4: 1": touches measured per channel that has any.
    QString touch_counts() const;
    void show_touch_progress();
    static double now_s();

    SnrMeasurement measurement_;
    TouchOverview overview_;
    FreshSamples fresh_;
    std::vector<std::pair<int, std::pair<double, bool>>> triggers_;  // channel, (time, active)
    std::array<std::optional<Pending>, 15> pending_{};
    std::array<QString, 15> apply_status_{};
    std::array<std::optional<long long>, 15> confirmed_{};  // thousandths the chip confirmed
    std::array<bool, 15> recheck_{};                         // unconfirmed since the source came back
    SnrMeasurement::Phase shown_phase_ = SnrMeasurement::Phase::idle;
    double started_s_ = 0;
    int passes_ = 0;
    int touches_shown_ = -1;
    QTimer* watch_ = nullptr;
};
