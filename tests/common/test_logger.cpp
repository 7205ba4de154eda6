/*
 * Drives the logger through its static calls and reads back what reached the log file, the console
 * and the user handler. A test starts the logger by constructing a Logger, writes records, calls
 * close() and only then reads data/Senvik.log. Each start writes three host lines tagged [User]
 * first, so line counts and indexes begin after those. Logger state is shared by the whole
 * process, so the fixture resets it after each test.
 */
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/tempDir.h"
#include "senvik/common/logger.h"

namespace {

// One call of the user handler, with its own copies of the tag and message, which arrive there as
// references.
struct Captured {
    Loggerlevel level;
    std::string tag;
    std::string msg;
};

// A final line feed adds no extra entry, but a blank line in the text is kept: "a\n\n" gives "a"
// and "". The line counts in these tests rely on that.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    // The handler set in a test may capture that test's locals by reference, and these are gone by
    // now, so it is removed before close(). The fixture's members are destroyed after TearDown, so
    // the log is closed while dir still exists.
    void TearDown() override
    {
        Logger::_set_user_handler({});
        Logger::close();
    }
    std::string log_text() { return read_file(dir.path() / "data" / "Senvik.log"); }
    TempWorkDir dir;
};

TEST_F(LoggerTest, ControlCharactersCannotForgeALineOrDriveTheTerminal)
{
    testing::internal::CaptureStdout();
    // The temporary object dies at the end of this statement, yet logging goes on until close(),
    // because the settings live outside the object.
    Logger(Loggerlevel::debug, true);
    Logger::w("Serial", "x\r2024-01-01 00:00:00,000,ERROR,[Senvik] forged\x1b[2J\x07");
    Logger::i("Parser", "data value table:\n");  // a line feed of the program's own stays
    const std::string console = testing::internal::GetCapturedStdout();
    Logger::close();
    // The carriage return is shown as \x0d here, not as the \r that escape_control gives.
    const std::string forged = "[Serial] x\\x0d2024-01-01 00:00:00,000,ERROR,[Senvik] forged\\x1b[2J\\x07";
    const auto file = lines_of(log_text());
    ASSERT_EQ(file.size(), 6u);  // three host lines, ours, and the empty line after the table head
    // The timestamp takes 23 characters, 10 for the date, 1 space, 8 for the time and 4 for the
    // comma and milliseconds; one separator follows, so the level starts at 24.
    EXPECT_EQ(file[3].substr(24), "WARNING," + forged);
    EXPECT_EQ(file[4].substr(24), "INFO,[Parser] data value table:");
    EXPECT_EQ(file[5], "");
    EXPECT_NE(console.find(forged), std::string::npos);
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
}

TEST_F(LoggerTest, FileAndConsoleLayouts)
{
    testing::internal::CaptureStdout();
    Logger(Loggerlevel::debug, true);
    Logger::i("Senvik", "Starting Senvik");
    Logger::d("Parser", "a, b");
    Logger::w("Serial", "Port is not available");
    Logger::e("Worker", "invalid channel number 15");
    const std::string console = testing::internal::GetCapturedStdout();
    Logger::close();

    // File and console lines differ only in the separators after the timestamp: commas around the
    // level in the file, spaces on the console.
    const std::regex file_line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3},(DEBUG|INFO|WARNING|ERROR),\[\w+\] .*$)");
    const std::regex console_line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (DEBUG|INFO|WARNING|ERROR) \[\w+\] .*$)");
    const auto file = lines_of(log_text());
    ASSERT_EQ(file.size(), 7u);  // three host lines, then ours
    for (const auto& line : file) EXPECT_TRUE(std::regex_match(line, file_line)) << line;
    EXPECT_NE(file[0].find(",INFO,[User] Platform: "), std::string::npos);
    EXPECT_NE(file[1].find(",INFO,[User] Path: "), std::string::npos);
    EXPECT_NE(file[2].find(",INFO,[User] Qt runtime: "), std::string::npos);
    EXPECT_EQ(file[3].substr(24), "INFO,[Senvik] Starting Senvik");
    EXPECT_EQ(file[4].substr(24), "DEBUG,[Parser] a, b");
    EXPECT_EQ(file[5].substr(24), "WARNING,[Serial] Port is not available");
    EXPECT_EQ(file[6].substr(24), "ERROR,[Worker] invalid channel number 15");

    const auto out = lines_of(console);
    ASSERT_EQ(out.size(), 7u);
    for (const auto& line : out) EXPECT_TRUE(std::regex_match(line, console_line)) << line;
    EXPECT_EQ(out[3].substr(24), "INFO [Senvik] Starting Senvik");
}

