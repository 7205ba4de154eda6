#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tempDir.h"
#include "senvik/common/exportFile.h"
#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/numberFormat.h"
#include "senvik/processors/Csv.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"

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

// The export under a full disk, a vanished folder and fields that spreadsheets would run.
using testsupport::wait_until;

namespace {

// A disk whose free space the test sets: writes take what fits and then fail with ENOSPC, as a
// full file system does. Shared with the test, which reads what reached the "disk".
struct FakeDisk {
    std::mutex mutex;
    std::string content;
    std::size_t free = SIZE_MAX;
    int opens = 0;

    std::string text()
    {
        std::lock_guard lock(mutex);
        return content;
    }
    void set_free(std::size_t bytes)
    {
        std::lock_guard lock(mutex);
        free = bytes;
    }
};

class FakeFile : public ExportFile {
public:
    explicit FakeFile(std::shared_ptr<FakeDisk> disk) : _disk(std::move(disk)) {}
    bool open(const std::string&) override
    {
        std::lock_guard lock(_disk->mutex);
        ++_disk->opens;
        _open = true;
        return true;
    }
    long write(const char* data, std::size_t size) override
    {
        std::lock_guard lock(_disk->mutex);
        const std::size_t n = std::min(size, _disk->free);
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        _disk->content.append(data, n);
        _disk->free -= n;
        return static_cast<long>(n);
    }
    bool replaced() const override { return false; }
    void close() override { _open = false; }
    bool is_open() const override { return _open; }

private:
    std::shared_ptr<FakeDisk> _disk;
    bool _open = false;
};

Fields row(int i) { return {"vl", std::to_string(i), "3", "100", "98", "90"}; }
std::string row_text(int i) { return "vl," + std::to_string(i) + ",3,100,98,90\r\n"; }

// Every row on disk is one whole row of the sequence, in order; returns their numbers.
std::vector<int> whole_rows(const std::string& text)
{
    std::vector<int> numbers;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "cut row at the end: " << text.substr(at);
        if (end == std::string::npos) break;
        const std::string line = text.substr(at, end - at);
        const int n = std::stoi(line.substr(3));
        EXPECT_EQ(line + "\r\n", row_text(n)) << "cut or glued row";
        numbers.push_back(n);
        at = end + 2;
    }
    return numbers;
}

TEST(CsvFullDisk, RowsAreNeverCutOrGluedAndTheLostCountIsLogged)
{
    TempWorkDir dir;
    LogCapture log;
    auto disk = std::make_shared<FakeDisk>();
    auto queue = std::make_shared<StoreQueue>();
    CSVProcess csv(queue, "run.csv", 0.02, std::make_unique<FakeFile>(disk));
    csv.start();

    queue->put(row(0));
    ASSERT_TRUE(wait_until([&] { return csv.rows_written() == 1; }));
    // The disk fills in the middle of the next row.
    disk->set_free(row_text(1).size() / 2);
    for (int i = 1; i <= 3; ++i) queue->put(row(i));
    ASSERT_TRUE(log.wait_for("CSV", "Can't write to the CSV file (No space left on device); "
                                               "rows wait and are retried"));
    EXPECT_EQ(csv.rows_written(), 1u);
    // Space returns: the cut row is completed first, then the rest follows in order.
    disk->set_free(SIZE_MAX);
    queue->put(row(4));
    ASSERT_TRUE(wait_until([&] { return csv.rows_written() == 5; }));
    csv.stop();
    ASSERT_TRUE(csv.join(120));
    EXPECT_EQ(whole_rows(disk->text()), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(csv.rows_lost(), 0u);
    EXPECT_TRUE(log.contains("CSV", "5 rows written to run.csv"));
}

TEST(CsvFullDisk, RowsBeyondTheBufferAreCountedLostAndReportedWhenWritingResumes)
{
    TempWorkDir dir;
    LogCapture log;
    auto disk = std::make_shared<FakeDisk>();
    disk->set_free(0);
    auto queue = std::make_shared<StoreQueue>();
    CSVProcess csv(queue, "run.csv", 0.02, std::make_unique<FakeFile>(disk));
    csv.start();
    const int rows = static_cast<int>(CSVProcess::max_pending_bytes / row_text(0).size()) + 5000;
    for (int i = 0; i < rows; ++i) queue->put(row(i));
    ASSERT_TRUE(wait_until([&] { return queue->empty() && csv.rows_lost() > 0; }, 60));
    disk->set_free(SIZE_MAX);
    queue->put(row(rows));
    ASSERT_TRUE(wait_until([&] { return log.count("CSV", "Writing to the CSV file resumed: " +
                                                              group_thousands(csv.rows_lost()) +
                                                              " rows lost since the export started") == 1; },
                           60))
        << csv.rows_lost();
    csv.stop();
    ASSERT_TRUE(csv.join(120));
    const std::vector<int> stored = whole_rows(disk->text());
    // What was kept is the oldest part, whole and in order; the newest row after the gap too.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), 0);
    EXPECT_EQ(stored.back(), rows);
    EXPECT_EQ(stored.size() + csv.rows_lost(), static_cast<std::size_t>(rows) + 1);
    EXPECT_EQ(csv.rows_written(), stored.size());
}

TEST(CsvExportFolder, RemovedWhileExportingIsMadeAgainAndRowsKeepArriving)
{
    TempWorkDir dir;
    LogCapture log;
    auto queue = std::make_shared<StoreQueue>();
    CSVProcess csv(queue, "out/run.csv", 0.02);
    csv.start();
    queue->put(row(0));
    ASSERT_TRUE(wait_until([&] { return read_file("out/run.csv") == row_text(0); }));
    fs::remove_all("out");
    int next = 1;
    // Rows go on arriving; the next drain notices and writes them into a new file.
    ASSERT_TRUE(wait_until([&] {
        queue->put(row(next++));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists("out/run.csv") && !read_file("out/run.csv").empty();
    }, 30));
    csv.stop();
    ASSERT_TRUE(csv.join(120));
    EXPECT_TRUE(log.contains(Loggerlevel::warning, "CSV",
                             "CSV file out/run.csv was removed or replaced; writing to a new file of that name"));
    // Every row put after the removal is in the new file, whole and in order.
    std::vector<int> expected;
    for (int i = 1; i < next; ++i) expected.push_back(i);
    EXPECT_EQ(whole_rows(read_file("out/run.csv")), expected);
}

TEST(CsvFormulaSafe, FieldsASpreadsheetWouldRunGetAnApostrophe)
{
    struct Case {
        const char* field;
        const char* written;
    };
    const std::vector<Case> cases{
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"-", "'-"},
        {"-12.5", "-12.5"},
        {"+3", "+3"},
        {"-1e-3", "-1e-3"},
        {"-.5", "-.5"},
        {"12", "12"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSVProcess::format_row({c.field}, true), std::string(c.written) + "\r\n") << c.field;
        EXPECT_EQ(CSVProcess::format_row({c.field}, false), CSVProcess::format_row({c.field})) << c.field;
    }

    // The stage guards by default; turned off, fields are stored as they came.
    TempWorkDir dir;
    for (const bool safe : {true, false}) {
        auto queue = std::make_shared<StoreQueue>();
        CSVProcess csv(queue, safe ? "safe.csv" : "plain.csv", 0.02);
        if (!safe) csv.set_formula_safe(false);
        csv.start();
        queue->put({"cf", "-1", "name", "str", "=1+1"});
        csv.stop();
        ASSERT_TRUE(csv.join(120));
    }
    EXPECT_EQ(read_file("safe.csv"), "cf,-1,name,str,'=1+1\r\n");
    EXPECT_EQ(read_file("plain.csv"), "cf,-1,name,str,=1+1\r\n");
}

}  // namespace

