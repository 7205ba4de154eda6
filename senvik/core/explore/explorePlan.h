#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/session/readBack.h"

// What a settings experiment measures: the channels, the settings to vary with their values (their
// product is the grid), how each point settles and is measured, and the goal that picks the answer.
//
// File (JSON): {"name": "...", "restart": false, "channels": [1, 2, 3],
//   "vary": [{"key": "meas_times", "values": [250, 500, 1000]},
//            {"key": "refh", "from": 0, "to": 3, "step": 1}, {"key": "slope", "values": [5, 7]}],
//   "settle_samples": 16 | "settle_s": 0.2, "noise_samples": 200, "samples_per_second": 100,
//   "touches": "none" | "operator" | "fixture" | "virtual", "touch_ms": 400, "touch_timeout_s": 10,
//   "goal": {"kind": "snr_within_scan", "scan_budget_ms": 8} | {"kind": "shortest_scan", "min_snr": 5}}
//
// A setting to vary is a global measure setting, a filter setting (the judge command's filter
// keys) or the charge slope (set on every chosen channel). Values are checked against the
// configuration table: a value its control cannot hold is refused with the key and the range.
namespace Explore {

struct Axis {
    int key = -1;                // index into ConfigTable::keys()
    std::vector<double> values;  // in the order given, no repeats
    std::string_view name() const;
    // "Measure Times", "High Volt"
    std::string label() const;
    // A value as a user reads it ("2.7v", "500").
    std::string value_text(double value) const;
};

enum class Touches { none, operator_, fixture, virtual_chip };
const char* touches_name(Touches t);

enum class GoalKind { snr_within_scan, shortest_scan };
struct Goal {
    GoalKind kind = GoalKind::snr_within_scan;
    double scan_budget_ms = 0;  // 0: no budget
    double min_snr = 5.0;
};

struct Plan {
    std::string name = "experiment";
    bool restart = false;  // restart the chip first, so that it reports its whole configuration
    std::vector<int> channels;
    std::vector<Axis> axes;
    std::optional<int> settle_samples;  // set: settle for this many records per channel
    std::optional<double> settle_s;     // set: settle for this time instead
    int noise_samples = 200;
    int samples_per_second = 100;
    Touches touches = Touches::none;
    int touch_ms = 400;
    double touch_timeout_s = 10;
    Goal goal;

    // Number of points of the grid (the product of the axes' value counts).
    std::size_t point_count() const;
    // The values of point `index`, one per axis; the last axis varies fastest.
    std::vector<double> point(std::size_t index) const;
    // The settle records per point when none are set: four time constants of the chip's smoothing
    // (IIR_n: n records; filter off: the fixed IIR_4) at the filter settings of `point` or, for
    // the keys it does not vary, of `current` (mode and enable_filter as the chip reports them).
    int default_settle_samples(const std::vector<double>& point, std::optional<double> filter_on,
                               std::optional<double> filter_mode) const;
    // A rough time for the whole grid, in seconds: per point the settle, the noise samples at the
    // sample rate, the touches and the overhead.
    double estimate_s(double overhead_s = 0.3) const;
    // The wanted values of a point for the chip session: each axis' key (the slope on every chosen
    // channel), nothing else.
    ReadBackPlan::Values wanted(const std::vector<double>& point) const;
    // The keys the experiment changes on the chip, as settable slots, for putting them back.
    std::vector<int> changed_slots() const;
    // A point as text: "Measure Times 500, High Volt 2.7v".
    std::string point_text(const std::vector<double>& point) const;
};

// The plan of a JSON text; nullopt with `error` set ("vary[1].values[2]: 9 is outside 0..3 (2.4v .. 2.7v)").
std::optional<Plan> parse_plan(std::string_view text, std::string& error);
std::string plan_json(const Plan& plan);
// The values of a setting as a person types them: "250, 500, 1000", "0..3" or "100..1000 step 100";
// each checked against the key's range. Empty with `error` set otherwise.
std::vector<double> parse_values(std::string_view text, int key, std::string& error);
// Values as parse_values() reads them back: "250, 500, 1000".
std::string values_text(const std::vector<double>& values);
// Whether `key` can be varied by an experiment.
bool can_vary(std::string_view key);
// The keys that can be varied, in table order.
std::vector<int> variable_keys();

}  // namespace Explore
