// The plan of a settings experiment: what it refuses and why, its grid, its settle default and
// the values it asks of the chip.
#include <gtest/gtest.h>

#include "senvik/core/explore/explorePlan.h"
#include "senvik/core/protocol/configTable.h"

using namespace Explore;

TEST(ExplorePlan, BadPlansAreRefusedWithTheirProblem)
{
    // After the first row, each plan has a single fault, so the expected fragment ties the refusal
    // to one check. Fragments are matched anywhere in the message, which leaves room for the
    // surrounding words to change.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[1]", "not a JSON object"},
        {R"({"channels": [1]})", "vary"},
        {R"({"channels": [15], "vary": [{"key": "refh", "values": [1]}]})", "channels: 15"},
        {R"({"channels": [1], "vary": [{"key": "threshold_ratio", "values": [0.02]}]})", "cannot be varied"},
        {R"({"channels": [1], "vary": [{"key": "refh", "values": [4]}]})", "vary[0]: refh 4 is outside 0..3 (2.4v .. 2.7v)"},
        {R"({"channels": [1], "vary": [{"key": "refh", "values": [1]}, {"key": "refh", "from": 0, "to": 1}]})", "varied twice"},
        {R"({"channels": [1], "vary": [{"key": "meas_times", "from": 100, "to": 50}]})", "holds no value"},
        {R"({"channels": [1], "vary": [{"key": "refh", "values": [1]}], "settle_s": 1, "settle_samples": 4})", "give one"},
        {R"({"channels": [1], "vary": [{"key": "refh", "values": [1]}], "touches": "hand"})", "touches"},
        {R"({"channels": [1], "vary": [{"key": "refh", "values": [1]}], "goal": {"kind": "fast"}})", "goal"},
        {R"({"channels": [1], "vary": [{"key": "refh", "values": [1]}], "noise": 5})", "unknown key \"noise\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_plan(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(ExplorePlan, GridSettleAndWantedValues)
{
    std::string error;
    const auto plan = parse_plan(R"({"channels": [3, 1, 3], "vary": [
        {"key": "meas_times", "from": 250, "to": 1000, "step": 250}, {"key": "slope", "values": [5, 7]},
        {"key": "mode", "values": [0, 4]}], "goal": {"kind": "shortest_scan", "min_snr": 8}})",
                                 error);
    ASSERT_TRUE(plan) << error;
    // Channels come out sorted and without duplicates, from 3, 1, 3 to 1, 3.
    EXPECT_EQ(plan->channels, (std::vector<int>{1, 3}));
    // Four measure counts (250, 500, 750, 1000, the end included) times two slopes times two modes
    // make 16 points.
    EXPECT_EQ(plan->point_count(), 16u);
    EXPECT_EQ(plan->point(0), (std::vector<double>{250, 5, 0}));
    // The last varied key changes fastest: point 1 differs from point 0 only in mode, and point 2
    // moves to slope 7 with mode back at 0. Saved results refer to points by index, so this order
    // must hold.
    EXPECT_EQ(plan->point(1), (std::vector<double>{250, 5, 4}));
    EXPECT_EQ(plan->point(15), (std::vector<double>{1000, 7, 4}));
    EXPECT_EQ(plan->goal.kind, GoalKind::shortest_scan);
    EXPECT_EQ(plan->goal.min_snr, 8);
    EXPECT_EQ(plan->point_text(plan->point(2)), "Measure Times 250, Charge Slope 7, Filter Mode IIR_4");

    // Four time constants of the smoothing: IIR_64 with the filter on, the chip's IIR_4 with it off.
    EXPECT_EQ(plan->default_settle_samples(plan->point(1), 1.0, std::nullopt), 256);
    // Four times 4 samples give 16 here, against four times 64, or 256, above.
    EXPECT_EQ(plan->default_settle_samples(plan->point(1), 0.0, std::nullopt), 16);

    // The slope goes to every chosen channel, nothing else is asked.
    const auto wanted = plan->wanted(plan->point(3));
    int set = 0;
    for (const auto& v : wanted) set += v.has_value();
    // Point 3 is 250, 7, 4: one slot for meas_times, one for mode and one slope slot for each of
    // channels 1 and 3. Slots left empty are values the plan doesn't ask for, which is why channel
    // 2's slope has none.
    EXPECT_EQ(set, 4);
    EXPECT_EQ(wanted[static_cast<std::size_t>(ConfigTable::slot_index("slope", 3))], 7);
    EXPECT_FALSE(wanted[static_cast<std::size_t>(ConfigTable::slot_index("slope", 2))]);
    EXPECT_EQ(wanted[static_cast<std::size_t>(ConfigTable::slot_index("mode", -1))], 4);

    // The plan as written reads back the same.
    const auto again = parse_plan(plan_json(*plan), error);
    ASSERT_TRUE(again) << error;
    // The comparison is between two written forms, so a field that the writer left out would not
    // show up here.
    EXPECT_EQ(plan_json(*again), plan_json(*plan));
}

TEST(ExplorePlan, ValuesAsAPersonTypesThem)
{
    // The key's index tells parse_values which limits apply, so the same text can be valid for one
    // key and refused for another.
    const int meas = ConfigTable::index_of("meas_times");
    const int refh = ConfigTable::index_of("refh");
    const struct {
        const char* text;
        int key;
        std::vector<double> values;
        const char* error;
    } cases[] = {
        {"250, 500,1000", meas, {250, 500, 1000}, ""},
        {"0..3", refh, {0, 1, 2, 3}, ""},
        {"100..400 step 150", meas, {100, 250, 400}, ""},
        {"1, 1, 2", refh, {1, 2}, ""},
        {"0..4", refh, {}, "High Volt 4 is outside 0..3"},
        {"250, x", meas, {}, "\" x\" is not a number"},
        {"5..1", meas, {}, "FROM..TO"},
        {"", meas, {}, "give 1 to 1000 values"},
    };
    // A range includes its end and counts by 1 unless a step is given: 100..400 step 150 yields
    // 100, 250, 400. Repeated values are dropped, so 1, 1, 2 gives two.
    for (const auto& c : cases) {
        std::string error;
        // A refused text yields no values at all: "250, x" returns an empty list, not the 250 that
        // was readable.
        EXPECT_EQ(parse_values(c.text, c.key, error), c.values) << c.text;
        // An empty expected fragment is found at position 0 of any string, so rows that succeed
        // are judged by their values alone.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}
