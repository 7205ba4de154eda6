// The answer drawn from an experiment's points: Pareto front, best point per goal, heat map,
// the profile of a point, and the results file.
#include <gtest/gtest.h>

#include "senvik/core/explore/exploreResults.h"
#include "senvik/core/protocol/configTable.h"

using namespace Explore;

namespace {

// Two measure counts x two high volts; per point the worst SNR and scan time given.
Results fixture(const char* touches = "virtual", const char* goal = R"({"kind": "snr_within_scan"})")
{
    std::string error;
    auto plan = parse_plan(std::string(R"({"name": "fx", "channels": [1, 2], "touches": ")") + touches +
                               R"(", "vary": [{"key": "meas_times", "values": [200, 400]},
                               {"key": "refh", "values": [0, 3]}], "goal": )" + goal + "}",
                           error);
    EXPECT_TRUE(plan) << error;
    Results r(*plan);
    // point: (200,0) (200,3) (400,0) (400,3)
    const double snr[] = {6, 9, 12, 11};
    const double scan[] = {2, 2, 4, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        Point& p = r.points()[i];
        p.status = PointStatus::measured;
        p.scan_ms = scan[i];
        p.channels = {ChannelFigures{1, 1000, 10, 3, snr[i] * 10, snr[i], 0.01, scan[i]},
                      ChannelFigures{2, 1000, 20 - snr[i], 5, 200, snr[i] + 5, 0.2, scan[i]}};
    }
    return r;
}

}  // namespace

TEST(ExploreResults, ParetoFrontAndBestPointForEachGoal)
{
    Results r = fixture();
    // (200,3) beats (200,0) at the same scan; (400,0) beats (400,3).
    EXPECT_EQ(r.pareto_front(), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(r.best(), 2u);

    const struct {
        const char* goal;
        std::optional<std::size_t> best;
    } cases[] = {
        {R"({"kind": "snr_within_scan", "scan_budget_ms": 3})", 1},
        {R"({"kind": "snr_within_scan", "scan_budget_ms": 1})", std::nullopt},
        {R"({"kind": "shortest_scan", "min_snr": 8})", 1},
        {R"({"kind": "shortest_scan", "min_snr": 11.5})", 2},
        {R"({"kind": "shortest_scan", "min_snr": 20})", std::nullopt},
    };
    for (const auto& c : cases) {
        Results g = fixture("virtual", c.goal);
        EXPECT_EQ(g.best(), c.best) << c.goal;
        if (!c.best) {
            EXPECT_FALSE(g.no_best_reason().empty());
        }
    }
    // Scan times read from whole milliseconds: 1.96 and 2 ms are one scan time, so the point
    // measured a hair faster with less SNR is not on the front.
    Results jitter = fixture();
    jitter.points()[0].scan_ms = 1.96;
    EXPECT_EQ(jitter.pareto_front(), (std::vector<std::size_t>{1, 2}));
    Results shortest = fixture("virtual", R"({"kind": "shortest_scan", "min_snr": 5})");
    shortest.points()[0].scan_ms = 1.96;
    EXPECT_EQ(shortest.best(), 1u) << "of the same scan time, the higher SNR";
    // A channel without an SNR leaves its point out of the ranking.
    r.points()[2].channels[1].snr.reset();
    EXPECT_EQ(r.best(), 3u);
}

TEST(ExploreResults, UntouchedPointsAreRankedByTheirWorstNoise)
{
    Results r = fixture("none");
    // Worst noise: 14, 11, 10, 10 (channel 2's 20 - snr; channel 1's 10).
    EXPECT_EQ(r.best(), 2u);
    const auto map = r.heat_map(1, 0);  // x: refh, y: meas_times
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map[0].size(), 2u);
    EXPECT_EQ(map[0][0], -14);
    EXPECT_EQ(map[1][1], -10);
}

TEST(ExploreResults, FileRoundTripAndProfileOfAPoint)
{
    Results r = fixture();
    r.started_utc = "2026-12-18T10:00:00Z";
    r.have_before = true;
    r.before.values[static_cast<std::size_t>(ConfigTable::slot_index("meas_times", -1))] = 500;
    r.before.values[static_cast<std::size_t>(ConfigTable::slot_index("sleep_cycle", -1))] = 15;
    r.points()[3].status = PointStatus::skipped;
    r.points()[3].channels.clear();
    r.points()[3].problems = {"refh 2.7v: not confirmed (the chip reports 2.6v)"};
    std::string error;
    const auto back = Results::parse(r.to_json(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->to_json(), r.to_json());
    EXPECT_EQ(back->measured_count(), 3u);
    EXPECT_EQ(back->points()[3].problems, r.points()[3].problems);
    EXPECT_EQ(back->next_pending(), std::nullopt);
    EXPECT_NE(r.to_csv().find("4,400,3,skipped"), std::string::npos) << r.to_csv();

    const Profile::Data profile = r.profile(1, Profile::Provenance{"Senvik", "now", "pty", "", "", {}});
    EXPECT_EQ(profile.values[static_cast<std::size_t>(ConfigTable::slot_index("meas_times", -1))], 200);
    EXPECT_EQ(profile.values[static_cast<std::size_t>(ConfigTable::slot_index("refh", -1))], 3);
    EXPECT_EQ(profile.values[static_cast<std::size_t>(ConfigTable::slot_index("sleep_cycle", -1))], 15);
    EXPECT_NE(profile.provenance.experiment.find("\"fx\""), std::string::npos);
    EXPECT_NE(profile.provenance.experiment.find("point 2 of 4: Measure Times 200, High Volt 2.7v"), std::string::npos)
        << profile.provenance.experiment;
    const auto reread = Profile::parse(Profile::to_json(profile));
    ASSERT_TRUE(reread.data) << reread.error;
    EXPECT_EQ(reread.data->provenance.experiment, profile.provenance.experiment);

    for (const char* bad : {"{}", R"({"format": 2, "plan": {}, "points": []})", "not json"})
        EXPECT_FALSE(Results::parse(bad, error)) << bad;
}
