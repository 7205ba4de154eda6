// The station as the line runs it: `senvik station` processes against virtual chips and a
// mosquitto broker of the test's own on a loopback port. Boards pass and fail, the result that a
// subscriber receives is the result file, a broker outage loses nothing and duplicates nothing,
// eight stations share one broker, and Ctrl+C leaves the chip as it was found.
#include <gtest/gtest.h>

#include <QXmlStreamReader>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "common/tempDir.h"
#include "support/mqttBroker.h"
#include "support/stationProcess.h"
#include "support/virtualChipProcess.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

struct Board {
    std::string serial;
    std::map<int, std::pair<int, int>> sim;  // channel -> noise p-p, touch size
};

// A chip with its channels set up as the board's, ready for a station.
std::unique_ptr<VirtualChipProcess> board_chip(const Board& board, std::vector<std::string> extra = {})
{
    auto chip = std::make_unique<VirtualChipProcess>(std::move(extra));
    for (const auto& [ch, s] : board.sim)
        chip->send_stdin("tpsim " + std::to_string(ch) + " " + std::to_string(s.first) + " " + std::to_string(s.second));
    return chip;
}

std::string write_plan(const fs::path& dir, const std::string& station, const std::string& extra = "")
{
    const fs::path path = dir / (station + ".json");
    std::ofstream(path) << R"({"name": "two pads", "station": ")" << station
                        << R"(", "channels": [1, 2], "noise_samples": 60, "touch_timeout_s": 10)" << extra << "}";
    return path.string();
}

std::vector<fs::path> files_with(const fs::path& dir, const std::string& extension)
{
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == extension && e.path().filename().string().front() != '.') out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The test cases of a JUnit report: "CH2.snr" -> failure message ("" for a pass).
std::map<std::string, std::string> junit_cases(const std::string& xml, std::string& suite)
{
    std::map<std::string, std::string> cases;
    QXmlStreamReader r(QString::fromStdString(xml));
    QString current;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement()) continue;
        if (r.name() == QLatin1String("testsuite")) suite = r.attributes().value("name").toString().toStdString();
        if (r.name() == QLatin1String("testcase")) {
            current = r.attributes().value("name").toString();
            cases[current.toStdString()] = "";
        }
        if (r.name() == QLatin1String("failure"))
            cases[current.toStdString()] = r.attributes().value("message").toString().toStdString();
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return cases;
}

// The verdict column of the terminal summary: channel -> the words after the figures.
std::map<int, std::string> summary_verdicts(const std::string& output)
{
    static const std::regex row(R"(^CH([0-9]+) +\S+ +\S+ +\S+ +\S+  (.+)$)");
    std::map<int, std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) out[std::stoi(m[1])] = m[2];
    }
    return out;
}

bool ready()
{
    return !VirtualChipProcess::executable().empty() && !StationProcess::program().empty();
}

}  // namespace

