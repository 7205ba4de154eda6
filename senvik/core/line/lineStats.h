#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "senvik/core/line/lineStore.h"

// What the Line view computes from the line's results.
//
// Yield: first-pass yield = serials whose first run passed / serials tested; final yield = serials
// with a passing run at all (a retest passed) / serials tested; the gap is rework.
// Pareto: failed measurements by channel and measurement, most first, with the cumulative percent.
// Capability: Cp = (USL - LSL) / 6 sigma, Cpk = min((USL - mean) / 3 sigma, (mean - LSL) / 3 sigma)
// with the sample standard deviation; one limit gives only its one-sided index. Shown from 50
// values on (min_capability_values); the target for a running process is 1.33.
// Individuals chart: centre and sigma (mean moving range / 1.128) from the first reference_points
// boards of the period, limits at centre +- 3 sigma, and four run rules on every point: 1 beyond
// 3 sigma; 2 of 3 beyond 2 sigma on one side; 4 of 5 beyond 1 sigma on one side; 8 in a row on one
// side. Drift: an EWMA (lambda 0.1) of the values against limits at 2.7 of its own sigma. A drift
// warning needs the EWMA beyond its limits on the newest drift_persistence boards at least, on
// the side of a specification limit (noise falling away from its upper limit is no warning, nor is
// a figure without limits, which has no limit to reach): a
// dashboard scanning hundreds of series would otherwise list the EWMA's chance excursions, which
// come back within a few boards. The warning is dated at the board where that excursion began,
// usually well before a value crosses a limit.
namespace LineStats {

constexpr std::size_t min_capability_values = 50;
constexpr double capability_target = 1.33;
constexpr std::size_t reference_points = 50;
constexpr double ewma_lambda = 0.1, ewma_width = 2.7;
constexpr std::size_t drift_persistence = 10;

struct Yield {
    long long serials = 0, first_pass_good = 0, final_good = 0, runs = 0;
    // Empty without a board: a yield of nothing is no figure, not 0 %.
    std::optional<double> first_pass() const
    {
        return serials ? std::optional(double(first_pass_good) / double(serials)) : std::nullopt;
    }
    std::optional<double> final_yield() const
    {
        return serials ? std::optional(double(final_good) / double(serials)) : std::nullopt;
    }
};
struct YieldRow {
    std::string station, plan;  // empty station and plan: the whole line
    Yield yield;
};
// `runs` in test order.
Yield yield(const std::vector<LineStore::Run>& runs);
// One row per station and plan, by station then plan, and the whole line last.
std::vector<YieldRow> yield_by_station(const std::vector<LineStore::Run>& runs);

struct ParetoBar {
    int channel = 0;
    std::string name;
    long long count = 0;
    double cumulative_percent = 0;
};
std::vector<ParetoBar> pareto(std::vector<LineStore::FailureCount> failures);

struct Capability {
    std::size_t n = 0;
    double mean = 0, sigma = 0;  // sigma from 2 values on (0 below)
    std::optional<double> cp, cpk;
    bool enough() const { return n >= min_capability_values; }
};
Capability capability(const std::vector<double>& values, std::optional<double> low, std::optional<double> high);

struct Histogram {
    double start = 0, width = 1;
    std::vector<int> counts;
};
// `bins` equal bins over the values and the limits given.
Histogram histogram(const std::vector<double>& values, int bins, std::optional<double> low, std::optional<double> high);

enum Rule : unsigned { beyond_3_sigma = 1, two_of_three = 2, four_of_five = 4, eight_on_one_side = 8 };

struct Chart {
    double centre = 0, sigma = 0, ucl = 0, lcl = 0;
    std::vector<unsigned> rules;  // per point: the Rule bits it breaks
    std::vector<double> ewma, ewma_upper, ewma_lower;
    int drift_at = -1;            // where the EWMA's excursion toward a limit, still on, began
    int out_of_spec_at = -1;      // the first point beyond a specification limit
    bool valid() const { return sigma > 0; }
};
Chart individuals(const std::vector<double>& values, std::optional<double> low, std::optional<double> high);

// "3 sigma", "2 of 3", ... for a point's rule bits; empty for none.
std::string rule_text(unsigned rules);

}  // namespace LineStats
