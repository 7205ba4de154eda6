#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tempDir.h"
#include "senvik/common/logger.h"
#include "senvik/processors/Csv.h"

namespace fs = std::filesystem;

namespace {

// Runs every test in a fresh temporary working directory and records the log.
class CsvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("senvik_csv_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        Logger::_set_user_handler([this](const std::any&, Loggerlevel level, const std::string& tag,
                                         const std::string& msg) {
            std::lock_guard lock(mutex_);
            logs_.push_back({level, tag + "|" + msg});
        });
    }
    void TearDown() override
    {
        Logger::_set_user_handler({});
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // Constructs the stage on `path`, starts it, stores `rows`, stops it and waits for its end.
    void run_stage(const std::string& path, const std::vector<Fields>& rows)
    {
        auto queue = std::make_shared<StoreQueue>();
        CSVProcess csv(queue, path, 0.05);
        csv.start();
        for (const auto& r : rows) queue->put(r);
        csv.stop();
        ASSERT_TRUE(csv.join(120));
        EXPECT_TRUE(queue->empty());
    }

    std::vector<std::string> messages(Loggerlevel level)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [l, m] : logs_)
            if (l == level) out.push_back(m);
        return out;
    }
    bool logged(const std::string& msg)
    {
        const auto infos = messages(Loggerlevel::info);
        return std::find(infos.begin(), infos.end(), "CSV|" + msg) != infos.end();
    }

    fs::path old_cwd_;
    fs::path dir_;
    std::mutex mutex_;
    std::vector<std::pair<Loggerlevel, std::string>> logs_;
};

const std::vector<Fields> kRows{{"vl", "1234", "3", "100", "98", "90"}, {"tg", "1", "2", "3", "4", "5", "6", "7", "8"}};
const std::string kRowsText = "vl,1234,3,100,98,90\r\ntg,1,2,3,4,5,6,7,8\r\n";

TEST_F(CsvTest, SplitsTheExportPath)
{
    struct Case {
        const char* path;
        const char* dir;
        std::optional<std::string> file;
    };
    const std::vector<Case> cases{
        {"data/run.csv", "data", "run.csv"}, {"data/", "data", std::nullopt},
        {"logs/a/b/run.csv", "logs/a/b", "run.csv"}, {"run", "", "run"},
        {"", "", std::nullopt}, {"/run.csv", "/", "run.csv"},
        {"data//x", "data", "x"}, {"/", "/", std::nullopt},
    };
    for (const auto& c : cases) {
        CSVProcess csv(std::make_shared<StoreQueue>(), c.path);
        EXPECT_EQ(csv.directory_part(), c.dir) << c.path;
        EXPECT_EQ(csv.file_part(), c.file) << c.path;
    }
    EXPECT_TRUE(logged("CSV Process ready"));
}

TEST_F(CsvTest, WritesToTheComposedFile)
{
    struct Case {
        const char* path;
        const char* file;  // expected file, relative to the working directory
    };
    const std::vector<Case> cases{
        {"data/run.csv", "data/run.csv"},
        {"logs/a/b/run.csv", "logs/a/b/run.csv"},  // missing parents are created
        {"run", "run.csv"},
        {"out/my.data.csv", "out/my.data.csv"},
        {"out/a.csv.bak", "out/a.csv"},
    };
    for (const auto& c : cases) {
        run_stage(c.path, kRows);
        EXPECT_EQ(read_file(c.file), kRowsText) << c.path;
        EXPECT_TRUE(logged(std::string("create file ") + c.file)) << c.path;
        EXPECT_TRUE(logged(std::string("Storing in ") + c.file)) << c.path;
    }
    EXPECT_TRUE(messages(Loggerlevel::warning).empty());
}

TEST_F(CsvTest, WithoutAFilePartTheNameIsTheUtcStartTime)
{
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.csv)");
    for (const std::string dir : {"data", ""}) {
        run_stage(dir.empty() ? "" : dir + "/", kRows);
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir.empty() ? fs::path(".") : fs::path(dir)))
            if (e.is_regular_file()) found.push_back(e.path());
        ASSERT_EQ(found.size(), 1u) << dir;
        EXPECT_TRUE(std::regex_match(found[0].filename().string(), stamp)) << found[0];
        EXPECT_EQ(read_file(found[0]), kRowsText);
        fs::remove(found[0]);
    }
}

TEST_F(CsvTest, DefaultNameIsUtcEvenInAnotherTimeZone)
{
    // A zone five hours east of UTC: a name made from local time would be five hours off.
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "XYZ-5", 1);
    ::tzset();
    const std::string name = CSVProcess::default_file_name();
    const std::time_t now = std::time(nullptr);
    old_tz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    std::tm parsed{};
    ASSERT_NE(::strptime(name.c_str(), "%Y-%m-%d_%H-%M-%S", &parsed), nullptr) << name;
    EXPECT_LE(std::abs(static_cast<long long>(::timegm(&parsed) - now)), 60) << name;
}