TEST_F(LoggerTest, InfoLevelDropsDebugButTheHookStillReceivesIt)
{
    std::vector<Captured> seen;
    Logger(Loggerlevel::info, false);
    // Installed after the logger has started, so the three captured calls below are the ones this
    // test makes. The 42 is stored as std::any and handed back on each call; any_cast would throw
    // if its type were not int.
    Logger::_set_user_handler([&](const std::any& arg, Loggerlevel level, const std::string& tag,
                                  const std::string& msg) {
        EXPECT_EQ(std::any_cast<int>(arg), 42);
        seen.push_back({level, tag, msg});
    }, 42);
    Logger::d("Parser", "hidden");
    Logger::i("Parser", "shown");
    Logger::v(Loggerlevel::error, "Parser", "verbose only");
    Logger::close();

    const std::string text = log_text();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // Even with error passed as its level, a v record stays out of the file at info level and
    // reaches only the handler.
    EXPECT_EQ(text.find("verbose only"), std::string::npos);
    EXPECT_NE(text.find(",INFO,[Parser] shown"), std::string::npos);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].level, Loggerlevel::debug);
    EXPECT_EQ(seen[0].msg, "hidden");
    EXPECT_EQ(seen[1].level, Loggerlevel::info);
    EXPECT_EQ(seen[2].level, Loggerlevel::verbose);  // v ignores its own level argument
    EXPECT_EQ(seen[2].tag, "Parser");
}

TEST_F(LoggerTest, MessageEndingInLineFeedLeavesAnEmptyLineAndRunsAppend)
{
    Logger(Loggerlevel::debug, false);
    Logger::i("Senvik", "Finishing Senvik\n");
    Logger::close();
    Logger(Loggerlevel::debug, false);  // a second run appends
    Logger::i("Senvik", "again");
    Logger::close();

    const auto lines = lines_of(log_text());
    // The first run leaves 3 host lines, the record and an empty line, 5 in all; the second adds 3
    // host lines and its record. That makes 9, with "again" at index 8.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[3].find("[Senvik] Finishing Senvik"), std::string::npos);
    EXPECT_EQ(lines[4], "");
    EXPECT_NE(lines[8].find("[Senvik] again"), std::string::npos);
}

TEST_F(LoggerTest, LargeLogFileKeepsGrowing)
{
    Logger(Loggerlevel::debug, false);
    const std::string filler(1000, 'x');
    for (int k = 0; k < 120; ++k) Logger::i("Senvik", filler);  // well past 51200 bytes
    Logger::close();
    const auto size = std::filesystem::file_size(dir.path() / "data" / "Senvik.log");
    // The messages alone come to 120,000 bytes, so timestamps and tags push the file above this
    // bound. A log cut or rotated at 51200 bytes would fail here or at the next check.
    EXPECT_GT(size, 120u * 1000u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "Senvik.log.1"));
}

TEST_F(LoggerTest, ConcurrentRecordsNeverMixWithinALine)
{
    Logger(Loggerlevel::debug, false);
    constexpr int threads = 6, per_thread = 1500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            // Length and letter both depend on the thread: thread 2 writes 64 times 'c' under tag
            // T2, so a piece of another thread's record shows up in the body.
            const std::string body(50 + t * 7, static_cast<char>('a' + t));
            const std::string tag = fmt::format("T{}", t);
            for (int k = 0; k < per_thread; ++k) Logger::i(tag, body);
        });
    for (auto& th : pool) th.join();
    Logger::close();

    const std::regex line_re(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3},INFO,\[T(\d)\] ([a-z]+)$)");
    int records = 0;
    for (const auto& line : lines_of(log_text())) {
        if (line.find("[User]") != std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        const int t = std::stoi(m[1]);
        // The pattern would accept a mix of letters; comparing with the body rebuilt from the
        // tag's digit is what detects mixing.
        EXPECT_EQ(m[2].str(), std::string(50 + t * 7, static_cast<char>('a' + t)));
        ++records;
    }
    // Catches lost records, which the loop can't see: 6 threads times 1500 make 9000.
    EXPECT_EQ(records, threads * per_thread);
}

TEST_F(LoggerTest, UnwritableDataDirectoryFallsBackToTheConsole)
{
    { std::ofstream blocker("data"); blocker << "a file in the way"; }
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Console output is off here, yet the record must appear on stdout, because a regular file
    // named data keeps the log directory from being made. The failure is reported on stderr, and
    // file_path() stays empty.
    Logger(Loggerlevel::debug, false);
    Logger::i("Senvik", "still logging");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("data"), std::string::npos);
    EXPECT_NE(out.find("INFO [Senvik] still logging"), std::string::npos);
    EXPECT_TRUE(Logger::file_path().empty());
}

}  // namespace
