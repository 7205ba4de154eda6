/*
 * Feeds short series of smooth and baseline readings to the touch judgement and checks at which
 * sample it reports a touch or a release. Each table row becomes one parameterized test, which
 * steps a fresh judgement through its samples in order, because the outcome depends on the run so
 * far. Separate tests cover the static helpers: the difference ratio and the conversion of chip
 * setting indices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "senvik/core/tuning/touchJudgement.h"

namespace {

using Change = TouchJudgement::Change;

struct Sample {
    double smooth, base;
};

struct JudgementCase {
    const char* name;
    // Brace order in the rows is ratio, debounce in samples, release share. {0.02, 1, 0.5} at
    // baseline 1000 touches from 1020 up and releases below 1010, since 0.02 * 0.5 = 0.01.
    JudgementSettings settings;
    std::vector<Sample> samples;
    // Indices count from 0 and name the sample that completes the debounce run, not the one that
    // starts it: with debounce 8, a run over samples 8 to 15 is listed as 15.
    std::vector<std::pair<int, Change>> changes;  // sample index, change
};

// Baseline 1000: a smooth value of 1000 + x has the difference ratio x / 1000.
std::vector<Sample> at_base_1000(std::initializer_list<double> smooth)
{
    std::vector<Sample> out;
    for (double s : smooth) out.push_back({s, 1000});
    return out;
}

const JudgementCase kCases[] = {
    {"ThresholdExactlyReachedTouches", {0.02, 1, 0.5}, at_base_1000({1019, 1019.99, 1020, 1020}), {{2, Change::touch}}},
    {"DebounceOneTouchesAndReleasesOnOneSample", {0.02, 1, 0.5}, at_base_1000({1000, 1030, 1009, 1030}),
     {{1, Change::touch}, {2, Change::release}, {3, Change::touch}}},
    {"DebounceEightNeedsEightInARow", {0.02, 8, 0.5},
     at_base_1000({1030, 1030, 1030, 1030, 1030, 1030, 1030, 1000, 1030, 1030, 1030, 1030, 1030, 1030, 1030, 1030}),
     {{15, Change::touch}}},
    {"ABrokenRunStartsAgain", {0.02, 3, 0.5}, at_base_1000({1030, 1030, 1010, 1030, 1030, 1030}), {{5, Change::touch}}},
    {"ReleaseInsideTheHysteresisBandStaysTouched", {0.02, 1, 0.5},
     at_base_1000({1030, 1015, 1011, 1010, 1010.5, 1009.9}), {{0, Change::touch}, {5, Change::release}}},
    {"ReleaseWithShareOneAtTheThreshold", {0.02, 2, 1.0}, at_base_1000({1030, 1030, 1019, 1020, 1019, 1019}),
     {{1, Change::touch}, {5, Change::release}}},
    {"TouchedFromTheFirstSample", {0.02, 2, 0.5}, at_base_1000({1050, 1050, 1050}), {{1, Change::touch}}},
    {"FallingCountTouchesNothing", {0.02, 1, 0.5}, at_base_1000({980, 900, 1000}), {}},
    // A sample that cannot be judged neither breaks a run nor ends one.
    {"BaselineZeroOrMissingIsNoJudgement", {0.02, 2, 0.5},
     {{1030, 1000}, {5, 0}, {1030, NAN}, {1030, -3}, {NAN, 1000}, {1030, 1000}, {0, 0}, {1000, 1000}, {1000, 1000}},
     {{5, Change::touch}, {8, Change::release}}},
};

class JudgementTable : public ::testing::TestWithParam<JudgementCase> {};

TEST_P(JudgementTable, ChangesAtTheExpectedSamples)
{
    const JudgementCase& c = GetParam();
    TouchJudgement j(c.settings);
    std::vector<std::pair<int, Change>> got;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const Change ch = j.step(c.samples[i].smooth, c.samples[i].base);
        // Only changes are collected, so the comparison below also fails on an extra or repeated
        // change, not just on a missing or late one.
        if (ch != Change::none) got.emplace_back(static_cast<int>(i), ch);
    }
    EXPECT_EQ(got, c.changes);
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Model, JudgementTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JudgementCase>& param) { return std::string(param.param.name); });

TEST(JudgementModel, DifferenceRatioIsNaNWithoutAUsableBaseline)
{
    EXPECT_DOUBLE_EQ(TouchJudgement::difference_ratio(1020, 1000), 0.02);
    for (double base : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_TRUE(std::isnan(TouchJudgement::difference_ratio(1020, base)));
    EXPECT_TRUE(std::isnan(TouchJudgement::difference_ratio(INFINITY, 1000)));
}

TEST(JudgementModel, ChipSettingIndicesAndDefaults)
{
    const double shares[] = {0.5, 0.375, 0.25, 1.0};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(JudgementSettings::share_of_noise_index(i), shares[i]);
    // An index past the four known ones gives the full share, the same as index 3.
    EXPECT_DOUBLE_EQ(JudgementSettings::share_of_noise_index(9), 1.0);
    EXPECT_EQ(JudgementSettings::samples_of_debounce_index(0), 1);
    EXPECT_EQ(JudgementSettings::samples_of_debounce_index(7), 8);
    // The sample count is the index plus one, and a negative index still gives one sample.
    EXPECT_EQ(JudgementSettings::samples_of_debounce_index(-2), 1);
    const JudgementSettings d = JudgementSettings::chip_defaults();
    EXPECT_DOUBLE_EQ(d.ratio, 0.02);
    EXPECT_EQ(d.debounce, 2);
    EXPECT_DOUBLE_EQ(d.release_share, 0.5);
}

}  // namespace
