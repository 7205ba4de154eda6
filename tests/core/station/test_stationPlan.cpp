// Station plans: a full plan is read with its limits merged, and every refused plan names the key
// at fault, so that an operator can fix the file without guessing.
#include <gtest/gtest.h>

#include "senvik/core/station/stationPlan.h"

namespace {
// Plan texts go to StationPlan::parse, and the checks look at what it hands back: the plan or
// nothing, the error text and, where asked for, the place of the fault. Many texts are a small
// valid base with further keys put in before the closing brace, while texts about the base's own
// keys or broken JSON are written out whole. Accepted plans are checked for their limits per
// channel, refused ones by how the message starts.
const char* const kPlanBase = R"("name": "p", "station": "st1", "channels": [2, 1])";
// The extra text must be empty or start with a comma, because it lands right behind the last value
// of the base. An empty one gives the smallest plan used here: a name, a station and channels.
std::string plan(const std::string& extra) { return std::string("{") + kPlanBase + extra + "}"; }
}  // namespace

TEST(StationPlanTest, AFullPlanIsReadAndChannelLimitsOverrideTheCommonOnesKeyByKey)
{
    std::string error;
    const auto p = StationPlan::parse(plan(R"(, "restart": true, "threshold_ratio": {"CH2": 0.025},
        "noise_samples": 200, "samples_per_second": 50, "touches": "operator", "touch_timeout_s": 4.5, "live": true,
        "limits": {"all": {"baseline_min": 100, "baseline_max": 900, "noise_pp_max": 30, "signal_min": 50},
                   "CH2": {"noise_pp_max": 40, "snr_min": null}})"),
                                      error);
    ASSERT_TRUE(p) << error;
    // The base lists the channels as 2, 1, so the parser has put them in ascending order.
    EXPECT_EQ(p->channels, (std::vector<int>{1, 2}));
    EXPECT_TRUE(p->restart);
    // Both threshold_ratio and limits are indexed by channel number, not by place in the channel
    // list. Entry 1 is empty because the plan gives a ratio to CH2 alone.
    EXPECT_FALSE(p->threshold_ratio[1]);
    EXPECT_DOUBLE_EQ(*p->threshold_ratio[2], 0.025);
    EXPECT_EQ(p->touches, StationPlan::Touches::operator_);
    EXPECT_EQ(p->noise_samples, 200);
    EXPECT_EQ(p->samples_per_second, 50);
    EXPECT_EQ(*p->limits[1].noise_pp_max, 30);
    EXPECT_EQ(*p->limits[1].snr_min, 5.0);  // the default stays where nothing overrides it
    EXPECT_EQ(*p->limits[2].noise_pp_max, 40);
    EXPECT_FALSE(p->limits[2].snr_min);     // null switches a limit off
    // CH2 sets neither baseline_max nor signal_min, so 900 and 50 come through from "all". A merge
    // that replaced the whole block, not single keys, would lose them.
    EXPECT_EQ(*p->limits[2].baseline_max, 900);
    EXPECT_EQ(*p->limits[2].signal_min, 50);
    // The value of the hash is left open: its length is checked here, and further down that two
    // differing plans get differing hashes.
    EXPECT_EQ(p->hash.size(), 64u);

    const auto defaults = StationPlan::parse(plan(""), error);
    ASSERT_TRUE(defaults) << error;
    // The default SNR limit stands even though this plan asks for no touches. The same key written
    // out in a plan without touches is refused, as the table in the next test shows.
    EXPECT_EQ(*defaults->limits[1].snr_min, 5.0);
    EXPECT_FALSE(defaults->limits[1].signal_min);
    EXPECT_FALSE(defaults->limits[1].noise_pp_max);
    EXPECT_NE(defaults->hash, p->hash);
}

