// Configuration profiles without a chip: the file is refused at its first problem, compare tells
// unknown from equal, apply plans the fewest commands and reads them back, the C header compiles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/tempDir.h"
#include "senvik/core/profile/profile.h"

namespace {

// A mirror as a chip at its usual boot values reports it.
ConfigMap booted_chip()
{
    ConfigMap mirror = TpConfig::start_values();
    const std::map<std::string, long long> globals{
        {"sleep_cycle", 15}, {"meas_times", 500}, {"refh", 3},        {"refl", 0},         {"atten", 2},
        {"pad_conn", 1},     {"enable_denoise", 0}, {"grade", 0},     {"cap_level", 0},    {"enable_filter", 0},
        {"mode", 2},         {"debounce_cnt", 1}, {"noise_thr", 0},   {"jitter_step", 4},  {"smh_lvl", 1},
        {"enable_interrupt", 0}, {"interrupt_mask", 0}};
    for (const auto& [key, value] : globals) mirror.find(key)->values[0] = value;
    for (int ch = 0; ch < TpConfig::channel_slots; ++ch) {
        mirror.find("slope")->values[static_cast<std::size_t>(ch)] = 7LL;
        mirror.find("opt")->values[static_cast<std::size_t>(ch)] = 0LL;
        mirror.find("threshold_ratio")->values[static_cast<std::size_t>(ch)] = 0.02;
    }
    return mirror;
}

void set(Profile::Data& data, const std::string& key, int channel, double value)
{
    const int i = Profile::slot_index(key, channel);
    ASSERT_GE(i, 0) << key;
    data.values[static_cast<std::size_t>(i)] = value;
}

Fields cf_record(int channel, const std::string& key, const std::string& type, const std::string& value)
{
    return {"cf", "10", std::to_string(channel), key, type, value};
}

}  // namespace

TEST(ProfileFileTest, SavedMirrorReadsBackWithItsGapsListed)
{
    ConfigMap mirror = booted_chip();
    mirror.find("threshold_ratio")->values[3] = 0.029;
    mirror.find("refl")->values[0] = -1LL;    // never reported
    mirror.find("slope")->values[5] = -1LL;
    Profile::Data saved = Profile::from_mirror(mirror, Profile::provenance_now("/dev/ttyUSB0", "booting"));
    const std::string text = Profile::to_json(saved);
    EXPECT_NE(text.find("\"unreported\": [\n      \"refl\",\n      \"slope[5]\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"refl\":"), std::string::npos) << "an unreported key is no guess";

    const Profile::LoadResult loaded = Profile::parse(text);
    ASSERT_TRUE(loaded.data) << loaded.error;
    EXPECT_TRUE(loaded.data->same_values(saved));
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(Profile::slot_index("threshold_ratio", 3))], 0.029);
    EXPECT_EQ(loaded.data->provenance.source, "/dev/ttyUSB0");
    EXPECT_EQ(loaded.data->provenance.banner, "booting");
}

TEST(ProfileFileTest, RefusedFilesNameTheFirstProblemWithLineAndKey)
{
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "line 1: the file ends early"},
        {"not JSON", "{\"format\": 1,\n  oops }", "line 2: not valid JSON"},
        {"truncated", "{\"format\": 1,\n \"global\": {\"refh\": 3,\n", "line 3: the file ends early"},
        {"not an object", "[1, 2]", "line 1: the file is not a JSON object"},
        {"no format", "{\"global\": {}}", "no \"format\" field"},
        {"newer format", "{\"format\": 2, \"future\": {}}", "line 1, key format: format 2 is newer"},
        {"format as text", "{\"format\": \"1\"}", "key format: expected a whole number"},
        {"unknown top key", "{\"format\": 1,\n\"globals\": {}}", "line 2, key globals: unknown key"},
        {"unknown global", "{\"format\": 1,\n\"global\": {\n\"refh\": 3,\n\"reff\": 1}}",
         "line 4, key global.reff: unknown key"},
        {"per-channel key as global", "{\"format\": 1, \"global\": {\"slope\": 3}}", "key global.slope: unknown key"},
        {"out of range", "{\"format\": 1,\n\"global\": {\n\"refh\": 4}}", "line 3, key global.refh: 4 is outside 0..3"},
        {"negative", "{\"format\": 1, \"global\": {\"meas_times\": -1}}", "key global.meas_times: -1 is outside 0..5000"},
        {"fraction for a whole number", "{\"format\": 1, \"global\": {\"mode\": 2.5}}",
         "key global.mode: expected a whole number, found 2.5"},
        {"bool", "{\"format\": 1, \"global\": {\"enable_filter\": true}}", "expected a whole number, found true"},
        {"channel 0", "{\"format\": 1, \"channels\": {\"0\": {}}}", "key channels.0: not a touch channel"},
        {"channel 15", "{\"format\": 1, \"channels\": {\"15\": {}}}", "key channels.15: not a touch channel"},
        {"channel 03", "{\"format\": 1, \"channels\": {\"03\": {}}}", "key channels.03: not a touch channel"},
        {"ratio too large", "{\"format\": 1,\n\"channels\": {\n\"3\": {\"slope\": 7,\n\"threshold_ratio\": 1.5}}}",
         "line 4, key channels.3.threshold_ratio: 1.5 is outside 0.001..1.0"},
        {"ratio zero", "{\"format\": 1, \"channels\": {\"3\": {\"threshold_ratio\": 0}}}", "0 is outside 0.001..1.0"},
        {"ratio as text", "{\"format\": 1, \"channels\": {\"3\": {\"threshold_ratio\": \"0.02\"}}}",
         "expected a number, found \"0.02\""},
        {"slope 8", "{\"format\": 1, \"channels\": {\"2\": {\"slope\": 8}}}", "key channels.2.slope: 8 is outside 0..7"},
        {"global key in a channel", "{\"format\": 1, \"channels\": {\"2\": {\"refh\": 1}}}",
         "key channels.2.refh: unknown key"},
        {"first problem wins", "{\"format\": 1,\n\"global\": {\"refh\": 9},\n\"channels\": {\"2\": {\"x\": 1}}}",
         "line 2, key global.refh"},
        {"unknown provenance key", "{\"format\": 1, \"provenance\": {\"author\": \"me\"}}",
         "key provenance.author: unknown key"},
    };
    for (const Case& c : cases) {
        const Profile::LoadResult result = Profile::parse(c.text);
        EXPECT_FALSE(result.data) << c.what;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.what << ": " << result.error;
    }
}

