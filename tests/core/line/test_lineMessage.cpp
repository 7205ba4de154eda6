// Results read back from the line: a station's own JSON is taken whole; anything malformed or
// hostile is refused with a reason that names the field.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "senvik/core/line/lineMessage.h"
#include "support/lineResults.h"

using nlohmann::json;

namespace {

json good()
{
    std::mt19937 rng(1);
    return json::parse(testsupport::synthetic_result("line1-st3", "SN0001", 1797408000000LL, rng).json());
}

}  // namespace

TEST(LineMessageTest, AStationsOwnResultReadsBackAsItWasWritten)
{
    std::mt19937 rng(1);
    StationResult original = testsupport::synthetic_result("line1-st3", "SN0001", 1797408000000LL, rng);
    original.profile_hash = "abc123";
    original.measurements[5].value.reset();
    original.measurements[5].pass = false;
    original.measurements[5].note = "no touch measured";
    original.decide();
    std::string error;
    const auto back = LineMessage::parse(original.json(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->run_id, original.run_id);
    EXPECT_EQ(back->station, "line1-st3");
    EXPECT_EQ(back->serial, "SN0001");
    EXPECT_EQ(back->plan_name, "touch-14");
    EXPECT_EQ(back->profile_hash, "abc123");
    EXPECT_EQ(back->start, "2026-12-16T08:00:00.000Z");
    EXPECT_EQ(back->outcome, StationOutcome::fail);
    ASSERT_EQ(back->measurements.size(), 56u);
    EXPECT_FALSE(back->measurements[5].value);
    EXPECT_EQ(back->measurements[5].note, "no touch measured");
    EXPECT_EQ(back->measurements[0].value, original.measurements[0].value);
    EXPECT_EQ(back->measurements[0].low, 1000.0);
}

TEST(LineMessageTest, APlanWithoutTouchesIsTakenWithItsUncheckedLimitsSkipped)
{
    // As a station writes a run without touches: SNR and signal SKIPPED, the run PASS.
    std::mt19937 rng(2);
    StationResult original = testsupport::synthetic_result("line1-st7", "SN0012", 1797408000000LL, rng);
    for (auto& m : original.measurements) {
        m.pass = m.name == "baseline" || m.name == "noise_pp";
        if (m.pass) continue;
        m.value.reset();
        m.skipped = true;
        m.note = "no touches in this plan";
    }
    original.decide();
    ASSERT_EQ(original.outcome, StationOutcome::pass);
    std::string error;
    const auto back = LineMessage::parse(original.json(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->outcome, StationOutcome::pass);
    ASSERT_EQ(back->measurements.size(), 56u);
    for (std::size_t i = 0; i < back->measurements.size(); ++i) {
        EXPECT_EQ(back->measurements[i].skipped, original.measurements[i].skipped) << i;
        EXPECT_EQ(back->measurements[i].pass, original.measurements[i].pass) << i;
    }
    // An outcome that is none of the three is still refused.
    json j = json::parse(original.json());
    j["measurements"][2]["outcome"] = "MAYBE";
    EXPECT_FALSE(LineMessage::parse(j.dump(), error));
    EXPECT_EQ(error.rfind("measurements[2].outcome: must be PASS, FAIL or SKIPPED", 0), 0u) << error;
}

TEST(LineMessageTest, MalformedAndHostileMessagesAreRefusedWithTheField)
{
    const struct {
        const char* what;
        std::function<void(json&)> change;
        const char* error_starts;
    } cases[] = {
        {"run id with SQL", [](json& j) { j["run_id"] = "x'); DROP TABLE runs; --"; }, "run_id:"},
        {"serial with a quote", [](json& j) { j["serial"] = "SN'1"; }, "serial:"},
        {"station with a space", [](json& j) { j["station"] = "line 1"; }, "station:"},
        {"station as a number", [](json& j) { j["station"] = 3; }, "station: must be text"},
        {"no run id", [](json& j) { j.erase("run_id"); }, "run_id: missing"},
        {"plan not an object", [](json& j) { j["plan"] = "touch"; }, "plan:"},
        {"plan hash not hex", [](json& j) { j["plan"]["hash"] = "zz;"; }, "plan.hash:"},
        {"plan name with a control character", [](json& j) { j["plan"]["name"] = "a\x01"; }, "plan.name:"},
        {"start not a UTC time", [](json& j) { j["start"] = "yesterday"; }, "start:"},
        {"unknown outcome", [](json& j) { j["outcome"] = "MAYBE"; }, "outcome:"},
        {"measurements not a list", [](json& j) { j["measurements"] = json::object(); }, "measurements:"},
        {"channel as text", [](json& j) { j["measurements"][0]["channel"] = "1"; }, "measurements[0].channel"},
        {"channel 15", [](json& j) { j["measurements"][0]["channel"] = 15; }, "measurements[0].channel"},
        {"value as text", [](json& j) { j["measurements"][2]["value"] = "12"; }, "measurements[2].value"},
        {"no value", [](json& j) { j["measurements"][2].erase("value"); }, "measurements[2].value: missing"},
        {"limit as a list", [](json& j) { j["measurements"][1]["high"] = json::array({1}); }, "measurements[1].high"},
        {"measurement name with SQL", [](json& j) { j["measurements"][0]["name"] = "snr' OR '1'='1"; },
         "measurements[0].name"},
        {"one measurement twice", [](json& j) { j["measurements"].push_back(j["measurements"][0]); },
         "measurements[56]: channel 1 baseline given twice"},
        {"PASS over a failing measurement",
         [](json& j) {
             j["outcome"] = "PASS";
             for (auto& m : j["measurements"]) m["outcome"] = "PASS";
             j["measurements"][3]["outcome"] = "FAIL";
         },
         "outcome: PASS with a failing measurement"},
    };
    for (const auto& c : cases) {
        json j = good();
        c.change(j);
        std::string error;
        EXPECT_FALSE(LineMessage::parse(j.dump(), error)) << c.what;
        EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << c.what << ": " << error;
    }

    std::string error;
    EXPECT_FALSE(LineMessage::parse("hello", error));
    EXPECT_EQ(error, "not JSON");
    EXPECT_FALSE(LineMessage::parse("[1,2]", error));
    EXPECT_FALSE(LineMessage::parse(std::string(LineMessage::max_bytes + 1, ' '), error));
    EXPECT_NE(error.find("more than"), std::string::npos);
    // Deep nesting within the size limit is parsed without harm and refused as not a result.
    EXPECT_FALSE(LineMessage::parse(std::string(100000, '[') + std::string(100000, ']'), error));
}

TEST(LineMessageTest, TopicsAndStates)
{
    std::string station, kind;
    EXPECT_TRUE(LineMessage::split_topic("senvik/line1-st3/result", station, kind));
    EXPECT_EQ(station, "line1-st3");
    EXPECT_EQ(kind, "result");
    EXPECT_TRUE(LineMessage::split_topic("senvik/st2/state", station, kind));
    EXPECT_EQ(kind, "state");
    for (const char* bad : {"senvik/st2/live/3", "senvik/result", "other/st2/result", "senvik/a b/result"})
        EXPECT_FALSE(LineMessage::split_topic(bad, station, kind)) << bad;
    EXPECT_TRUE(LineMessage::is_state("testing"));
    EXPECT_FALSE(LineMessage::is_state("DROP TABLE"));
}
