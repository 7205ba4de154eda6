// The line's figures: yield with retests, Pareto order and cumulative percent, Cp/Cpk with one or
// two limits, the four run rules each on a sequence made to break it alone, and the EWMA drift
// warning before a slowly growing value crosses its limit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "senvik/core/line/lineStats.h"

using namespace LineStats;

namespace {

LineStore::Run run(const std::string& station, const std::string& serial, StationOutcome outcome)
{
    LineStore::Run r;
    r.station = station;
    r.serial = serial;
    r.plan_name = "p";
    r.outcome = outcome;
    return r;
}

}  // namespace

TEST(LineStatsTest, FirstPassAndFinalYieldCountRetestsOfTheSameSerial)
{
    const auto P = StationOutcome::pass, F = StationOutcome::fail, E = StationOutcome::error;
    // A passes; B fails then passes on a retest; C fails twice; D could not be tested, then passed.
    const std::vector<LineStore::Run> runs = {run("st1", "A", P), run("st1", "B", F), run("st2", "C", F),
                                              run("st2", "B", P), run("st1", "C", F), run("st2", "D", E),
                                              run("st2", "D", P)};
    const Yield y = yield(runs);
    EXPECT_EQ(y.serials, 4);
    EXPECT_EQ(y.runs, 7);
    EXPECT_EQ(y.first_pass_good, 1);
    EXPECT_EQ(y.final_good, 3);
    EXPECT_DOUBLE_EQ(y.first_pass().value_or(-1), 0.25);
    EXPECT_DOUBLE_EQ(y.final_yield().value_or(-1), 0.75);

    const auto rows = yield_by_station(runs);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].station, "st1");
    EXPECT_EQ(rows[0].yield.serials, 3);  // A, B, C
    EXPECT_EQ(rows[0].yield.first_pass_good, 1);
    EXPECT_EQ(rows[1].station, "st2");
    EXPECT_EQ(rows[1].yield.final_good, 2);  // B, D
    EXPECT_EQ(rows[2].station, "");
    EXPECT_EQ(rows[2].yield.serials, 4);
    // No board: no yield at all (not 0 %).
    EXPECT_FALSE(yield({}).first_pass());
    EXPECT_FALSE(yield({}).final_yield());
    EXPECT_FALSE(yield_by_station({}).back().yield.first_pass());
}

TEST(LineStatsTest, ParetoSortsByCountWithTheCumulativePercent)
{
    const auto bars = pareto({{2, "snr", 5}, {3, "noise_pp", 10}, {1, "baseline", 5}});
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].channel, 3);
    EXPECT_DOUBLE_EQ(bars[0].cumulative_percent, 50.0);
    EXPECT_EQ(bars[1].channel, 1);  // ties by channel
    EXPECT_DOUBLE_EQ(bars[1].cumulative_percent, 75.0);
    EXPECT_DOUBLE_EQ(bars[2].cumulative_percent, 100.0);
}

TEST(LineStatsTest, CapabilityWithTwoLimitsOneLimitAndTooFewValues)
{
    // mean 10, sample sigma 1 (values 9 and 11 alternating, n even: sigma = sqrt(n/(n-1)))
    std::vector<double> v;
    for (int i = 0; i < 60; ++i) v.push_back(i % 2 ? 11 : 9);
    const double s = std::sqrt(60.0 / 59.0);
    const struct {
        std::optional<double> low, high, cp, cpk;
    } cases[] = {
        {4, 16, 12 / (6 * s), 6 / (3 * s)},
        {7, 16, 9 / (6 * s), 3 / (3 * s)},
        {std::nullopt, 13, std::nullopt, 3 / (3 * s)},
        {5, std::nullopt, std::nullopt, 5 / (3 * s)},
    };
    for (const auto& c : cases) {
        const Capability cap = capability(v, c.low, c.high);
        EXPECT_TRUE(cap.enough());
        EXPECT_NEAR(cap.mean, 10, 1e-9);
        EXPECT_EQ(cap.cp.has_value(), c.cp.has_value());
        if (c.cp) {
            EXPECT_NEAR(*cap.cp, *c.cp, 1e-9);
        }
        ASSERT_TRUE(cap.cpk);
        EXPECT_NEAR(*cap.cpk, *c.cpk, 1e-9);
    }
    EXPECT_FALSE(capability(std::vector<double>(49, 1.0), 0, 2).enough());
    EXPECT_FALSE(capability({1, 1, 1}, 0, 2).cpk);  // no spread: no index
    // One value: its mean, and neither spread nor index.
    const Capability one = capability({7.5}, 0, 10);
    EXPECT_EQ(one.n, 1u);
    EXPECT_DOUBLE_EQ(one.mean, 7.5);
    EXPECT_FALSE(one.cp);
    EXPECT_FALSE(one.cpk);

    const Histogram h = histogram({1, 2, 2, 3}, 4, 0, 4);
    EXPECT_EQ(h.start, 0);
    EXPECT_EQ(h.width, 1);
    EXPECT_EQ(h.counts, (std::vector<int>{0, 1, 2, 1}));
}