TEST(ProfileFileTest, AMissingFileIsRefusedWithItsPath)
{
    const Profile::LoadResult result = Profile::load_file("/nonexistent/senvik-profile.json");
    EXPECT_FALSE(result.data);
    EXPECT_NE(result.error.find("/nonexistent/senvik-profile.json"), std::string::npos);
}

TEST(ProfileDiffTest, UnknownIsNotEqualAndRatiosCompareInThousandths)
{
    ConfigMap mirror = booted_chip();
    mirror.find("refh")->values[0] = -1LL;
    mirror.find("threshold_ratio")->values[4] = 0.0209;  // the chip takes 20 thousandths
    Profile::Data profile = Profile::from_mirror(booted_chip());
    set(profile, "refh", -1, 3);
    set(profile, "mode", -1, 5);
    profile.values[static_cast<std::size_t>(Profile::slot_index("opt", 2))].reset();

    std::map<std::string, Profile::DiffState> states;
    for (const Profile::DiffRow& row : Profile::diff(profile, mirror)) states[Profile::slot_name(row.slot)] = row.state;
    EXPECT_EQ(states["refh"], Profile::DiffState::unknown);
    EXPECT_EQ(states["mode"], Profile::DiffState::differs);
    EXPECT_EQ(states["opt[2]"], Profile::DiffState::not_in_profile);
    EXPECT_EQ(states["threshold_ratio[4]"], Profile::DiffState::equal);
    EXPECT_EQ(states["slope[1]"], Profile::DiffState::equal);
}

TEST(ProfilePlanTest, FewestCommandsMergedWithTheChipsValues)
{
    const ConfigMap chip = booted_chip();
    Profile::Data profile = Profile::from_mirror(chip);
    // Every channel's ratio and three global values, two of one command and one of another.
    for (int ch = 1; ch <= 14; ++ch) set(profile, "threshold_ratio", ch, 0.030 + ch / 1000.0);
    set(profile, "meas_times", -1, 800);
    set(profile, "atten", -1, 1);
    set(profile, "smh_lvl", -1, 3);
    // The profile leaves one argument of the judge command out: the chip's value fills it.
    profile.values[static_cast<std::size_t>(Profile::slot_index("noise_thr", -1))].reset();

    const Profile::Plan p = Profile::plan(profile, chip);
    ASSERT_EQ(p.commands.size(), 16U);
    EXPECT_TRUE(p.unsettable.empty());
    EXPECT_EQ(p.commands[0].text, "tpcfg -m 15 -m 800 -m 3 -m 0 -m 1 -m 1 -m 0 -m -1 -m -1");
    EXPECT_EQ(p.commands[0].expect.size(), 2U);
    EXPECT_EQ(p.commands[1].text, "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 3 -j 0 -j 0");
    EXPECT_EQ(p.commands[2].text, "tpcfg -t 1 -t 1 -t 31");
    EXPECT_EQ(p.commands[15].text, "tpcfg -t 14 -t 1 -t 44");

    EXPECT_TRUE(Profile::plan(Profile::from_mirror(chip), chip).commands.empty()) << "nothing differs";

    // A chip that reported nothing: every value is sent, in two global and 2 x 14 channel commands.
    const Profile::Plan full = Profile::full_plan(Profile::from_mirror(chip));
    EXPECT_EQ(full.commands.size(), 30U);
    EXPECT_EQ(full.commands[2].text, "tpcfg -e 1 -e 7 -e 0");
}