TEST(StationTest, APassingAndAFailingBoardReachTheSubscriberAsTheirResultFiles)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber watch(broker.port(), "senvik/#");
    ASSERT_TRUE(watch.wait_subscribed());
    const std::string plan = write_plan(work.path(), "st1", R"(, "touches": "fixture", "threshold_ratio": {"CH1": 0.02},
        "limits": {"all": {"noise_pp_max": 50, "baseline_min": 20000}})");

    struct Case {
        Board board;
        int exit_code;
        std::map<std::string, std::string> failures;  // test case -> failure message start
    };
    const Case cases[] = {
        {{"GOOD-1", {{1, {20, 300}}, {2, {20, 300}}}}, 0, {}},
        // CH2: noise 40, touch 100: SNR about 2.5; its noise is within the limit.
        {{"BAD-2", {{1, {20, 300}}, {2, {40, 100}}}}, 1, {{"CH2.snr", "snr="}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board.serial);
        auto chip = board_chip(c.board);
        ASSERT_TRUE(chip->started());
        StationProcess station({plan, "--port", chip->path(), "--serial", c.board.serial, "--results", "results",
                                "--broker", broker.url()},
                               [&](int ch) { chip->send_stdin("tptouch " + std::to_string(ch) + " 400"); });
        ASSERT_TRUE(station.started());
        EXPECT_EQ(station.wait(), c.exit_code) << station.output();

        const auto results = files_with("results", ".json");
        const auto it = std::find_if(results.begin(), results.end(), [&](const fs::path& p) {
            return p.filename().string().find("_" + c.board.serial + "_") != std::string::npos;
        });
        ASSERT_NE(it, results.end());
        EXPECT_TRUE(fs::exists(it->string() + ".sent"));
        const std::string file = read_file(*it);
        ASSERT_TRUE(wait_until([&] {
            for (const auto& m : watch.on("senvik/st1/result"))
                if (m.payload == file) return true;
            return false;
        }));
        const auto json = nlohmann::json::parse(file);
        EXPECT_EQ(json["serial"], c.board.serial);
        EXPECT_EQ(json["outcome"], c.exit_code == 0 ? "PASS" : "FAIL");

        fs::path xml_path = *it;
        xml_path.replace_extension(".xml");
        std::string suite;
        const auto junit = junit_cases(read_file(xml_path), suite);
        EXPECT_EQ(suite, c.board.serial);
        for (const char* name : {"CH1.baseline", "CH1.noise_pp", "CH1.snr", "CH1.signal", "CH2.snr"})
            EXPECT_TRUE(junit.count(name)) << name;
        for (const auto& [name, message] : junit) {
            const auto want = c.failures.find(name);
            if (want == c.failures.end()) {
                EXPECT_EQ(message, "") << name;
            } else {
                EXPECT_EQ(message.rfind(want->second, 0), 0u) << name << ": " << message;
            }
        }
        fs::path csv = *it;
        csv.replace_extension(".csv");
        EXPECT_GT(fs::file_size(csv), 0u);
    }
    // Each result once; the station said goodbye.
    EXPECT_EQ(watch.on("senvik/st1/result").size(), 2u);
    ASSERT_TRUE(wait_until([&] {
        const auto s = watch.on("senvik/st1/state");
        return !s.empty() && s.back().payload == "offline";
    }));
}

TEST(StationTest, NoChipIsAnErrorWithItsEvidenceAndABadPlanIsRefused)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    const std::string plan = write_plan(work.path(), "st1");
    StationProcess none({plan, "--port", "/dev/senvik-no-such-port", "--serial", "X1", "--results", "results"});
    EXPECT_EQ(none.wait(), 2) << none.output();
    const auto results = files_with("results", ".json");
    ASSERT_EQ(results.size(), 1u);
    const auto json = nlohmann::json::parse(read_file(results[0]));
    EXPECT_EQ(json["outcome"], "ERROR");
    EXPECT_NE(json["error"].get<std::string>().find("no chip"), std::string::npos);
    // The summary gives no verdict for a channel that was never measured.
    EXPECT_EQ(summary_verdicts(none.output()), (std::map<int, std::string>{{1, "not measured"}, {2, "not measured"}}))
        << none.output();

    std::ofstream(work.path() / "broken.json") << R"({"format": 1, "channels": {"3": {"slope": "9"}}})";
    const std::string bad = write_plan(work.path(), "st2", R"(, "profile": "broken.json")");
    StationProcess refused({bad, "--port", "/dev/null", "--serial", "X1"});
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_NE(refused.output().find("bad profile"), std::string::npos) << refused.output();
    EXPECT_NE(refused.output().find("channels.3.slope"), std::string::npos) << refused.output();

    // Plans refused in plain words: the file and the line of a JSON fault, the full path of a
    // profile that is not there (the plan named relative to the working folder), the key of a limit
    // that needs touches in a plan without them.
    std::ofstream("cut.json") << "{\"name\": \"p\",\n \"station\": \"st1\",\n \"channels\": [1 2]}";
    std::ofstream("lost.json") << R"({"name": "p", "station": "st1", "channels": [1], "profile": "gone.json"})";
    std::ofstream("endless.json") << R"({"name": "p", "station": "st1", "channels": [1], "profile": "/dev/zero"})";
    std::ofstream("untouched.json") << R"({"name": "p", "station": "st1", "channels": [1],
        "limits": {"CH1": {"signal_min": 80}}})";
    const struct {
        const char* plan;
        std::string says;
    } refusals[] = {
        {"cut.json", "bad plan cut.json, line 3, column"},
        {"lost.json", "cannot read " + (fs::current_path() / "gone.json").string()},
        {"untouched.json", "limits.CH1.signal_min: needs touches"},
        // A device given as a file is not read without end.
        {"endless.json", "/dev/zero: the file is larger than 1.0 MB; a profile file is at most that"},
        {"/dev/zero", "cannot read the plan: /dev/zero: the file is larger than 1.0 MB; a plan is at most that"},
    };
    for (const auto& r : refusals) {
        StationProcess station({r.plan, "--port", "/dev/null", "--serial", "X1", "--results", "refused"});
        EXPECT_EQ(station.wait(), 2) << r.plan;
        EXPECT_NE(station.output().find(r.says), std::string::npos) << station.output();
        EXPECT_EQ(station.output().find("json.exception"), std::string::npos) << station.output();
    }
    EXPECT_FALSE(fs::exists("refused"));

    // A socket only listens: a plan that must send commands is refused before anything starts.
    const std::string ratios = write_plan(work.path(), "st3", R"(, "threshold_ratio": {"CH1": 0.02})");
    StationProcess socket({ratios, "--host", "127.0.0.1:1", "--serial", "X1"});
    EXPECT_EQ(socket.wait(), 2);
    EXPECT_NE(socket.output().find("--host: the chip gets no commands over a socket"), std::string::npos)
        << socket.output();
}