TEST_F(CsvTest, AppendsAcrossRuns)
{
    run_stage("data/run.csv", {kRows[0]});
    run_stage("data/run.csv", {kRows[1]});
    EXPECT_EQ(read_file("data/run.csv"), kRowsText);
    EXPECT_TRUE(logged("Storing in data/run.csv"));
    EXPECT_TRUE(logged("Append Storing in data/run.csv"));
}

TEST_F(CsvTest, MinimalQuotingAndCrLf)
{
    struct Case {
        Fields fields;
        const char* row;
    };
    const std::vector<Case> cases{
        {{"vl", "1234", "3", "100", "98", "90"}, "vl,1234,3,100,98,90\r\n"},
        {{"cf", "say \"hi\"", ""}, "cf,\"say \"\"hi\"\"\",\r\n"},
        {{"a,b", "c\nd", "e\rf", " g "}, "\"a,b\",\"c\nd\",\"e\rf\", g \r\n"},
        {{"\"", "x"}, "\"\"\"\",x\r\n"},
        {{""}, "\r\n"},
        {{"h\xc3\xa9"}, "h\xc3\xa9\r\n"},  // text passes through as its UTF-8 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(CSVProcess::format_row(c.fields), c.row);

    std::vector<Fields> rows;
    for (const auto& c : cases) rows.push_back(c.fields);
    run_stage("q.csv", rows);
    std::string expected;
    for (const auto& c : cases) expected += c.row;
    EXPECT_EQ(read_file("q.csv"), expected);
}

TEST_F(CsvTest, RecordsStoredJustBeforeStopAreWritten)
{
    // A long poll period: the stage is asleep after its first drain when the records arrive,
    // so only the drain after the stop event can write them. The stop also wakes it at once.
    auto queue = std::make_shared<StoreQueue>();
    CSVProcess csv(queue, "late.csv", 3600);
    csv.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists("late.csv") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists("late.csv"));
    for (int i = 0; i < 1000; ++i) queue->put({"vl", std::to_string(i), "1", "2", "3", "4"});
    csv.stop();
    ASSERT_TRUE(csv.join(120));
    const std::string text = read_file("late.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
    EXPECT_NE(text.find("vl,999,1,2,3,4\r\n"), std::string::npos);
    EXPECT_TRUE(logged("Process finishing..."));
    EXPECT_TRUE(logged("Process finished"));
}

TEST_F(CsvTest, RowsReachTheDiskWhileRunning)
{
    auto queue = std::make_shared<StoreQueue>();
    CSVProcess csv(queue, "live.csv", 0.05);
    csv.start();
    queue->put(kRows[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file("live.csv") != "vl,1234,3,100,98,90\r\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file("live.csv"), "vl,1234,3,100,98,90\r\n");
    csv.stop();
    ASSERT_TRUE(csv.join(120));
}

TEST_F(CsvTest, UnwritableTargetWarnsOnceAndDiscards)
{
    std::ofstream("blocker") << "x";    // a file where a directory should be
    fs::create_directories("dir.csv");  // a directory where the file should be
    for (const char* path : {"blocker/run.csv", "dir.csv"}) {
        {
            std::lock_guard lock(mutex_);
            logs_.clear();
        }
        auto queue = std::make_shared<StoreQueue>();
        CSVProcess csv(queue, path, 0.05);
        csv.start();
        for (int i = 0; i < 100; ++i) queue->put(kRows[0]);
        // The stage keeps running and empties the queue, so it cannot grow without bound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!queue->empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(queue->empty()) << path;
        EXPECT_TRUE(csv.is_running()) << path;
        queue->put(kRows[0]);
        csv.stop();
        ASSERT_TRUE(csv.join(120));
        EXPECT_TRUE(queue->empty()) << path;
        // One warning for the target; at stop, how many rows went nowhere.
        const auto warnings = messages(Loggerlevel::warning);
        ASSERT_EQ(warnings.size(), 2u) << path;
        EXPECT_EQ(warnings[1], "CSV|Export stopped: 101 rows lost since the export started") << path;
        EXPECT_TRUE(logged("Process finished")) << path;
    }
    EXPECT_TRUE(fs::is_regular_file("blocker"));
    EXPECT_TRUE(fs::is_directory("dir.csv"));
}

TEST_F(CsvTest, AddPutsTimeThenValues)
{
    auto queue = std::make_shared<StoreQueue>();
    CSVProcess csv(queue, "a.csv");
    csv.add("12.5", {"x", "y"});
    EXPECT_EQ(queue->get_nowait(), (Fields{"12.5", "x", "y"}));
}

}  // namespace