TEST(ProfilePlanTest, NoCommandFromAGuessAndNoGradeWhileDenoiseIsOff)
{
    Profile::Data profile;
    set(profile, "refh", -1, 1);  // the other eight measure arguments are neither in the file nor known
    set(profile, "slope", 3, 5);
    set(profile, "opt", 3, 1);
    const Profile::Plan p = Profile::full_plan(profile);
    ASSERT_EQ(p.commands.size(), 1U);
    EXPECT_EQ(p.commands[0].text, "tpcfg -e 3 -e 5 -e 1");
    ASSERT_EQ(p.unsettable.size(), 1U);
    EXPECT_EQ(Profile::slot_name(Profile::all_slots()[static_cast<std::size_t>(p.unsettable[0].slot)]), "refh");

    const ConfigMap chip = booted_chip();
    Profile::Data quiet = Profile::from_mirror(chip);
    set(quiet, "grade", -1, 2);  // denoise stays off: the chip keeps its grade
    EXPECT_TRUE(Profile::plan(quiet, chip).commands.empty());
    set(quiet, "enable_denoise", -1, 1);
    const Profile::Plan on = Profile::plan(quiet, chip);
    ASSERT_EQ(on.commands.size(), 1U);
    EXPECT_EQ(on.commands[0].text, "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 2 -m 0");
    EXPECT_EQ(on.commands[0].expect.size(), 2U);
}

class ReadBackTest : public ::testing::Test {
protected:
    // Channel 2's ratio and slope, and channel 5's ratio: three commands.
    Profile::Plan three_commands()
    {
        const ConfigMap chip = booted_chip();
        Profile::Data profile = Profile::from_mirror(chip);
        set(profile, "threshold_ratio", 2, 0.042);
        set(profile, "slope", 2, 3);
        set(profile, "threshold_ratio", 5, 0.05);
        return Profile::plan(profile, chip);
    }
    std::map<std::string, Profile::Outcome> outcomes(const Profile::ReadBack& rb)
    {
        std::map<std::string, Profile::Outcome> out;
        for (const auto& r : rb.results()) out[Profile::slot_name(Profile::all_slots()[static_cast<std::size_t>(r.slot)])] = r.outcome;
        return out;
    }
};

TEST_F(ReadBackTest, ConfirmedByTheEchoNotConfirmedAfterAQuietTimeout)
{
    Profile::ReadBack rb(three_commands(), 2.0);
    rb.take_record(cf_record(2, "slope", "uint", "3"), 0.0);  // before the start: not an answer
    EXPECT_EQ(rb.start(0.0), (std::vector<std::string>{"tpcfg -e 2 -e 3 -e 0", "tpcfg -t 2 -t 1 -t 42",
                                                       "tpcfg -t 5 -t 1 -t 50"}));
    EXPECT_TRUE(rb.start(0.1).empty()) << "sent once";
    rb.take_record(cf_record(2, "slope", "uint", "3"), 0.1);
    rb.take_record(cf_record(2, "opt", "uint", "0"), 0.1);  // not a value of the profile's changes
    rb.take_record(cf_record(2, "threshold_ratio", "float", "0.041"), 0.2);  // another value is no confirmation
    rb.take_record(cf_record(5, "threshold_ratio", "float", "0.050"), 1.5);
    rb.tick(3.0);
    EXPECT_FALSE(rb.finished()) << "the timeout counts from the last record";
    rb.tick(3.6);
    ASSERT_TRUE(rb.finished());
    EXPECT_FALSE(rb.all_confirmed());
    EXPECT_EQ(rb.commands_sent(), 3);
    const auto o = outcomes(rb);
    EXPECT_EQ(o.at("slope[2]"), Profile::Outcome::confirmed);
    EXPECT_EQ(o.at("threshold_ratio[2]"), Profile::Outcome::not_confirmed);
    EXPECT_EQ(o.at("threshold_ratio[5]"), Profile::Outcome::confirmed);
    for (const auto& r : rb.results()) {
        if (r.outcome == Profile::Outcome::not_confirmed) {
            EXPECT_DOUBLE_EQ(*r.seen, 0.041);
        }
    }

    Profile::ReadBack all(three_commands(), 2.0);
    all.start(0.0);
    all.take_record(cf_record(5, "threshold_ratio", "float", "0.05"), 0.3);
    all.take_record(cf_record(2, "threshold_ratio", "float", "0.042"), 0.4);
    all.take_record(cf_record(2, "slope", "hex", "0x3"), 0.5);
    EXPECT_TRUE(all.finished()) << "done at the last confirmation, without waiting for the timeout";
    EXPECT_TRUE(all.all_confirmed());
    EXPECT_DOUBLE_EQ(all.finished_at(), 0.5);
}

