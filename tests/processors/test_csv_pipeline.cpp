#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/pipeline/worker.h"

namespace fs = std::filesystem;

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
