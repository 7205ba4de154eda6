// Configuration profiles without a chip: the file is refused at its first problem and keeps what a
// chip may report, compare tells unknown from equal, the C header compiles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/tempDir.h"
#include "senvik/core/profile/profile.h"
#include "support/bootedChip.h"

using testsupport::booted_chip;
using namespace std::string_literals;

namespace {

// Writes one value into a profile by key and channel; -1 stands for a chip-wide key. slot_index
// answers -1 when the pair names no slot, and that cast to std::size_t would index far past the
// end, so the assertion has to come before the write. A failed ASSERT leaves only this helper; the
// calling test runs on with the value unset.
void set(Profile::Data& data, const std::string& key, int channel, double value)
{
    const int i = ConfigTable::slot_index(key, channel);
    ASSERT_GE(i, 0) << key;
    data.values[static_cast<std::size_t>(i)] = value;
}

// Profile::Data::values runs parallel to this list: values[i] belongs to slots()[i]. The header
// test below relies on that pairing.
const std::vector<ConfigTable::Slot>& slots() { return ConfigTable::settable_slots(); }

}  // namespace

TEST(ProfileFileTest, SavedMirrorReadsBackWithItsGapsListed)
{
    // The first list overrides values, written "key:channel" for a per-channel key; the second
    // names what the chip leaves unreported, here one chip-wide key and one channel of slope.
    const ConfigMirror mirror = booted_chip({{"threshold_ratio:3", 0.029}}, {"refl", "slope:5"});
    // A chip's boot text need not be UTF-8; the stray byte is kept as U+FFFD.
    Profile::Data saved = Profile::from_mirror(mirror, Profile::provenance_now("/dev/ttyUSB0", "booting \xff"));
    const std::string text = Profile::to_json(saved);
    // The match covers the order and the six-space indent as well as the names, so a change to the
    // JSON layout fails here too.
    EXPECT_NE(text.find("\"unreported\": [\n      \"refl\",\n      \"slope[5]\""), std::string::npos) << text;
    // The colon matters: "refl" does occur in the unreported list, but followed by a comma, so
    // this search finds only a key with a value.
    EXPECT_EQ(text.find("\"refl\":"), std::string::npos) << "an unreported key is no guess";

    const Profile::LoadResult loaded = Profile::parse(text);
    ASSERT_TRUE(loaded.data) << loaded.error;
    EXPECT_TRUE(loaded.data->same_values(saved));
    // same_values would also pass if from_mirror had lost or rounded the ratio before saving,
    // since both sides come from it. The fixed 0.029 rules that out.
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(ConfigTable::slot_index("threshold_ratio", 3))], 0.029);
    EXPECT_EQ(loaded.data->provenance.source, "/dev/ttyUSB0");
    EXPECT_EQ(loaded.data->provenance.banner, "booting \xef\xbf\xbd");
}

// A chip can run values that the window's controls cannot hold (a firmware with other limits):
// the file keeps them as reported, and reads back.
TEST(ProfileFileTest, ValuesNoControlHoldsAreKeptAsReported)
{
    // Each value lies outside its control: sleep_cycle ends at 255, opt 2 is past its last item
    // and refh ends at 3. Parsing must therefore not apply the limits of the controls.
    const ConfigMirror mirror = booted_chip({{"sleep_cycle", 1000}, {"opt:2", 2}, {"refh", 7}});
    const Profile::Data saved = Profile::from_mirror(mirror);
    const Profile::LoadResult loaded = Profile::parse(Profile::to_json(saved));
    ASSERT_TRUE(loaded.data) << loaded.error;
    EXPECT_TRUE(loaded.data->same_values(saved));
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(ConfigTable::slot_index("sleep_cycle", -1))], 1000);
    EXPECT_DOUBLE_EQ(*loaded.data->values[static_cast<std::size_t>(ConfigTable::slot_index("opt", 2))], 2);
}