TEST(StationPlanTest, RefusedPlansNameTheKey)
{
    // Each message begins with the path of the key at fault. An index in it is the place in the
    // list, counted from 0: channels [1, 15] is refused at channels[1], the second entry, and a
    // repeated channel is blamed on its second mention.
    const struct {
        std::string text;
        std::string message_start;
    } cases[] = {
        {"[1, 2]", "plan: must be a JSON object"},
        {R"({"station": "st1", "channels": [1]})", "name: missing"},
        {R"({"name": "p", "channels": [1]})", "station: missing"},
        {R"({"name": "p", "station": "st 1", "channels": [1]})", "station: must be"},
        {R"({"name": "p", "station": "a/b", "channels": [1]})", "station: must be"},
        {R"({"name": "p", "station": "st1"})", "channels: missing"},
        {R"({"name": "p", "station": "st1", "channels": []})", "channels: must be a non-empty list"},
        {R"({"name": "p", "station": "st1", "channels": [1, 15]})", "channels[1]: must be from 1 to 14"},
        {R"({"name": "p", "station": "st1", "channels": [1, 1]})", "channels[1]: channel 1 is listed twice"},
        {R"({"name": "p", "station": "st1", "channels": ["CH1"]})", "channels[0]: must be a whole number"},
        {plan(R"(, "chanels": [3])"), "chanels: unknown key"},
        {plan(R"(, "restart": "yes")"), "restart: must be true or false"},
        {plan(R"(, "profile": "tuned.json")"), "profile: profiles are not supported by this build"},
        {plan(R"(, "threshold_ratio": {"CH3": 0.02})"), "threshold_ratio.CH3: channel is not in channels"},
        {plan(R"(, "threshold_ratio": {"ch1": 0.02})"), "threshold_ratio.ch1: not a channel name"},
        {plan(R"(, "threshold_ratio": {"CH1": 1.5})"), "threshold_ratio.CH1: must be from 0.001 to 1.0"},
        {plan(R"(, "noise_samples": 2.5)"), "noise_samples: must be a whole number"},
        {plan(R"(, "noise_samples": 5)"), "noise_samples: must be from 10 to 100000"},
        {plan(R"(, "samples_per_second": 0)"), "samples_per_second: must be from 1 to 1000"},
        {plan(R"(, "touches": "finger")"), "touches: must be \"none\", \"fixture\" or \"operator\""},
        {plan(R"(, "touch_timeout_s": 0)"), "touch_timeout_s: must be above 0"},
        {plan(R"(, "limits": {"all": {"snr_min": "5"}})"), "limits.all.snr_min: must be a number"},
        {plan(R"(, "limits": {"all": {"snr": 5}})"), "limits.all.snr: unknown limit"},
        {plan(R"(, "limits": {"all": {"noise_pp_max": -1}})"), "limits.all.noise_pp_max: must not be negative"},
        {plan(R"(, "limits": {"CH2": {"baseline_min": 900, "baseline_max": 100}})"), "limits.CH2.baseline_min: is above"},
        {plan(R"(, "limits": {"CH9": {"snr_min": 3}})"), "limits.CH9: channel is not in channels"},
        {plan(R"(, "limits": {"every": {}})"), "limits.every: not \"all\" nor a channel name"},
        // A limit that needs touches, set in a plan without them, would pass boards unchecked.
        {plan(R"(, "limits": {"all": {"snr_min": 4}})"), "limits.all.snr_min: needs touches"},
        {plan(R"(, "touches": "none", "limits": {"CH2": {"signal_min": 80}})"), "limits.CH2.signal_min: needs touches"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(StationPlan::parse(c.text, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test. The rest of the message may be reworded without breaking the case.
        EXPECT_EQ(error.rfind(c.message_start, 0), 0u) << c.text << "\n  gave: " << error;
    }
    std::string error;
    // The last argument lets a plan name a profile. The same text is refused in the table above,
    // where the argument is left at its default.
    const auto with_profile = StationPlan::parse(plan(R"(, "profile": "tuned.json")"), error, true);
    ASSERT_TRUE(with_profile) << error;
    EXPECT_EQ(with_profile->profile, "tuned.json");
}

// A plan that is not JSON, or holds a key at fault, is placed by line (and column) in plain words.
TEST(StationPlanTest, ABrokenPlanIsPlacedByLineInPlainWords)
{
    const struct {
        std::string text;
        std::string where;
        std::string message_start;
    } cases[] = {
        {"{\n  \"name\": \"p\",\n  \"station\": \"st1\"\n  \"channels\": [1]\n}", "line 4, column 3",
         "not valid JSON: "},
        {"{\n  \"name\": \"p\",\n  \"station\": ", "line 3, column 14", "the file ends early (truncated?)"},
        {"{\"name\": \"p\", \"station\": \"st1\",\n \"channels\": [1],\n \"limits\": {\"CH1\": {\"snr_min\": \"5\"}}}",
         "line 3", "limits.CH1.snr_min: must be a number"},
        {"{\"name\": \"p\", \"station\": \"st1\",\n \"channels\": [1,\n 1]}", "line 3", "channels[1]: channel 1 is listed twice"},
        {R"({"station": "st1", "channels": [1]})", "", "name: missing"},
    };
    for (const auto& c : cases) {
        std::string error, where;
        EXPECT_FALSE(StationPlan::parse(c.text, error, false, &where)) << c.text;
        // Compared whole, so a column that appears or goes missing also fails the case.
        EXPECT_EQ(where, c.where) << c.text;
        EXPECT_EQ(error.rfind(c.message_start, 0), 0u) << c.text << "\n  gave: " << error;
        // The JSON library puts this tag in its exception texts. Finding it would mean that a raw
        // library message had reached the operator.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    }
    // Touches switched off with the limits that need them switched off too is a plan.
    std::string error;
    const auto p = StationPlan::parse(plan(R"(, "touches": "none", "limits": {"all": {"snr_min": null}})"), error);
    ASSERT_TRUE(p) << error;
    EXPECT_FALSE(p->limits[1].snr_min);
}
