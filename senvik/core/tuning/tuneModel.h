#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "senvik/core/pipeline/freshSamples.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/tuning/snrMeasurement.h"
#include "senvik/core/tuning/touchOverview.h"
#include "senvik/core/tuning/tuningReport.h"

class ChipSession;
class ReadBack;
class Worker;

// What the Tune page shows, without widgets: the SNR measurement of every reporting channel fed
// from the Worker's buffers and the chip's trigger records, the channel overview, the threshold
// ratio each channel runs (as its chip session reports it), and applying chosen ratios through the
// session's read-back with the outcome per channel. Measuring sends nothing; only apply() does.
class TuneModel {
public:
    static constexpr int channels = SnrMeasurement::channels;
    static constexpr double confirm_timeout_s = 2.0;

    // What became of a channel's ratio sent to the chip.
    enum class Apply { none, sent, confirmed, not_confirmed, refused, unconfirmed };
    static const char* apply_text(Apply state);  // "", "sent", "confirmed", "not confirmed", ...

    struct Change {
        int channel;
        std::optional<double> from;  // the ratio the chip reported; empty: never reported
        double to;
    };

    // --- measuring ---
    void set_settings(const SnrMeasurement::Settings& settings);
    // False (with the reason in status()) when not connected.
    bool start_noise(bool connected, double now_s);
    bool start_touches(bool connected);
    void stop();
    // The connection ended while measuring.
    void connection_ended();
    // One record of the chip's stream (trigger records move the overview and the measurement; a
    // reported threshold ratio checks an apply that the source's return left unconfirmed).
    // `time_offset` moves a trigger record's chip time onto the run's time axis.
    void take_record(const Fields& record, double time_offset);
    // The source came back after a loss: a confirmed ratio is "unconfirmed" until the chip reports
    // it again (a chip that rebooted may run another one).
    void source_returned();
    // Reads the readings that arrived since the last pass (when a Worker is given) and moves time.
    void pass(Worker* worker, const ChipSession* session, double now_s);

    std::vector<SnrMeasurement::HandOver> hand_over(SnrMeasurement::SpanKind kind,
                                                    const std::vector<SnrMeasurement::Span>& spans);
    bool undo_hand_over();

    // --- the chip's ratios and applying ---
    // The ratio the chip reported for the channel; empty while it has not.
    static std::optional<double> current_ratio(const ChipSession* session, int channel);
    // The suggested ratios of the last measurement, (channel, ratio).
    std::vector<std::pair<int, double>> suggestions() const;
    // "CH2 left out: ..." lines for the channels with a signal but no suggestion.
    std::string left_out_text() const;
    // The requested ratios that differ from what the chip reported (as the chip takes them).
    static std::vector<Change> changes(const ChipSession* session, const std::vector<std::pair<int, double>>& ratios);
    // Sends the changes through the session's read-back. False, sending nothing, when another apply
    // runs or nothing is left to send.
    bool apply(ChipSession& session, const std::vector<Change>& changes);

    Apply apply_state(int channel) const { return apply_[static_cast<std::size_t>(channel)]; }
    // The apply state as the table shows it ("not confirmed (reports 0.030)").
    std::string apply_cell(int channel) const;

    const SnrMeasurement& measurement() const { return measurement_; }
    const TouchOverview& overview() const { return overview_; }
    const std::string& status() const { return status_; }
    // A counter that changes whenever status() does.
    unsigned status_serial() const { return status_serial_; }
    // Touch counts "CH2: 2, CH4: 1".
    std::string touch_counts() const;
    int touches_total() const;

    // The report of what is shown now.
    TuningReport report(const ChipSession* session, std::string time, std::string source) const;

private:
    void set_status(std::string text);
    void finished(const ReadBack& readback);

    SnrMeasurement measurement_;
    TouchOverview overview_;
    FreshSamples fresh_;
    std::vector<std::pair<int, std::pair<double, bool>>> triggers_;  // channel, (time, active)
    std::array<Apply, channels + 1> apply_{};
    std::array<std::optional<double>, channels + 1> seen_{};       // what the chip reported instead
    std::array<std::optional<long long>, channels + 1> confirmed_{};  // thousandths the chip confirmed
    std::array<bool, channels + 1> recheck_{};                         // unconfirmed since the source came back
    double started_s_ = 0;
    std::string status_;
    unsigned status_serial_ = 0;
};