// Each text is parsed on its own and has to yield no data plus an error. The location in the
// message is a line counted from 1 and a key path joined with dots, such as
// channels.3.threshold_ratio.
TEST(ProfileFileTest, RefusedFilesNameTheFirstProblemWithLineAndKey)
{
    // The error is a fragment to be found in the message, not the whole of it, so a case can leave
    // out the location when that is not its point.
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
        // The parser alone would keep one of the two values silently.
        {"global key twice", "{\"format\": 1,\n\"global\": {\"refh\": 3,\n\"refh\": 4}}",
         "line 3, key global.refh: the key appears twice (also on line 2)"},
        {"channel key twice, spelt apart", "{\"format\": 1, \"channels\": {\"3\": {\"opt\": 1, \"o\\u0070t\": 0}}}",
         "key channels.3.opt: the key appears twice"},
        {"channel twice", "{\"format\": 1, \"channels\": {\"3\": {},\n\"3\": {}}}", "line 2, key channels.3: the key appears twice"},
        {"top key twice", "{\"format\": 1, \"format\": 1}", "key format: the key appears twice"},
        {"ratio finer than the chip holds", "{\"format\": 1, \"channels\": {\"3\": {\"threshold_ratio\": 0.0296}}}",
         "key channels.3.threshold_ratio: 0.0296 is finer than the chip holds (whole thousandths): 0.029 or 0.030?"},
        {"ratio below a thousandth", "{\"format\": 1, \"channels\": {\"3\": {\"threshold_ratio\": 0.0075}}}",
         "0.0075 is finer than the chip holds (whole thousandths): 0.007 or 0.008?"},
    };
    for (const Case& c : cases) {
        const Profile::LoadResult result = Profile::parse(c.text);
        EXPECT_FALSE(result.data) << c.what;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.what << ": " << result.error;
    }
}

// Files made to break the reader: refused with a plain message, and a quoted value is cut.
TEST(ProfileFileTest, HostileFilesAreRefusedInPlainWords)
{
    // Puts depth openings and as many closings after "global". The enclosing object counts as a
    // level itself, so 15 lists reach exactly 16 and fail for being no object, while a deeper text
    // fails for its depth.
    const auto nested = [](const std::string& open, const std::string& close, int depth) {
        std::string text = "{\"format\": 1, \"global\": ";
        for (int i = 0; i < depth; ++i) text += open;
        for (int i = 0; i < depth; ++i) text += close;
        return text + "}";
    };
    const std::string huge_text(200000, 'x');
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    // The repeated objects end in {"a":}, which is not valid JSON, yet the depth is reported
    // because the limit is met long before the innermost one. The long value counts 200002
    // characters: 200000 letters and the two quotes.
    const Case cases[] = {
        {"lists 100000 deep", nested("[", "]", 100000), "line 1, key global: nested deeper than 16 levels"},
        {"objects 100000 deep", nested("{\"a\":", "}", 100000), "nested deeper than 16 levels"},
        {"unclosed 100000 deep", nested("[", "", 100000).substr(0, 100030), "nested deeper than 16 levels"},
        {"just within the depth", nested("[", "]", 15), "key global: expected an object, found [[[[[[[[[[[[[[[]]]]]]]]]]]]]]]"},
        {"a long value", "{\"format\": 1, \"global\": {\"refh\": \"" + huge_text + "\"}}",
         "expected a whole number, found \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (200002 characters)"},
        {"a long key", "{\"format\": 1, \"global\": {\"" + huge_text + "\": 1}}", "xxx...: unknown key"},
    };
    for (const Case& c : cases) {
        const Profile::LoadResult result = Profile::parse(c.text);
        EXPECT_FALSE(result.data) << c.what;
        // The failure output is cut as well, so that a message quoting a huge value whole does not
        // flood the log.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.what << ": " << result.error.substr(0, 300);
        // Bounds the message however long the quoted key or value is; the fragments above would
        // also match an uncut one.
        EXPECT_LT(result.error.size(), 300U) << c.what;
    }
}

