// `senvik explore` from a terminal against the virtual chip's pad model: the summary, the result
// files and the exit codes (0 a point meets the goal, 1 none does, 2 a bad plan or no chip,
// 3 Ctrl+C, after the configuration is put back).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/tempDir.h"
#include "support/virtualChipProcess.h"
#include "support/waitUntil.h"

// POSIX leaves this declaration to the program. It is handed to `posix_spawn` so that the child
// gets the test's environment.
extern char** environ;

using testsupport::VirtualChipProcess;

namespace {

// A file that does not exist reads as an empty string, which lets a test poll for a result file
// before it has been created.
std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// `senvik explore ARGS...` with its output in `out`; the running child's pid.
pid_t spawn_explore(std::vector<std::string> args, const std::string& out)
{
    const char* program = std::getenv("SENVIK_PROGRAM");
    if (!program) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added, so standard error is copied from standard
    // output after that has been pointed at the file. Both streams end up in `out`.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Has to come before the pointers are collected, since inserting moves the strings.
    args.insert(args.begin(), {program, "explore"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Gives -1 for a child ended by a signal, so an expected code of 3 after Ctrl+C also shows that
// the program handled the signal and left by itself.
int wait_exit(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ExploreCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are needed; without them the test is skipped and `dir` stays null.
        if (!std::getenv("SENVIK_PROGRAM") || VirtualChipProcess::executable().empty())
            GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
        dir = std::make_unique<TempWorkDir>();
    }
    // `goal` is inserted as raw JSON. The two lists of two values make 4 points, each measured on
    // 2 channels, and the name `cmd` becomes the stem of the result files. At 250 samples per
    // second, 40 noise samples take 160 ms and 120 take 480 ms. Each call overwrites the same
    // `plan.json`, and the temporary stream is closed before the path is returned.
    std::string write_plan(const std::string& goal, int noise = 40)
    {
        const std::string path = dir->path().string() + "/plan.json";
        std::ofstream(path) << R"({"name": "cmd", "restart": true, "channels": [3, 9],
            "vary": [{"key": "meas_times", "values": [100, 300]}, {"key": "atten", "values": [0, 3]}],
            "noise_samples": )" << noise
                            << R"(, "samples_per_second": 250, "touches": "virtual", "touch_ms": 160, "goal": )" << goal
                            << "}";
        return path;
    }
    std::unique_ptr<TempWorkDir> dir;
};

}  // namespace

TEST_F(ExploreCommandTest, SummaryFilesAndExitCodes)
{
    const struct {
        std::string goal;
        int exit_code;
        const char* says;
    } cases[] = {
        {R"({"kind": "snr_within_scan", "scan_budget_ms": 2})", 0, "Best for the goal: point "},
        {R"({"kind": "shortest_scan", "min_snr": 1000})", 1, "No point meets the goal: no measured point has every channel at SNR 1000"},
    };
    for (const auto& c : cases) {
        // Each case gets a chip of its own, so no configuration carries over from the case before.
        VirtualChipProcess chip({"--physical"});
        ASSERT_TRUE(chip.started());
        const std::string out = dir->path().string() + "/out.txt";
        const std::string results = dir->path().string() + "/res";
        // Otherwise the second case would find the first one's finished experiment under the same
        // name, which is the situation tested after the loop.
        std::filesystem::remove_all(results);
        const pid_t pid = spawn_explore({write_plan(c.goal), "--port", chip.path(), "--results", results}, out);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_exit(pid), c.exit_code) << read(out);
        const std::string text = read(out);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("4 of 4 points measured"), std::string::npos) << text;
        EXPECT_NE(text.find("back the configuration it had before the experiment"), std::string::npos) << text;
        EXPECT_NE(read(results + "/cmd.json").find("\"finished\": true"), std::string::npos);
        const std::string csv = read(results + "/cmd.csv");
        // One header line and a line for each of 4 points on 2 channels make 9.
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 4 * 2) << csv;
    }

    // A finished experiment is not resumed by a new run of its plan, and not overwritten either:
    // its results are kept under a name of their own.
    VirtualChipProcess chip({"--physical"});
    ASSERT_TRUE(chip.started());
    const std::string out = dir->path().string() + "/out.txt";
    const std::string results = dir->path().string() + "/res";
    // Read before the next run, so that the renamed file can be compared with it byte for byte.
    // These are the results of the loop's last case.
    const std::string finished = read(results + "/cmd.json");
    // The same goal that no point meets, hence exit code 1 again although the run itself
    // completes.
    EXPECT_EQ(wait_exit(spawn_explore({write_plan(cases[1].goal), "--port", chip.path(), "--results", results}, out)), 1)
        << read(out);
    EXPECT_NE(read(out).find("kept as " + results + "/cmd.earlier-1.json"), std::string::npos) << read(out);
    EXPECT_EQ(read(results + "/cmd.earlier-1.json"), finished);
    EXPECT_TRUE(std::filesystem::exists(results + "/cmd.earlier-1.csv"));
}

