#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/explore/explorePlan.h"
#include "senvik/core/profile/profile.h"

// What a settings experiment found, point by point, and the answer drawn from it: the worst
// channel of each point, the points no other point beats on both SNR and scan time (the Pareto
// front), the best point for the plan's goal, and the heat map over two settings. Saved as JSON
// after every point, so an interrupted experiment resumes from it, and as CSV for a spreadsheet.
//
// File: {"format": 1, "plan": {...}, "source": "...", "started_utc": "...", "before": {profile},
//   "finished": false, "points": [{"index": 0, "values": [500, 3], "status": "measured",
//   "problems": [], "scan_ms": 5.0, "channels": [{"channel": 1, "baseline": ..., "noise_pp": ...,
//   "noise_std": ..., "signal": ..., "snr": ..., "sensitivity": ..., "scan_ms": ...}]}]}
namespace Explore {

struct ChannelFigures {
    int channel = 0;
    std::optional<double> baseline, noise_pp, noise_std, signal, snr, sensitivity, scan_ms;
};

enum class PointStatus { pending, measured, skipped };
const char* status_name(PointStatus s);  // "pending", "measured", "skipped"

struct Point {
    std::size_t index = 0;
    std::vector<double> values;  // one per axis
    PointStatus status = PointStatus::pending;
    std::vector<std::string> problems;  // why it was skipped: the values the chip did not confirm
    std::optional<double> scan_ms;      // the longest of its channels
    std::vector<ChannelFigures> channels;

    // The worst channel's SNR; nullopt where a channel has none (or nothing was measured).
    std::optional<double> worst_snr() const;
    // The worst channel's noise peak to peak.
    std::optional<double> worst_noise() const;
};

class Results {
public:
    Results() = default;
    explicit Results(Plan plan);

    const Plan& plan() const { return plan_; }
    std::vector<Point>& points() { return points_; }
    const std::vector<Point>& points() const { return points_; }
    std::size_t measured_count() const;
    std::size_t done_count() const;  // measured or skipped
    // The first point still pending; nullopt when none is.
    std::optional<std::size_t> next_pending() const;

    std::string source;
    std::string started_utc;
    Profile::Data before;  // the chip's configuration before the experiment
    bool have_before = false;
    bool finished = false;

    // Whether the points are judged by SNR (touches measured) or by noise.
    bool by_snr() const { return plan_.touches != Touches::none; }
    // The score a point is ranked by: its worst SNR (higher is better) or, untouched, its worst
    // noise negated; nullopt for a point without figures.
    std::optional<double> score(const Point& p) const;
    // The measured points that no other measured point beats on both score and scan time (scan
    // times within 3 % and 0.15 ms of each other count as the same: they are read from whole
    // milliseconds).
    std::vector<std::size_t> pareto_front() const;
    // The best point for the plan's goal; nullopt when no measured point meets it.
    std::optional<std::size_t> best() const;
    // Why best() has no answer, for a person.
    std::string no_best_reason() const;

    // The heat map over axes `x` and `y`: per pair of their values the best score among the
    // measured points with those values (nullopt where none); [y][x].
    std::vector<std::vector<std::optional<double>>> heat_map(std::size_t x, std::size_t y) const;

    // The profile of a point: the configuration before the experiment with the point's values,
    // its provenance naming the experiment.
    Profile::Data profile(std::size_t point, Profile::Provenance provenance) const;

    std::string to_json() const;
    // One row per point and channel.
    std::string to_csv() const;
    static std::optional<Results> parse(std::string_view text, std::string& error);
    // Reads `path`; nullopt with `error` set when it cannot be read or is no results file.
    static std::optional<Results> load(const std::string& path, std::string& error);
    bool save(const std::string& path, std::string& error) const;

private:
    Plan plan_;
    std::vector<Point> points_;
};

}  // namespace Explore