TEST(LineStatsTest, EachRunRuleOnASequenceThatBreaksItAlone)
{
    // A reference of 50 points alternating 9 and 11: centre 10, moving range 2, sigma 2 / 1.128.
    std::vector<double> ref;
    for (int i = 0; i < 50; ++i) ref.push_back(i % 2 ? 11 : 9);
    const double sigma = 2 / 1.128;
    const auto at = [&](double z) { return 10 + z * sigma; };
    const struct {
        const char* what;
        std::vector<double> tail;
        unsigned expected_last;
    } cases[] = {
        {"one beyond 3 sigma", {at(3.2)}, beyond_3_sigma},
        {"2 of 3 beyond 2 sigma, sides differ", {at(0.5), at(-2.4), at(2.5)}, 0},
        {"2 of 3 beyond 2 sigma, last two", {at(-0.5), at(2.4), at(2.6)}, two_of_three},
        {"4 of 5 beyond 1 sigma", {at(1.5), at(1.5), at(0.5), at(1.5), at(1.5)}, four_of_five},
        {"8 in a row on one side", {at(0.3), at(0.4), at(0.2), at(0.5), at(0.3), at(0.6), at(0.2), at(0.4)},
         eight_on_one_side},
        {"7 in a row only", {at(-0.3), at(0.4), at(0.2), at(0.5), at(0.3), at(0.6), at(0.2), at(0.4)}, 0},
    };
    for (const auto& c : cases) {
        std::vector<double> v = ref;
        v.insert(v.end(), c.tail.begin(), c.tail.end());
        const Chart chart = individuals(v, std::nullopt, std::nullopt);
        ASSERT_TRUE(chart.valid()) << c.what;
        EXPECT_NEAR(chart.centre, 10, 1e-9);
        EXPECT_NEAR(chart.sigma, sigma, 1e-9);
        EXPECT_EQ(chart.rules.back(), c.expected_last) << c.what << ": " << rule_text(chart.rules.back());
        for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(chart.rules[i], 0u) << c.what << " at " << i;
    }
    EXPECT_EQ(rule_text(beyond_3_sigma | eight_on_one_side), "beyond 3 sigma, 8 in a row on one side");
}

TEST(LineStatsTest, TheEwmaWarnsOfASlowDriftBeforeTheLimitIsCrossed)
{
    // Noise around 12 counts (limit 30) that grows by 0.1 count a board after board 100.
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(12, 1.5);
    std::vector<double> v;
    for (int i = 0; i < 400; ++i) v.push_back(noise(rng) + (i > 100 ? 0.1 * (i - 100) : 0.0));
    const Chart chart = individuals(v, std::nullopt, 30.0);
    ASSERT_GE(chart.drift_at, 100);
    ASSERT_GT(chart.out_of_spec_at, 0);
    EXPECT_LT(chart.drift_at + 50, chart.out_of_spec_at) << chart.drift_at << " " << chart.out_of_spec_at;

    // No limit to reach, or a drift away from the only limit: no warning.
    EXPECT_EQ(individuals(v, std::nullopt, std::nullopt).drift_at, -1);
    std::vector<double> falling;
    for (const double x : v) falling.push_back(24 - x);
    EXPECT_EQ(individuals(falling, std::nullopt, 30.0).drift_at, -1);
    EXPECT_GE(individuals(falling, 0.0, std::nullopt).drift_at, 100);

    // A steady process raises no drift over a shift of boards (its false alarms come about once in
    // some 500 points).
    std::vector<double> steady;
    for (int i = 0; i < 150; ++i) steady.push_back(noise(rng));
    EXPECT_EQ(individuals(steady, std::nullopt, 30.0).drift_at, -1);
}