TEST(StationTest, ABrokerOutageDuringARunLosesNothingAndSendsTheResultOnce)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    // Persistent: the watcher's session and what is queued for it survive the broker's restart,
    // so the result reaches it whichever client reconnects first.
    MqttBroker broker(true);
    ASSERT_TRUE(broker.start());
    auto watch = std::make_unique<MqttSubscriber>(broker.port(), "senvik/+/result", true);
    ASSERT_TRUE(watch->wait_subscribed());
    MqttSubscriber state(broker.port(), "senvik/+/state");
    ASSERT_TRUE(state.wait_subscribed());

    const Board board{"OUT-1", {{1, {20, 300}}, {2, {20, 300}}}};
    auto chip = board_chip(board);
    const std::string plan = write_plan(work.path(), "st1", R"(, "noise_samples": 150)");
    StationProcess station(
        {plan, "--port", chip->path(), "--serial", board.serial, "--results", "results", "--broker", broker.url(),
         "--broker-wait", "30"});
    ASSERT_TRUE(wait_until([&] {
        for (const auto& m : state.on("senvik/st1/state"))
            if (m.payload == "testing") return true;
        return false;
    }));
    const long long t0 = wall_ms();
    broker.stop();
    const long long down = wall_ms();
    // The run ends with the broker away: the result waits in the folder, unmarked.
    ASSERT_TRUE(wait_until([&] { return !files_with("results", ".json").empty(); }, 30.0)) << station.output();
    const auto file = files_with("results", ".json").front();
    EXPECT_FALSE(fs::exists(file.string() + ".sent"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(broker.start());
    const long long up = wall_ms();
    EXPECT_EQ(station.wait(), 0) << station.output();
    ASSERT_TRUE(wait_until([&] { return !watch->messages().empty(); }, 20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // room for a duplicate to show
    const auto got = watch->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, read_file(file));
    EXPECT_TRUE(fs::exists(file.string() + ".sent"));
    std::printf("outage log: testing seen at +0 ms, broker down at +%lld ms, result file written, broker back at "
                "+%lld ms, result arrived at +%lld ms\n",
                down - t0, up - t0, got[0].at_ms - t0);
}

// Results left in a shared folder go out oldest first, each on the topic of the station that made
// it; a quiet run still says that its result stayed unsent. Without touches the SNR limit is
// recorded as not checked.
TEST(StationTest, ResultsLeftInTheFolderArePublishedInOrderByTheNextRun)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    MqttBroker broker;  // down for the first two boards
    // The oldest file names no station (cut short): it cannot go out, and holds up nothing.
    fs::create_directory("results");
    std::ofstream("results/st0_Z-0_20000101T000000.000Z.json") << R"({"run_id": "x", "stat)";
    const struct {
        std::string station, serial;
        bool broker_up, quiet;
    } runs[] = {{"other", "A-1", false, false}, {"st1", "A-2", false, true}, {"st1", "A-3", true, false}};
    std::unique_ptr<MqttSubscriber> watch;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.serial);
        if (run.broker_up && !watch) {
            ASSERT_TRUE(broker.start());
            watch = std::make_unique<MqttSubscriber>(broker.port(), "senvik/+/result");
            ASSERT_TRUE(watch->wait_subscribed());
        }
        auto chip = board_chip({run.serial, {{1, {20, 300}}, {2, {20, 300}}}});
        std::vector<std::string> args{write_plan(work.path(), run.station), "--port", chip->path(), "--serial",
                                      run.serial, "--results", "results", "--broker", broker.url(), "--broker-wait",
                                      run.broker_up ? "10" : "0.3"};
        if (run.quiet) args.push_back("--quiet");
        StationProcess station(args);
        EXPECT_EQ(station.wait(), 0) << station.output();
        if (!run.broker_up) {
            EXPECT_NE(station.output().find("not sent"), std::string::npos) << station.output();
            EXPECT_NE(station.output().find("kept in results"), std::string::npos) << station.output();
        }
        if (!run.quiet) {
            EXPECT_NE(station.output().find("CH1 snr not checked"), std::string::npos) << station.output();
        }
        if (run.broker_up) {
            EXPECT_NE(station.output().find("st0_Z-0_20000101T000000.000Z.json names no station; it is left unsent"),
                      std::string::npos)
                << station.output();
        }
    }
    ASSERT_TRUE(wait_until([&] { return watch->messages().size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto got = watch->messages();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        const auto result = nlohmann::json::parse(got[i].payload);
        EXPECT_EQ(result["serial"], runs[i].serial);
        EXPECT_EQ(got[i].topic, "senvik/" + runs[i].station + "/result");
        ASSERT_GE(result["measurements"].size(), 3u) << got[i].payload;
        EXPECT_EQ(result["measurements"][2]["name"], "snr");
        EXPECT_EQ(result["measurements"][2]["outcome"], "SKIPPED");
    }
    for (const auto& r : files_with("results", ".json"))
        EXPECT_EQ(fs::exists(r.string() + ".sent"), r.filename().string().rfind("st0_", 0) != 0) << r;
}

TEST(StationTest, EightStationsShareOneBrokerAndEachResultArrivesOnce)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber watch(broker.port(), "senvik/+/result");
    ASSERT_TRUE(watch.wait_subscribed());
    constexpr int count = 8;
    std::vector<std::unique_ptr<VirtualChipProcess>> chips;
    std::vector<std::unique_ptr<StationProcess>> stations;
    for (int i = 1; i <= count; ++i) {
        chips.push_back(board_chip({"", {{1, {20, 300}}, {2, {20, 300}}}}));
        ASSERT_TRUE(chips.back()->started());
    }
    for (int i = 1; i <= count; ++i) {
        const std::string name = "st" + std::to_string(i);
        VirtualChipProcess* chip = chips[static_cast<std::size_t>(i - 1)].get();
        stations.push_back(std::make_unique<StationProcess>(
            std::vector<std::string>{write_plan(work.path(), name, R"(, "touches": "fixture")"), "--port", chip->path(),
                                     "--serial", "P-" + std::to_string(i), "--results", "results/" + name, "--broker",
                                     broker.url()},
            [chip](int ch) { chip->send_stdin("tptouch " + std::to_string(ch) + " 400"); }));
    }
    for (auto& s : stations) EXPECT_EQ(s->wait(), 0) << s->output();
    ASSERT_TRUE(wait_until([&] { return watch.messages().size() >= count; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::map<std::string, int> per_station;
    std::set<std::string> run_ids;
    for (const auto& m : watch.messages()) {
        ++per_station[m.topic];
        run_ids.insert(nlohmann::json::parse(m.payload)["run_id"].get<std::string>());
    }
    EXPECT_EQ(per_station.size(), static_cast<std::size_t>(count));
    for (const auto& [topic, n] : per_station) EXPECT_EQ(n, 1) << topic;
    EXPECT_EQ(run_ids.size(), static_cast<std::size_t>(count));
}

// Ctrl+C puts back what the chip reported before the plan changed anything, the profile's values
// and the plan's ratios alike, and reads it back: the chip ends on its own values, whichever step
// the operator stopped. Without a restart the chip's values were never reported: the station says
// which values it could not put back and what they stay at.
TEST(StationTest, CtrlCAbortsAndPutsBackWhatThePlanChanged)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    const struct {
        const char* stop_at;
        bool restart;
        std::string says;
        std::string last_ratio;  // the last CH1 ratio command the chip received
    } cases[] = {
        {"Profile:", true, "put back as found and confirmed", "tpcfg -t 1 -t 1 -t 25\n"},
        {"Threshold ratios:", true, "put back as found and confirmed", "tpcfg -t 1 -t 1 -t 25\n"},
        {"fixture to touch CH1", true, "put back as found and confirmed", "tpcfg -t 1 -t 1 -t 25\n"},
        {"fixture to touch CH1", false, "Not put back, as the chip never reported them", "tpcfg -t 1 -t 1 -t 50\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stop_at) + (c.restart ? " after a restart" : " without a restart"));
        TempWorkDir work;
        const std::string log = (work.path() / "chip.log").string();
        auto chip = board_chip({"", {}}, {"--log", log, "--boot", "threshold_ratio:1=25"});
        // The restart makes the chip report its values (CH1 at 0.025 and slope 7), so they are known as found.
        std::ofstream(work.path() / "tuned.json")
            << R"({"format": 1, "channels": {"1": {"threshold_ratio": 0.006, "slope": 4}}})";
        const std::string plan = write_plan(work.path(), "st1",
                                            c.restart ? R"(, "restart": true, "profile": "tuned.json", "touches": "fixture",
                                                           "threshold_ratio": {"CH1": 0.05})"
                                                      : R"(, "touches": "fixture", "threshold_ratio": {"CH1": 0.05})");
        StationProcess station({plan, "--port", chip->path(), "--serial", "C-1", "--results", "results"});
        ASSERT_TRUE(station.wait_output(c.stop_at)) << station.output();
        station.signal(SIGINT);
        EXPECT_EQ(station.wait(), 3) << station.output();
        EXPECT_NE(station.output().find(c.says), std::string::npos) << station.output();
        EXPECT_EQ(summary_verdicts(station.output()),
                  (std::map<int, std::string>{{1, "not measured"}, {2, "not measured"}}))
            << station.output();
        const auto json = nlohmann::json::parse(read_file(files_with("results", ".json").at(0)));
        EXPECT_EQ(json["outcome"], "ABORTED");
        const std::string commands = read_file(log);
        const auto last_line = [&](const std::string& start) {
            const auto at = commands.rfind(start);
            return at == std::string::npos ? std::string() : commands.substr(at, commands.find('\n', at) - at + 1);
        };
        EXPECT_EQ(last_line("tpcfg -t 1 "), c.last_ratio) << commands;
        if (c.restart) {
            // The profile's slope went out; the last slope of CH1 sent is the chip's own.
            EXPECT_NE(commands.find("tpcfg -e 1 -e 4 -e 0"), std::string::npos) << commands;
            EXPECT_EQ(last_line("tpcfg -e 1 "), "tpcfg -e 1 -e 7 -e 0\n") << commands;
        }
    }
}

TEST(StationTest, ThePlansProfileIsPutOnTheChipWithReadBackAndItsHashIsRecorded)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    const std::string log = (work.path() / "chip.log").string();
    auto chip = board_chip({"", {{1, {20, 300}}, {2, {20, 300}}}}, {"--log", log});
    const std::string profile = R"({"format": 1, "channels": {"1": {"threshold_ratio": 0.006}, "2": {"slope": 5}}})";
    std::ofstream(work.path() / "tuned.json") << profile;
    // The plan's own ratio for CH2 comes after the profile.
    const std::string plan = write_plan(work.path(), "st1",
                                        R"(, "restart": true, "profile": "tuned.json", "threshold_ratio": {"CH2": 0.007})");
    StationProcess station({plan, "--port", chip->path(), "--serial", "PR-1", "--results", "results"});
    EXPECT_EQ(station.wait(), 0) << station.output();
    const std::string commands = read_file(log);
    const auto restart = commands.find("restart");
    ASSERT_NE(restart, std::string::npos) << commands;
    EXPECT_NE(commands.find("tpcfg -t 1 -t 1 -t 6", restart), std::string::npos) << commands;
    EXPECT_NE(commands.find("tpcfg -e 2 -e 5 -e 0", restart), std::string::npos) << commands;
    EXPECT_NE(commands.find("tpcfg -t 2 -t 1 -t 7", restart), std::string::npos) << commands;
    const auto json = nlohmann::json::parse(read_file(files_with("results", ".json").at(0)));
    EXPECT_EQ(json["profile_hash"].get<std::string>().size(), 64u);
}

// A verdict that cannot be kept is no verdict: a results folder that takes no file ends the run
// before the chip gets anything, and a result, JUnit report or CSV file that cannot be written at
// the end makes the run an ERROR.
TEST(StationTest, AResultsFolderThatTakesNoFileIsAnErrorBeforeTheChipIsTouched)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    TempWorkDir work;
    const std::string log = (work.path() / "chip.log").string();
    auto chip = board_chip({"", {{1, {20, 300}}, {2, {20, 300}}}}, {"--log", log});
    const fs::path results = work.path() / "results";
    fs::create_directory(results);
    const std::string plan = write_plan(work.path(), "st1", R"(, "restart": true, "threshold_ratio": {"CH1": 0.02})");
    StationProcess station({plan, "--port", chip->path(), "--serial", "RO-1", "--results", results.string()}, {},
                           {results.string()});
    EXPECT_EQ(station.wait(), 2) << station.output();
    EXPECT_NE(station.output().find("cannot write in the results folder " + results.string()), std::string::npos)
        << station.output();
    EXPECT_EQ(station.output().find("PASS"), std::string::npos) << station.output();
    // The chip's log holds the board's set-up alone: no command of the station.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(log), "tpsim 1 20 300\ntpsim 2 20 300\n");
    EXPECT_TRUE(fs::is_empty(results));
}

