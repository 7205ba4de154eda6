// `senvik profile ...` against virtual chips over a pty: save, compare, apply with read-back, a
// chip that keeps one value, a chip that refuses a command, refused files and no chip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/tempDir.h"
#include "senvik/app/terminalCommand.h"
#include "senvik/core/profile/profile.h"
#include "support/virtualChipProcess.h"

using testsupport::VirtualChipProcess;
using namespace std::string_literals;

namespace {

// What one run of the command left behind. The status starts at -1, a value no test here expects,
// so an Outcome that was never filled in cannot pass for a finished run.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Takes ownership of the file: it is closed here, and a file from tmpfile() disappears with its
// last descriptor. The rewind is needed because the redirected descriptor shares the file's
// offset, which stands at the end of what was written.
std::string slurp(FILE* file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    // Appends by count and not as a C string, so a NUL byte in the output is kept and the text
    // after it can still be checked.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Runs `senvik profile ARGS...` in this process with its standard output and error captured.
Outcome profile(const std::vector<std::string>& args)
{
    // The command gets its own name as the first entry, followed by the arguments.
    QStringList list{"profile"};
    for (const std::string& a : args) list << QString::fromStdString(a);
    // Empties the buffers while the descriptors still point to the real output. Text that gtest
    // had left in them would otherwise be flushed into the capture files and be taken for output
    // of the command.
    std::fflush(stdout);
    std::cout.flush();
    std::fflush(stderr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // Copies of the real descriptors, the only way back once dup2 has replaced numbers 1 and 2.
    // The redirection holds for the whole process, so no other thread should print while the
    // command runs.
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    Outcome run;
    run.status = run_profile_command(list);
    // Flushes again before the descriptors are put back, or buffered output of the command would
    // go to the real terminal and be missing from the capture. std::cout goes first because it
    // normally passes its text on to stdout.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    // Read only after descriptors 1 and 2 point back to the real output, so the fclose in slurp
    // drops the last hold on each temporary file.
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// For runs with --json only. The parse throws on anything that is not one whole JSON document, so
// a stray line on standard output fails the test too.
nlohmann::json json_of(const Outcome& run) { return nlohmann::json::parse(run.out); }

// Edits a saved profile file in place.
void edit(const std::string& path, const std::function<void(nlohmann::json&)>& change)
{
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(read_file(path));
    // The copy into a plain json sorts the keys by name, so the edited file has another key order
    // than the saved one; the values stay the same unless the change touches them.
    nlohmann::json plain = doc;
    change(plain);
    std::string error;
    // ASSERT_TRUE leaves this function only, not the test that called it. After a failed write the
    // test is marked as failed but carries on with the unedited file.
    ASSERT_TRUE(Profile::write_file(path, plain.dump(2), error)) << error;
}

// gtest builds a new fixture object for each test, so each gets its own TempWorkDir, and names
// such as "p.json" can be used again from test to test.
class ProfileCommandTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running. A missing virtual chip program
    // therefore fails these tests and does not skip them.
    void SetUp() override { ASSERT_FALSE(VirtualChipProcess::executable().empty()) << "SENVIK_VIRTUAL_CHIP"; }
    TempWorkDir dir;
};

}  // namespace

// Save from chip A, compare with chip B that runs other values, apply to B: exactly the differing
// values are sent, in the fewest commands, and all are confirmed. (Saving B again from a terminal
// would restart it, back to its boot values: the window's test does that round trip.)
TEST_F(ProfileCommandTest, SaveFromOneChipApplyToAnother)
{
    // Five values that differ from those chip B boots with. Chip B changes two others, which A
    // leaves alone, so the comparison must find differences that come from either side: 5 + 2 = 7.
    VirtualChipProcess a({"--predictable", "--boot", "refh=1", "--boot", "mode=5", "--boot", "threshold_ratio:3=35",
                          "--boot", "slope:9=4", "--boot", "meas_times=800"});
    VirtualChipProcess b({"--predictable", "--boot", "opt:2=1", "--boot", "jitter_step=9"});
    ASSERT_TRUE(a.started() && b.started());

    const Outcome saved = profile({"save", "a.json", "--port", a.path()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_NE(saved.err.find("Restarting the chip"), std::string::npos) << "said before it happens";
    const auto from_a = Profile::load_file("a.json");
    ASSERT_TRUE(from_a.data) << from_a.error;
    EXPECT_TRUE(from_a.data->unreported().empty());
    EXPECT_EQ(from_a.data->provenance.source, a.path());
    EXPECT_NE(from_a.data->provenance.banner.find("booting"), std::string::npos);

    // Exit status 1 stands for a comparison that ran and found differences; 2 is kept for runs
    // that could not be done. The restart makes B report its values, so that they are known and
    // can be compared.
    const Outcome before = profile({"diff", "a.json", "--port", b.path(), "--restart", "--json"});
    EXPECT_EQ(before.status, 1) << before.out;
    std::map<std::string, std::string> differing;
    // The rows are copied into a variable on purpose. Looping straight over
    // json_of(before)["rows"] would refer into a temporary that, before C++23, is destroyed before
    // the first pass.
    const auto before_rows = json_of(before)["rows"];
    // The map key is the value's name followed by its channel as JSON text. A global value has a
    // null channel, so refh becomes "refhnull", while the ratio of channel 3 becomes
    // "threshold_ratio3".
    for (const auto& row : before_rows)
        if (row["state"] != "equal") differing[row["key"].get<std::string>() + row["channel"].dump()] = row["state"];
    // The whole map is compared, so an extra difference fails the test just as a missing one does.
    EXPECT_EQ(differing, (std::map<std::string, std::string>{{"refhnull", "differs"},
                                                             {"modenull", "differs"},
                                                             {"meas_timesnull", "differs"},
                                                             {"jitter_stepnull", "differs"},
                                                             {"threshold_ratio3", "differs"},
                                                             {"slope9", "differs"},
                                                             {"opt2", "differs"}}));

    const Outcome applied = profile({"apply", "a.json", "--port", b.path(), "--restart", "--yes", "--json"});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    const auto result = json_of(applied);
    // Seven values in five commands: the four global ones (refh, mode, meas_times, jitter_step)
    // fit into two, and channels 2, 3 and 9 take one each.
    EXPECT_EQ(result["commands_sent"], 5) << "measure, judge, channel 2, 3 and 9";
    EXPECT_TRUE(result["confirmed"].get<bool>());
    EXPECT_EQ(result["results"].size(), 7U);
}

// One edited value of each kind shows as the only differences; without a restart every value is
// unknown, and apply then sends every value and confirms each echo.
TEST_F(ProfileCommandTest, CompareAndApplyAfterEditingOneValuePerKind)
{
    VirtualChipProcess chip({"--predictable"});
    ASSERT_TRUE(chip.started());
    ASSERT_EQ(profile({"save", "p.json", "--port", chip.path()}).status, 0);
    // One global value, one slope and one ratio are changed in the file alone. The chip keeps what
    // was saved, so exactly these three can differ.
    edit("p.json", [](nlohmann::json& doc) {
        doc["global"]["refl"] = 2;
        doc["channels"]["4"]["slope"] = 3;
        doc["channels"]["7"]["threshold_ratio"] = 0.125;
    });

    const Outcome diff = profile({"diff", "p.json", "--port", chip.path(), "--restart"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_NE(diff.out.find("3 differ, 0 unknown"), std::string::npos) << diff.out;
    // The first figure is the chip's value and the second the file's: 0.020 was saved from the
    // chip and 0.125 is the edit above. The column widths are part of the match.
    EXPECT_NE(diff.out.find("threshold_ratio    7        0.020    0.125    <- differs"), std::string::npos) << diff.out;

    // The same comparison without --restart: the chip has reported nothing to this run, so each
    // settable value counts as unknown, and unknown values alone are enough for exit status 1.
    const Outcome unknown = profile({"diff", "p.json", "--port", chip.path(), "--json"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(json_of(unknown)["unknown"], static_cast<int>(ConfigTable::settable_slots().size()));

    const Outcome declined = profile({"apply", "p.json", "--port", chip.path()});
    EXPECT_EQ(declined.status, 1) << "no terminal to ask, no --yes: nothing sent";
    EXPECT_NE(declined.out.find("Nothing sent: there is no terminal to ask"), std::string::npos) << declined.out;

    // Without a restart no value is known to be right already, so all 56 go out and not just the
    // three edited ones. Several values share a command, hence 30 commands.
    const Outcome applied = profile({"apply", "p.json", "--port", chip.path(), "--yes"});
    EXPECT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("30 command(s) sent; 56 of 56 value(s) confirmed"), std::string::npos) << applied.out;
    // The values just applied do not outlive the restart, so the three edits differ from the chip
    // once more.
    EXPECT_EQ(profile({"diff", "p.json", "--port", chip.path(), "--restart"}).status, 1)
        << "a restart brings back the chip's boot values";
}

// Both channels get the same new ratio but only channel 3 ignores it. Channel 4 is the control:
// its confirmation shows that the read-back works and that the failure belongs to channel 3 alone.
TEST_F(ProfileCommandTest, AKeyTheChipKeepsIsNotConfirmedAndNamed)
{
    VirtualChipProcess chip({"--predictable", "--ignore", "threshold_ratio:3"});
    ASSERT_TRUE(chip.started());
    ASSERT_EQ(profile({"save", "p.json", "--port", chip.path()}).status, 0);
    edit("p.json", [](nlohmann::json& doc) {
        doc["channels"]["3"]["threshold_ratio"] = 0.05;
        doc["channels"]["4"]["threshold_ratio"] = 0.05;
    });
    // The default wait (2 s without a report): a quiet port may hold the first command for its
    // read time-out (0.5 s) before writing it, so a shorter wait could miss every echo.
    const Outcome applied = profile({"apply", "p.json", "--port", chip.path(), "--restart", "--yes"});
    EXPECT_EQ(applied.status, 1);
    EXPECT_NE(applied.out.find("threshold_ratio[3]     0.050    not confirmed (the chip reports 0.020)"),
              std::string::npos)
        << applied.out;
    // The ratios of two channels need two commands. A value that is not confirmed does not undo or
    // hide the one that is.
    EXPECT_NE(applied.out.find("2 command(s) sent; 1 of 2 value(s) confirmed"), std::string::npos) << applied.out;
}

// The port goes away while the apply waits for the chip: that is no chip (exit 2), said in words,
// and no value is left in a state the user cannot read.
TEST_F(ProfileCommandTest, AChipThatGoesAwayDuringTheApplyIsNoChip)
{
    // The ignored ratio is never echoed as asked, which keeps the apply waiting long enough for
    // the chip to be taken away under it.
    VirtualChipProcess chip({"--predictable", "--ignore", "threshold_ratio:3"});
    ASSERT_TRUE(chip.started());
    std::string error;
    ASSERT_TRUE(Profile::write_file("p.json", R"({"format": 1, "channels": {"3": {"threshold_ratio": 0.05}}})", error));
    std::thread unplug([&chip] {
        // 600 ms lies between the two times named in the test above: after the 0.5 s for which a
        // quiet port may hold the first command, and well before the 2 s wait would end the apply
        // by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        chip.terminate();
    });
    const Outcome applied = profile({"apply", "p.json", "--port", chip.path(), "--yes"});
    // Joined before anything is checked, because the thread uses the chip by reference and a
    // std::thread destroyed while still joinable ends the whole process.
    unplug.join();
    EXPECT_EQ(applied.status, 2) << applied.out << applied.err;
    EXPECT_NE(applied.err.find("went away"), std::string::npos) << applied.err;
    EXPECT_NE(applied.out.find("the chip went away"), std::string::npos) << applied.out;
    EXPECT_EQ(applied.out.find("pending"), std::string::npos) << applied.out;
}

// A firmware that reports a value outside the tool's range: the merged command carries it and the
// chip refuses it; the apply stops there and names the command.
TEST_F(ProfileCommandTest, AChipErrorStopsTheApplyAndNamesTheCommand)
{
    // Slope 9 is the chip's own value; the file below does not mention a slope. It matters because
    // slope and opt of a channel travel in one command.
    VirtualChipProcess chip({"--predictable", "--boot", "slope:2=9"});
    ASSERT_TRUE(chip.started());
    std::string error;
    ASSERT_TRUE(Profile::write_file(
        "p.json", R"({"format": 1, "channels": {"2": {"opt": 1, "threshold_ratio": 0.03}, "5": {"threshold_ratio": 0.04}}})",
        error));
    const Outcome applied = profile({"apply", "p.json", "--port", chip.path(), "--restart", "--yes", "--json"});
    EXPECT_EQ(applied.status, 1);
    const auto result = json_of(applied);
    // Channel 2, then slope 9 as the chip reported it, then opt 1 from the file. The command can
    // only be built like this because --restart made the chip report its slope first.
    EXPECT_EQ(result["refused_command"], "tpcfg -e 2 -e 9 -e 1");
    EXPECT_NE(result["chip_error"].get<std::string>().find("tpcfg: invalid arguments"), std::string::npos);
    std::map<std::string, std::string> outcomes;
    for (const auto& r : result["results"]) outcomes[r["key"].get<std::string>() + r["channel"].dump()] = r["outcome"];
    EXPECT_EQ(outcomes["opt2"], "refused by the chip");
    // Channel 5 has a command of its own, so the refusal of channel 2's command must not be blamed
    // on its value.
    EXPECT_NE(outcomes["threshold_ratio5"], "refused by the chip");
}

TEST_F(ProfileCommandTest, BadFilesBadLinesAndNoChipExitWithTwo)
{
    std::string error;
    ASSERT_TRUE(Profile::write_file("bad.json", "{\"format\": 1,\n\"global\": {\"refh\": 2.5}}", error));
    const Outcome refused = profile({"apply", "bad.json", "--port", "/dev/senvik-no-such-port", "--yes"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("line 2, key global.refh: expected a whole number, found 2.5"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Nothing sent."), std::string::npos) << "an apply says it sent nothing";
    EXPECT_EQ(refused.err.find("cannot open"), std::string::npos) << "refused before the port is opened";
    const Outcome shown = profile({"show", "bad.json"});
    EXPECT_EQ(shown.status, 2);
    EXPECT_EQ(shown.err.find("Nothing sent"), std::string::npos) << "show sends nothing anyway: " << shown.err;

    ASSERT_TRUE(Profile::write_file("good.json", R"({"format": 1, "global": {"refh": 2}})", error));
    // The counterpart of the refused file: with the same missing port, a good file gets as far as
    // opening it. This shows that the missing "cannot open" above comes from the order of the
    // checks.
    const Outcome no_chip = profile({"diff", "good.json", "--port", "/dev/senvik-no-such-port"});
    EXPECT_EQ(no_chip.status, 2);
    EXPECT_NE(no_chip.err.find("cannot open /dev/senvik-no-such-port"), std::string::npos) << no_chip.err;

    // Three faults of the command line itself: no port, an unknown subcommand and an unknown
    // option. The file is good, so the status cannot come from it.
    EXPECT_EQ(profile({"diff", "good.json"}).status, 2) << "diff needs a port";
    EXPECT_EQ(profile({"frobnicate", "good.json"}).status, 2);
    EXPECT_EQ(profile({"show", "good.json", "--bogus"}).status, 2);
    const Outcome help = profile({"--help"});
    EXPECT_EQ(help.status, 0) << "as `senvik station --help`";
    EXPECT_NE(help.out.find("usage: senvik profile show FILE"), std::string::npos) << help.out;
}

// A firmware with other limits: what it reports is saved as it is, and the file reads back.
TEST_F(ProfileCommandTest, ValuesBeyondTheControlsAreSavedAndShown)
{
    VirtualChipProcess chip({"--predictable", "--boot", "sleep_cycle=1000", "--boot", "opt:2=2"});
    ASSERT_TRUE(chip.started());
    ASSERT_EQ(profile({"save", "p.json", "--port", chip.path()}).status, 0);
    const Outcome shown = profile({"show", "p.json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The dash stands where a channel value has its channel number. The line break closes the
    // match, so a longer number such as 10000 would not pass for 1000.
    EXPECT_NE(shown.out.find("sleep_cycle        -        1000\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("opt                2        2\n"), std::string::npos) << shown.out;
}

// Files made to break the reader end with exit 2 and a plain message, before any port is opened.
TEST_F(ProfileCommandTest, HostileFilesAreRefusedBeforeAnyChip)
{
    std::string error;
    // 100000 open brackets against a limit of 16 levels. A reader that called itself once per
    // level without a limit could run out of stack here, so it must stop on the way down.
    std::string deep = "{\"format\": 1, \"global\": ";
    for (int i = 0; i < 100000; ++i) deep += '[';
    for (int i = 0; i < 100000; ++i) deep += ']';
    ASSERT_TRUE(Profile::write_file("deep.json", deep + "}", error)) << error;
    ASSERT_TRUE(Profile::write_file("twice.json", "{\"format\": 1,\n\"global\": {\"refh\": 3,\n\"refh\": 1}}", error));
    // The banner alone is 20 * 1024 * 1024 bytes. The message calls that 20.0 MB, so its MB is
    // 1024 * 1024 bytes; counted in millions it would read 21.0.
    ASSERT_TRUE(Profile::write_file(
        "big.json", "{\"format\": 1, \"provenance\": {\"banner\": \"" + std::string(20 * 1024 * 1024, 'b') + "\"}}", error));
    // 0.0296 is 29.6 thousandths, so the message offers its two neighbours, 29 and 30, and does
    // not round without saying so.
    ASSERT_TRUE(Profile::write_file("fine.json", R"({"format": 1, "channels": {"3": {"threshold_ratio": 0.0296}}})", error));
    std::filesystem::create_directory("folder.json");
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"deep.json", "deep.json: line 1, key global: nested deeper than 16 levels"},
        {"twice.json", "twice.json: line 3, key global.refh: the key appears twice (also on line 2)"},
        {"big.json", "big.json: the file is 20.0 MB; a profile file is at most 1.0 MB"},
        {"fine.json", "0.0296 is finer than the chip holds (whole thousandths): 0.029 or 0.030?"},
        {"folder.json", "folder.json is a folder, not a profile file"},
    };
    // Each of the five files goes through four subcommands, 20 runs in all: three that need no
    // chip and an apply whose port does not exist, so each must refuse the file in the same words.
    for (const auto& c : cases)
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"show", c.file}, {"commands", c.file}, {"header", c.file},
              {"apply", c.file, "--port", "/dev/senvik-no-such-port", "--yes"}}) {
            const Outcome run = profile(args);
            EXPECT_EQ(run.status, 2) << args[0] << " " << c.file;
            EXPECT_NE(run.err.find(c.error), std::string::npos) << args[0] << " " << c.file << ": " << run.err;
            // The deep and the big file are far longer than this limit, so a message that quoted
            // the faulty content would break it.
            EXPECT_LT(run.err.size(), 400U) << "nothing echoed whole";
            EXPECT_EQ(run.err.find("cannot open"), std::string::npos) << "refused before the port is opened";
            EXPECT_EQ(run.out, "");
        }
}

// The texts of a file reach the terminal and the header whole in meaning but harmless: a NUL does
// not end the header early, a long banner line is cut, control characters are escaped.
TEST_F(ProfileCommandTest, FileTextsAreShownCutAndEscaped)
{
    nlohmann::ordered_json doc;
    doc["format"] = 1;
    doc["provenance"]["source"] = std::string("port */ \x1b[2J");
    // The s suffix gives the literal its full length. Made from a plain char pointer, the string
    // would end at the NUL and the test would lose its point.
    doc["provenance"]["banner"] = "boot\0text /* "s + std::string(500000, 'b') + "\nsecond line";
    doc["global"]["refh"] = 2;
    std::string error;
    ASSERT_TRUE(Profile::write_file("p.json", doc.dump(), error)) << error;

    const Outcome header = profile({"header", "p.json"});
    EXPECT_EQ(header.status, 0) << header.err;
    EXPECT_NE(header.out.find(" from port *\\x2f \\x1b[2J.\n"), std::string::npos) << header.out.substr(0, 300);
    EXPECT_NE(header.out.find(" *   boot\\x00text /\\x2a bbb"), std::string::npos) << header.out.substr(0, 300);
    EXPECT_NE(header.out.find("#define SENVIK_TP_REFH 2\n\n#endif /* SENVIK_TOUCH_PROFILE_H */\n"), std::string::npos)
        << "the header goes on after the NUL";

    const Outcome shown = profile({"show", "p.json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The banner has over 500000 characters, so an output below 2000 is only possible if it was
    // cut; the dots checked below show the reader that it was.
    EXPECT_LT(shown.out.size(), 2000U) << "the banner is cut";
    EXPECT_NE(shown.out.find("  chip said: boot\\x00text /\\x2a bbb"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("bbb...\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << "no terminal control reaches the screen";
}

// A firmware that never reports a key: save and diff name it as soon as the boot report ends,
// instead of waiting for it.
TEST_F(ProfileCommandTest, AKeyTheChipNeverReportsIsNamed)
{
    // One global value and one channel value are left out, so both ways of naming a value are
    // covered: "refl" and "threshold_ratio[4]".
    VirtualChipProcess chip({"--predictable", "--omit", "refl", "--omit", "threshold_ratio:4"});
    ASSERT_TRUE(chip.started());
    const Outcome saved = profile({"save", "p.json", "--port", chip.path()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_NE(saved.err.find("The chip's boot report left out refl, threshold_ratio[4]: saved without them."),
              std::string::npos)
        << saved.err;
    EXPECT_NE(saved.out.find("2 never reported"), std::string::npos) << saved.out;
    const auto loaded = Profile::load_file("p.json");
    ASSERT_TRUE(loaded.data) << loaded.error;
    EXPECT_EQ(loaded.data->unreported(), (std::vector<std::string>{"refl", "threshold_ratio[4]"}));
    std::filesystem::create_directory("folder");
    const Outcome to_folder = profile({"save", "folder", "--port", chip.path()});
    EXPECT_EQ(to_folder.status, 2);
    EXPECT_NE(to_folder.err.find("folder is a folder: give a file name"), std::string::npos) << to_folder.err;
    EXPECT_EQ(to_folder.err.find("Restarting"), std::string::npos) << "refused before the chip is restarted";

    const Outcome diff = profile({"diff", "p.json", "--port", chip.path(), "--restart"});
    // Status 0 although two values are unknown on the chip: the file was saved without them, so it
    // has nothing to hold against the chip there.
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_NE(diff.err.find("left out refl, threshold_ratio[4]: they count as unknown"), std::string::npos) << diff.err;
}

TEST_F(ProfileCommandTest, ShowCommandsAndHeaderNeedNoChip)
{
    std::string error;
    // A profile may be partial: one global value and one channel are enough, and the rest counts
    // as never reported.
    ASSERT_TRUE(Profile::write_file(
        "p.json", R"({"format": 1, "global": {"refh": 2}, "channels": {"3": {"slope": 5, "opt": 1, "threshold_ratio": 0.029}}})",
        error));
    const Outcome commands = profile({"commands", "p.json"});
    EXPECT_EQ(commands.status, 0);
    // The whole output is compared. Slope 5 and opt 1 share the -e command of channel 3, while the
    // ratio has its own -t command in thousandths, 0.029 becoming 29. The file's refh adds no
    // line.
    EXPECT_EQ(commands.out, "tpcfg -e 3 -e 5 -e 1\ntpcfg -t 3 -t 1 -t 29\n");

    const Outcome shown = profile({"show", "p.json"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("threshold_ratio    3        0.029"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("never reported"), std::string::npos);
    EXPECT_EQ(json_of(profile({"show", "p.json", "--json"}))["channels"]["3"]["slope"], 5);

    const Outcome header = profile({"header", "p.json"});
    EXPECT_EQ(header.status, 0);
    // The header gives the ratio in whole thousandths, as the -t command does, and not as the
    // decimal fraction that the file and show use.
    EXPECT_NE(header.out.find("#define SENVIK_TP_CH3_THRESHOLD_RATIO 29\n"), std::string::npos) << header.out;
}