namespace {

class CsvPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("senvik_csv_pipeline_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    fs::path old_cwd_;
    fs::path dir_;
};

std::vector<std::vector<std::string>> read_rows(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "row without CR LF: " << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Simulator -> parser -> CSV through a real Worker: every generated line becomes exactly one
// row, in order, including the lines that were still queued when the run stopped.
TEST_F(CsvPipelineTest, EveryGeneratedLineIsExported)
{
    Worker worker("Sine Simulator", 0.002, 100, SourceType::simulator, true, "export/run.csv");
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.has_csv_stage());

    // Take the readings ourselves (instead of the plot timer) to know every line that was parsed.
    std::deque<Reading> before_stop;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (before_stop.size() < 3000 && std::chrono::steady_clock::now() < deadline) {
        worker.passer_out_queue()->drain_into(before_stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.stop();
    // stop() loads what was still waiting into the buffers; the parser's final drain, after the
    // source had stopped, leaves its readings on the queue.
    std::uint64_t loaded_by_stop = 0;
    for (int ch = 0; ch < Worker::channel_slots; ++ch) loaded_by_stop += worker.time_buffer(ch)->appended();
    std::deque<Reading> after_stop;
    worker.passer_out_queue()->drain_into(after_stop);
    const std::size_t generated = before_stop.size() + loaded_by_stop + after_stop.size();
    ASSERT_GE(before_stop.size(), 3000u);
    // The simulator writes whole passes of 14 lines, so a complete run is a multiple of 14.
    EXPECT_EQ(generated % 14, 0u);

    const auto rows = read_rows("export/run.csv");
    ASSERT_EQ(rows.size(), generated);
    auto expect_row = [&](std::size_t i, const Reading& r) {
        ASSERT_EQ(rows[i].size(), 6u) << i;
        EXPECT_EQ(std::stod(rows[i][1]), r.time) << i;
        EXPECT_EQ(std::stoll(rows[i][2]), r.channel) << i;
        EXPECT_EQ(std::stod(rows[i][3]), r.values[0]) << i;
    };
    for (std::size_t i = 0; i < before_stop.size(); ++i) expect_row(i, before_stop[i]);
    for (std::size_t i = 0; i < after_stop.size(); ++i) expect_row(rows.size() - after_stop.size() + i, after_stop[i]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u) << i;
        EXPECT_EQ(rows[i][0], "vl") << i;
        ASSERT_EQ(rows[i][2], std::to_string(i % 14 + 1)) << i;  // whole passes, in order
    }
}

}  // namespace