TEST_F(ReadBackTest, AChipErrorStopsTheApplyAndNamesTheFirstUnansweredCommand)
{
    Profile::ReadBack rb(three_commands());
    rb.take_line("E (5) console: stray before anything was sent\r\n");
    EXPECT_EQ(rb.start(0.0).size(), 3U);
    rb.take_record(cf_record(2, "slope", "uint", "3"), 0.1);
    rb.take_line("I (20) tpctrl: output stopped\r\n");
    EXPECT_FALSE(rb.finished());
    rb.take_line("E (21) tpcfg: invalid arguments\r\n");
    EXPECT_TRUE(rb.finished());
    EXPECT_EQ(rb.failed_command(), "tpcfg -t 2 -t 1 -t 42");
    EXPECT_EQ(rb.chip_error_text(), "E (21) tpcfg: invalid arguments");
    rb.take_record(cf_record(5, "threshold_ratio", "float", "0.050"), 0.2);  // the apply has stopped
    const auto o = outcomes(rb);
    EXPECT_EQ(o.at("slope[2]"), Profile::Outcome::confirmed);
    EXPECT_EQ(o.at("threshold_ratio[2]"), Profile::Outcome::chip_error);
    EXPECT_EQ(o.at("threshold_ratio[5]"), Profile::Outcome::stopped);
}

TEST(ProfileChipErrorTest, ErrorLinesAreTold)
{
    EXPECT_TRUE(Profile::chip_error("error: bad value\r\n"));
    EXPECT_TRUE(Profile::chip_error("ERROR: bad value"));
    EXPECT_TRUE(Profile::chip_error("E (123) tpcfg: invalid arguments"));
    EXPECT_FALSE(Profile::chip_error("I (123) tpcfg: fine"));
    EXPECT_FALSE(Profile::chip_error("E (12x) odd"));
    EXPECT_FALSE(Profile::chip_error("cf,1,-1,refh,int,3"));
}

TEST(ProfileHeaderTest, CompilesAndHoldsTheProfilesValues)
{
    if (std::system("cc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
    TempWorkDir dir;
    ConfigMap mirror = booted_chip();
    mirror.find("threshold_ratio")->values[3] = 0.029;
    mirror.find("threshold_ratio")->values[14] = 1.0;
    mirror.find("interrupt_mask")->values[0] = 30LL;
    mirror.find("cap_level")->values[0] = -1LL;
    const Profile::Data data = Profile::from_mirror(
        mirror, Profile::provenance_now("tricky */ source\nname"));
    std::string error;
    ASSERT_TRUE(Profile::write_file("profile.h", Profile::c_header(data), error)) << error;

    // A program that prints every #define the profile should have, then compare with the values.
    std::string program = "#include <stdio.h>\n#include \"profile.h\"\n#include \"profile.h\"\nint main(void) {\n";
    std::map<std::string, long long> expected;
    for (std::size_t i = 0; i < Profile::all_slots().size(); ++i) {
        if (!data.values[i]) continue;
        const Profile::Slot& slot = Profile::all_slots()[i];
        const std::string name = Profile::c_name(slot);
        expected[name] = Profile::c_value(slot, *data.values[i]);
        program += "  printf(\"" + name + " %lld\\n\", (long long)(" + name + "));\n";
    }
    program += "#ifdef SENVIK_TP_CAP_LEVEL\n  return 3;\n#endif\n  return 0;\n}\n";
    ASSERT_TRUE(Profile::write_file("main.c", program, error)) << error;
    ASSERT_EQ(std::system("cc -std=c99 -Wall -Werror -o check main.c 2> cc.log"), 0) << read_file("cc.log");
    ASSERT_EQ(std::system("./check > values.txt"), 0) << "an unreported key was defined";

    std::map<std::string, long long> seen;
    std::istringstream lines(read_file("values.txt"));
    std::string name;
    long long value = 0;
    while (lines >> name >> value) seen[name] = value;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.at("SENVIK_TP_CH3_THRESHOLD_RATIO"), 29);
    EXPECT_EQ(seen.at("SENVIK_TP_CH14_THRESHOLD_RATIO"), 1000);
    EXPECT_EQ(seen.at("SENVIK_TP_INTERRUPT_MASK"), 30);
    EXPECT_EQ(expected.size(), Profile::all_slots().size() - 1);
}