TEST(StationTest, EvidenceThatCannotBeWrittenAtTheEndIsAnError)
{
    if (!ready()) GTEST_SKIP() << "SENVIK_VIRTUAL_CHIP and SENVIK_PROGRAM name the chip and the program";
    // Each case spoils one file of the board while its noise is measured.
    const struct {
        const char* what;
        std::function<void(const fs::path& csv)> spoil;
        const char* says;
        bool result_kept;
    } cases[] = {
        {"results folder gone", [](const fs::path&) {
             fs::rename("results", "results.gone");
             std::ofstream("results") << "in the way";
         },
         "cannot write the result", false},
        {"JUnit report", [](const fs::path& csv) { fs::create_directory(fs::path(csv).replace_extension(".xml")); },
         "cannot write the JUnit report", true},
        {"CSV", [](const fs::path& csv) {
             fs::remove(csv);
             fs::create_directory(csv);
         },
         "cannot write the CSV", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir work;
        auto chip = board_chip({"", {{1, {20, 300}}, {2, {20, 300}}}});
        StationProcess station({write_plan(work.path(), "st1", R"(, "noise_samples": 300)"), "--port", chip->path(),
                                "--serial", "E-1", "--results", "results"});
        ASSERT_TRUE(wait_until([&] { return !files_with("results", ".csv").empty(); }, 30.0)) << station.output();
        ASSERT_TRUE(station.wait_output("Noise:")) << station.output();
        c.spoil(files_with("results", ".csv").front());
        EXPECT_EQ(station.wait(), 2) << station.output();
        EXPECT_NE(station.output().find(c.says), std::string::npos) << station.output();
        EXPECT_NE(station.output().find("\nERROR  board E-1"), std::string::npos) << station.output();
        const auto kept = files_with("results", ".json");
        ASSERT_EQ(kept.size(), c.result_kept ? 1u : 0u);
        if (c.result_kept) {
            const auto json = nlohmann::json::parse(read_file(kept[0]));
            EXPECT_EQ(json["outcome"], "ERROR");
            EXPECT_NE(json["error"].get<std::string>().find(c.says), std::string::npos) << json["error"];
        }
    }
}