TEST(ProfileFileTest, OversizedFilesFoldersAndDevicesAreNamedForWhatTheyAre)
{
    TempWorkDir dir;
    std::string error;
    // Apart from its size this is a well-formed profile with a known provenance key, so nothing
    // but the size can get it refused. The few dozen bytes around the 20 * 1024 * 1024 letters
    // vanish in the rounding to 20.0 MB.
    const std::string big = "{\"format\": 1, \"provenance\": {\"banner\": \"" + std::string(20 * 1024 * 1024, 'b') + "\"}}";
    ASSERT_TRUE(Profile::write_file("big.json", big, error)) << error;
    const Profile::LoadResult too_big = Profile::load_file("big.json");
    EXPECT_FALSE(too_big.data);
    EXPECT_EQ(too_big.error, "big.json: the file is 20.0 MB; a profile file is at most 1.0 MB (a saved profile is a few KB)");
    // parse applies the limit itself, not just load_file, and its message is searched rather than
    // compared because there is no file name to put in front.
    EXPECT_NE(Profile::parse(big).error.find("the file is 20.0 MB"), std::string::npos) << "also for text read elsewhere";

    std::filesystem::create_directory("keypad");
    EXPECT_EQ(Profile::load_file("keypad").error, "keypad is a folder, not a profile file");

    // A device that never ends is not read without end.
    const Profile::LoadResult endless = Profile::load_file("/dev/zero");
    EXPECT_FALSE(endless.data);
    // The wording differs from the 20.0 MB case because no total can be given: the reader stops
    // once it is past the limit.
    EXPECT_NE(endless.error.find("the file is larger than 1.0 MB"), std::string::npos) << endless.error;
}

TEST(ProfileFileTest, AMissingFileIsRefusedWithItsPath)
{
    const Profile::LoadResult result = Profile::load_file("/nonexistent/senvik-profile.json");
    EXPECT_FALSE(result.data);
    EXPECT_NE(result.error.find("/nonexistent/senvik-profile.json"), std::string::npos);
}

// Compares a profile with a mirror slot by slot. Each altered slot stands for one state, and
// slope[1], left alone on both sides, is the control.
TEST(ProfileDiffTest, UnknownIsNotEqualAndRatiosCompareInThousandths)
{
    // The chip takes 20 thousandths for 0.0209.
    const ConfigMirror mirror = booted_chip({{"threshold_ratio:4", 0.0209}}, {"refh"});
    // The profile starts from a chip with nothing overridden, so its ratio for channel 4 has to
    // equal the 20 thousandths that the mirror's 0.0209 (20.9) is cut down to. refh has a value
    // here but none in the mirror, which makes it unknown and not different.
    Profile::Data profile = Profile::from_mirror(booted_chip());
    set(profile, "refh", -1, 3);
    set(profile, "mode", -1, 5);
    // An empty optional means that the profile says nothing about the slot, even though the chip
    // has reported it.
    profile.values[static_cast<std::size_t>(ConfigTable::slot_index("opt", 2))].reset();

    // Looking up a name that diff did not return would insert the zero-valued state instead of
    // failing, so the names below must be spelt as slot_name spells them.
    std::map<std::string, Profile::DiffState> states;
    for (const Profile::DiffRow& row : Profile::diff(profile, mirror)) states[ConfigTable::slot_name(row.slot)] = row.state;
    EXPECT_EQ(states["refh"], Profile::DiffState::unknown);
    EXPECT_EQ(states["mode"], Profile::DiffState::differs);
    EXPECT_EQ(states["opt[2]"], Profile::DiffState::not_in_profile);
    EXPECT_EQ(states["threshold_ratio[4]"], Profile::DiffState::equal);
    EXPECT_EQ(states["slope[1]"], Profile::DiffState::equal);
}

// Text for a C comment or a terminal: nothing that could end a comment, join a line or move the
// cursor survives as it was; readable UTF-8 does.
TEST(ProfileHeaderTest, PrintableEscapesWhatCouldEndAComment)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text 1.4", "plain text 1.4"},
        {"a */ b /* c", "a *\\x2f b /\\x2a c"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"line\nbreak\r\t\x1b[2J", "line\\x0abreak\\x0d\\x09\\x1b[2J"},
        {"ends in a backslash\\", "ends in a backslash\\x5c"},
        {"trigraph ?\?/", "trigraph ?\\x3f/"},
        {"\xc2\xb5s and \xe2\x9c\x93", "\xc2\xb5s and \xe2\x9c\x93"},
        {"stray \xff\xc2 bytes", "stray \\xff\\xc2 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(Profile::printable(c.text), c.shown) << c.shown;
    // The limit counts bytes. Each character here takes two, so the second would end at byte 4,
    // past the limit of 3; the cut falls back to byte 2 and the dots are added.
    EXPECT_EQ(Profile::printable("\xc2\xb5\xc2\xb5", 3), "\xc2\xb5...") << "cut between characters";
}

