// The export under a full disk, a vanished folder and fields that spreadsheets would run.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/tempDir.h"
#include "senvik/common/exportFile.h"
#include "senvik/core/protocol/numberFormat.h"
#include "senvik/processors/Csv.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"

namespace fs = std::filesystem;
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
