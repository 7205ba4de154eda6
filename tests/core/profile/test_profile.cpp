// Configuration profiles without a chip: the file is refused at its first problem and keeps what a
// chip may report, compare tells unknown from equal, the C header compiles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "common/tempDir.h"
#include "senvik/core/profile/profile.h"
#include "support/bootedChip.h"

using testsupport::booted_chip;

namespace {

void set(Profile::Data& data, const std::string& key, int channel, double value)
{
    const int i = ConfigTable::slot_index(key, channel);
    ASSERT_GE(i, 0) << key;
    data.values[static_cast<std::size_t>(i)] = value;
}

const std::vector<ConfigTable::Slot>& slots() { return ConfigTable::settable_slots(); }

}  // namespace

TEST(ProfileFileTest, SavedMirrorReadsBackWithItsGapsListed)
{
    const ConfigMirror mirror = booted_chip({{"threshold_ratio:3", 0.029}}, {"refl", "slope:5"});
    Profile::Data saved = Profile::from_mirror(mirror, Profile::provenance_now("/dev/ttyUSB0", "booting"));
    const std::string text = Profile::to_json(saved);
    EXPECT_NE(text.find("\"unreported\": [\n      \"refl\",\n      \"slope[5]\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"refl\":"), std::string::npos) << "an unreported key is no guess";

    const Profile::LoadResult loaded = Profile::parse(text);
    ASSERT_TRUE(loaded.data) << loaded.error;
    EXPECT_TRUE(loaded.data->same_values(saved));
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(ConfigTable::slot_index("threshold_ratio", 3))], 0.029);
    EXPECT_EQ(loaded.data->provenance.source, "/dev/ttyUSB0");
    EXPECT_EQ(loaded.data->provenance.banner, "booting");
}

// A chip can run values that the window's controls cannot hold (a firmware with other limits):
// the file keeps them as reported, and reads back.
TEST(ProfileFileTest, ValuesNoControlHoldsAreKeptAsReported)
{
    const ConfigMirror mirror = booted_chip({{"sleep_cycle", 1000}, {"opt:2", 2}, {"refh", 7}});
    const Profile::Data saved = Profile::from_mirror(mirror);
    const Profile::LoadResult loaded = Profile::parse(Profile::to_json(saved));
    ASSERT_TRUE(loaded.data) << loaded.error;
    EXPECT_TRUE(loaded.data->same_values(saved));
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(ConfigTable::slot_index("sleep_cycle", -1))], 1000);
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(ConfigTable::slot_index("opt", 2))], 2);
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
        {"beyond what a chip reports", "{\"format\": 1,\n\"global\": {\n\"refh\": 5000000000}}",
         "line 3, key global.refh: 5000000000 is outside -2147483648..4294967295"},
        {"fraction for a whole number", "{\"format\": 1, \"global\": {\"mode\": 2.5}}",
         "key global.mode: expected a whole number, found 2.5"},
        {"bool", "{\"format\": 1, \"global\": {\"enable_filter\": true}}", "expected a whole number, found true"},
        {"channel 0", "{\"format\": 1, \"channels\": {\"0\": {}}}", "key channels.0: not a touch channel"},
        {"channel 15", "{\"format\": 1, \"channels\": {\"15\": {}}}", "key channels.15: not a touch channel"},
        {"channel 03", "{\"format\": 1, \"channels\": {\"03\": {}}}", "key channels.03: not a touch channel"},
        {"ratio too large", "{\"format\": 1,\n\"channels\": {\n\"3\": {\"slope\": 7,\n\"threshold_ratio\": 1500}}}",
         "line 4, key channels.3.threshold_ratio: 1500 is outside 0..1000"},
        {"ratio negative", "{\"format\": 1, \"channels\": {\"3\": {\"threshold_ratio\": -0.1}}}", "-0.1 is outside 0..1000"},
        {"ratio as text", "{\"format\": 1, \"channels\": {\"3\": {\"threshold_ratio\": \"0.02\"}}}",
         "expected a number, found \"0.02\""},
        {"global key in a channel", "{\"format\": 1, \"channels\": {\"2\": {\"refh\": 1}}}",
         "key channels.2.refh: unknown key"},
        {"first problem wins", "{\"format\": 1,\n\"global\": {\"refh\": 9.5},\n\"channels\": {\"2\": {\"x\": 1}}}",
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
    // The chip takes 20 thousandths for 0.0209.
    const ConfigMirror mirror = booted_chip({{"threshold_ratio:4", 0.0209}}, {"refh"});
    Profile::Data profile = Profile::from_mirror(booted_chip());
    set(profile, "refh", -1, 3);
    set(profile, "mode", -1, 5);
    profile.values[static_cast<std::size_t>(ConfigTable::slot_index("opt", 2))].reset();

    std::map<std::string, Profile::DiffState> states;
    for (const Profile::DiffRow& row : Profile::diff(profile, mirror)) states[ConfigTable::slot_name(row.slot)] = row.state;
    EXPECT_EQ(states["refh"], Profile::DiffState::unknown);
    EXPECT_EQ(states["mode"], Profile::DiffState::differs);
    EXPECT_EQ(states["opt[2]"], Profile::DiffState::not_in_profile);
    EXPECT_EQ(states["threshold_ratio[4]"], Profile::DiffState::equal);
    EXPECT_EQ(states["slope[1]"], Profile::DiffState::equal);
}

TEST(ProfileHeaderTest, CompilesAndHoldsTheProfilesValues)
{
    if (std::system("cc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
    TempWorkDir dir;
    const ConfigMirror mirror = booted_chip({{"threshold_ratio:3", 0.029}, {"threshold_ratio:14", 1.0}, {"interrupt_mask", 30}},
                                            {"cap_level"});
    const Profile::Data data = Profile::from_mirror(
        mirror, Profile::provenance_now("tricky */ source\nname"));
    std::string error;
    ASSERT_TRUE(Profile::write_file("profile.h", Profile::c_header(data), error)) << error;

    // A program that prints every #define the profile should have, then compare with the values.
    std::string program = "#include <stdio.h>\n#include \"profile.h\"\n#include \"profile.h\"\nint main(void) {\n";
    std::map<std::string, long long> expected;
    for (std::size_t i = 0; i < slots().size(); ++i) {
        if (!data.values[i]) continue;
        const ConfigTable::Slot& slot = slots()[i];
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
    EXPECT_EQ(expected.size(), slots().size() - 1);
}