// Writes the header, compiles it with a generated program and compares what the program prints
// with the profile. Steps that later ones build on use ASSERT, since running a program that was
// not built would say nothing.
TEST(ProfileHeaderTest, CompilesAndHoldsTheProfilesValues)
{
    if (std::system("cc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
    TempWorkDir dir;
    const ConfigMirror mirror = booted_chip({{"threshold_ratio:3", 0.029}, {"threshold_ratio:14", 1.0}, {"interrupt_mask", 30}},
                                            {"cap_level"});
    // Provenance with everything that could end the comment, join lines or end the file early.
    Profile::Data data = Profile::from_mirror(
        mirror, Profile::provenance_now("tricky */ source\nname /* ?\?/",
                                        "boot */ text\\\n#endif\n/* nested\r\n\0after a NUL \xff ?\?/\n*/"s));
    data.provenance.tool = "tool */ #error broken";
    std::string error;
    const std::string header = Profile::c_header(data);
    EXPECT_EQ(header.find('\0'), std::string::npos);
    // A line break in the banner becomes a new comment line with its own " *   " in front, while
    // the NUL and the stray byte are escaped within it.
    EXPECT_NE(header.find(" *   \\x00after a NUL \\xff ?\\x3f/\n"), std::string::npos) << header;
    ASSERT_TRUE(Profile::write_file("profile.h", header, error)) << error;

    // A program that prints every #define the profile should have, then compare with the values.
    std::string program = "#include <stdio.h>\n#include \"profile.h\"\n#include \"profile.h\"\nint main(void) {\n";
    std::map<std::string, long long> expected;
    for (std::size_t i = 0; i < slots().size(); ++i) {
        // An unreported slot has no #define to print; naming it in the program would break the
        // build.
        if (!data.values[i]) continue;
        const ConfigTable::Slot& slot = slots()[i];
        const std::string name = Profile::c_name(slot);
        expected[name] = Profile::c_value(slot, *data.values[i]);
        program += "  printf(\"" + name + " %lld\\n\", (long long)(" + name + "));\n";
    }
    // The one omitted key is checked from inside the program: if its macro exists, the exit code 3
    // makes the run below fail.
    program += "#ifdef SENVIK_TP_CAP_LEVEL\n  return 3;\n#endif\n  return 0;\n}\n";
    ASSERT_TRUE(Profile::write_file("main.c", program, error)) << error;
    ASSERT_EQ(std::system("cc -std=c99 -pedantic -Wall -Wextra -Werror -o check main.c 2> cc.log"), 0)
        << read_file("cc.log") << header;
    ASSERT_EQ(std::system("./check > values.txt"), 0) << "an unreported key was defined";

    std::map<std::string, long long> seen;
    std::istringstream lines(read_file("values.txt"));
    std::string name;
    long long value = 0;
    while (lines >> name >> value) seen[name] = value;
    // Compares both ways: a macro with a wrong value, one that was not printed and one too many
    // each make the maps differ.
    EXPECT_EQ(seen, expected);
    // The expected map is filled through c_value, so a wrong conversion there could agree with the
    // header. Fixed numbers settle it: 0.029 becomes 29 and 1.0 becomes 1000 thousandths.
    EXPECT_EQ(seen.at("SENVIK_TP_CH3_THRESHOLD_RATIO"), 29);
    EXPECT_EQ(seen.at("SENVIK_TP_CH14_THRESHOLD_RATIO"), 1000);
    EXPECT_EQ(seen.at("SENVIK_TP_INTERRUPT_MASK"), 30);
    // There are 59 slots, 17 chip-wide and 3 for each of 14 channels. Only cap_level was left out,
    // so 58 macros are expected.
    EXPECT_EQ(expected.size(), slots().size() - 1);
}