TEST_F(ExploreCommandTest, CtrlCPutsTheConfigurationBackAndTheNextRunResumes)
{
    const std::string log = dir->path().string() + "/chip.log";
    VirtualChipProcess chip({"--physical", "--log", log});
    ASSERT_TRUE(chip.started());
    const std::string out = dir->path().string() + "/out.txt";
    const std::string results = dir->path().string() + "/res";
    // Three times the default noise samples make each point slower, which leaves time to interrupt
    // the run between the first saved point and the last.
    const std::string plan = write_plan(R"({"kind": "snr_within_scan"})", 120);
    const pid_t pid = spawn_explore({plan, "--port", chip.path(), "--results", results}, out);
    ASSERT_GT(pid, 0);
    // Once a point is saved, Ctrl+C.
    ASSERT_TRUE(testsupport::wait_until([&] { return read(results + "/cmd.json").find("\"measured\"") != std::string::npos; }, 30.0));
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid), 3) << read(out);
    EXPECT_NE(read(out).find("ABORTED"), std::string::npos) << read(out);
    std::istringstream commands(read(log));
    std::string line, last_measure;
    // Keeps the last such command the chip logged, which is the one left in force when the program
    // ended.
    while (std::getline(commands, line))
        if (line.starts_with("tpcfg -m")) last_measure = line;
    // The 500 is in neither of the plan's value lists, so this command does not belong to a
    // measured point but puts the earlier configuration back.
    EXPECT_EQ(last_measure, "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1");

    // The same plan and results folder as the interrupted run, which is what makes it resume. The
    // goal names no scan budget, and the completed run ends with 0.
    const pid_t again = spawn_explore({plan, "--port", chip.path(), "--results", results}, out);
    EXPECT_EQ(wait_exit(again), 0) << read(out);
    EXPECT_NE(read(out).find("Resuming "), std::string::npos) << read(out);

    // The chip is still running here, so the 2 comes from the missing plan and not from a failed
    // connection.
    EXPECT_EQ(wait_exit(spawn_explore({dir->path().string() + "/none.json", "--port", chip.path()}, out)), 2);
    EXPECT_NE(read(out).find("cannot read the plan"), std::string::npos) << read(out);
    // A device given as the plan is refused, not read without end.
    EXPECT_EQ(wait_exit(spawn_explore({"/dev/zero", "--port", chip.path()}, out)), 2);
    EXPECT_NE(read(out).find("/dev/zero: the file is larger than 1.0 MB; a plan is at most that"), std::string::npos)
        << read(out);
    // Results that cannot be written (here a folder stands where the file is written first) stop
    // the run before it connects, not after the experiment.
    const std::string blocked = dir->path().string() + "/blocked";
    std::filesystem::create_directories(blocked + "/cmd.json.part");
    EXPECT_EQ(wait_exit(spawn_explore({plan, "--port", chip.path(), "--results", blocked}, out)), 2);
    EXPECT_NE(read(out).find("cannot keep the results"), std::string::npos) << read(out);
    // Exit code 2 alone would also fit a failure after connecting; the absent message shows that
    // the run stopped earlier.
    EXPECT_EQ(read(out).find("Connected to"), std::string::npos) << read(out);
}
