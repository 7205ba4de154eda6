#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "senvik/core/line/lineStats.h"
#include "senvik/core/line/lineStore.h"

// What the Line view shows, without widgets: it reads the line's database through a LineStore
// for the chosen filter (plan, station, period) and keeps the figures: each station's state and
// last result, yield by station and plan, the Pareto of failures, and for the chosen channel and
// measurement its values in test order, histogram, Cp/Cpk and individuals chart. A drift scan runs
// the chart over the newest drift_window boards of every station's channels and measurements (a
// worn fixture belongs to one station) and lists those whose EWMA left its limits, saying whether a
// value has crossed its limit yet.
class LineModel {
public:
    static constexpr std::size_t drift_window = 300;
    static constexpr int histogram_bins = 30;

    struct DriftWarning {
        std::string station;
        int channel = 0;
        std::string name;
        std::string serial, run_id;  // the board where the drift was seen first
        bool upward = true;
        bool limit_crossed = false;
        std::string text() const;
    };
    // A channel's figures on the line, for the Tune page: noise and SNR spread.
    struct ChannelFigures {
        int channel = 0;
        std::size_t boards = 0;
        std::optional<double> noise_mean, noise_sd, noise_p95, snr_mean, snr_sd, snr_p5;
    };

    // Opens the database to read; one that is not there is refused, never made.
    bool open(const LineStore::Target& target, std::string& error);
    bool is_open() const { return store_.is_open(); }
    const LineStore& store() const { return store_; }

    void set_filter(const LineStore::Filter& filter) { filter_ = filter; }
    const LineStore::Filter& filter() const { return filter_; }
    void set_series(int channel, const std::string& name);
    int channel() const { return channel_; }
    const std::string& measurement() const { return measurement_; }

    // Reads everything again; `with_drift_scan` false leaves the warnings as they were.
    void refresh(bool with_drift_scan = true);
    // The drift scan alone (the view runs it once the other figures are on the screen).
    void scan_drift();
    // The drift scan on any open store (the view runs it on a thread with a store of its own).
    static std::vector<DriftWarning> find_drift(const LineStore& store, const LineStore::Filter& filter);
    void set_warnings(std::vector<DriftWarning> warnings) { warnings_ = std::move(warnings); }
    // Reads the chosen series again only.
    void refresh_series();
    // True when a run or a state arrived since the last call (the view then refreshes).
    bool changed();

    const std::vector<LineStore::StationState>& stations() const { return stations_; }
    const std::vector<LineStats::YieldRow>& yield_rows() const { return yield_rows_; }
    const std::vector<LineStats::ParetoBar>& pareto() const { return pareto_; }
    const std::vector<LineStore::Value>& values() const { return values_; }
    const LineStats::Capability& capability() const { return capability_; }
    const LineStats::Histogram& histogram() const { return histogram_; }
    const LineStats::Chart& chart() const { return chart_; }
    std::optional<double> low() const { return low_; }
    std::optional<double> high() const { return high_; }
    const std::vector<DriftWarning>& warnings() const { return warnings_; }
    const std::vector<std::string>& plans() const { return plans_; }
    const std::vector<std::pair<int, std::string>>& series() const { return series_; }
    std::optional<LineStore::Run> run(const std::string& run_id) const { return store_.run(run_id); }
    std::vector<StationMeasurement> measurements(const std::string& run_id) const { return store_.measurements(run_id); }
    ChannelFigures channel_figures(int channel) const;

private:

    LineStore store_;
    LineStore::Filter filter_;
    int channel_ = 1;
    std::string measurement_ = "noise_pp";
    std::string mark_;
    std::vector<LineStore::StationState> stations_;
    std::vector<LineStats::YieldRow> yield_rows_;
    std::vector<LineStats::ParetoBar> pareto_;
    std::vector<LineStore::Value> values_;
    LineStats::Capability capability_;
    LineStats::Histogram histogram_;
    LineStats::Chart chart_;
    std::optional<double> low_, high_;
    std::vector<DriftWarning> warnings_;
    std::vector<std::string> plans_;
    std::vector<std::pair<int, std::string>> series_;
};
