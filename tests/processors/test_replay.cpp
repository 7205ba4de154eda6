// The replay source: plays a recording's lines into the parser queue in order, paced by the chip
// time, pauses, seeks through the index, discards commands and ends by itself at the end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/ReplaySource.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Recording {
    explicit Recording(const std::string& content)
    {
        static int n = 0;
        path = (fs::temp_directory_path() /
                ("senvik_replay_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".csv"))
                   .string();
        std::ofstream(path, std::ios::binary) << content;
    }
    ~Recording() { fs::remove(path); }
    std::string path;
};

// Value records every `step_ms` ms, a configuration record after each tenth.
std::string value_rows(int n, double step_ms, std::vector<std::string>* lines = nullptr)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string line = "vl," + std::to_string(static_cast<int>(i * step_ms)) + ",1," + std::to_string(i) + ",2,3";
        out += line + "\r\n";
        if (lines) lines->push_back(line);
        if (i % 10 == 9) {
            out += "cf,0,1,key,i,\"=" + std::to_string(i) + "\"\r\n";
            if (lines) lines->push_back("cf,0,1,key,i,=" + std::to_string(i));
        }
    }
    return out;
}

struct Replay {
    std::shared_ptr<ParserInQueue> in = std::make_shared<ParserInQueue>();
    std::shared_ptr<CommandQueue> commands = std::make_shared<CommandQueue>();
    ReplayProcess stage{in, commands};

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        while (auto item = in->get_nowait()) out.push_back(item->line);
        return out;
    }
    bool wait_end(double seconds = 60.0)
    {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (stage.is_running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !stage.is_running();
    }
};

TEST(ReplayStage, PlaysEveryGoodLineInOrderAndEndsByItself)
{
    std::vector<std::string> lines;
    std::string content = value_rows(3000, 1.0, &lines);
    content.insert(content.find("vl,5,"), "vl,oops,1,2,3,4\r\n");  // a bad row is skipped
    Recording rec(content);
    Replay r;
    ASSERT_TRUE(r.stage.open(rec.path, 0.0));
    r.stage.start();
    ASSERT_TRUE(r.wait_end());
    EXPECT_EQ(r.take(), lines);
    EXPECT_EQ(r.stage.end_reason(), "Replay finished");
    EXPECT_EQ(r.stage.bad_rows(), 1u);
    ASSERT_TRUE(r.stage.first_bad());
    EXPECT_EQ(r.stage.first_bad()->line_no, 6u);
    EXPECT_EQ(r.stage.position(), 1.0);
}

TEST(ReplayStage, ARecordingThatIsNotOneIsRefusedWithTheReason)
{
    Recording rec("hello,world\r\n");
    Replay r;
    EXPECT_FALSE(r.stage.open(rec.path, 1.0));
    EXPECT_NE(r.stage.end_reason().find("is not a Senvik recording: line 1: unknown record head 'hello'"),
              std::string::npos);
}

TEST(ReplayStage, ChipTimeSetsThePace)
{
    // 400 ms of chip time: at least that long at 1x, half of it at 2x; the lines stay the same.
    for (const double speed : {1.0, 2.0}) {
        Recording rec(value_rows(41, 10.0));
        Replay r;
        ASSERT_TRUE(r.stage.open(rec.path, speed));
        const auto t0 = Clock::now();
        r.stage.start();
        ASSERT_TRUE(r.wait_end());
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(static_cast<int>(400 / speed) - 5)) << speed;
        EXPECT_EQ(r.take().size(), 41u + 4u);
    }
}

TEST(ReplayStage, PauseHoldsAndSeekJumpsThroughTheIndex)
{
    std::vector<std::string> lines;
    Recording rec(value_rows(20000, 1.0, &lines));
    Replay r;
    ASSERT_TRUE(r.stage.open(rec.path, 1.0));
    r.stage.set_paused(true);
    r.stage.start();
    for (int i = 0; i < 6000 && !r.stage.index().ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(r.stage.index().ready());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r.stage.lines_played(), 0u);

    ASSERT_TRUE(r.stage.seek(0.5));
    r.stage.set_speed(0.0);
    r.stage.set_paused(false);
    ASSERT_TRUE(r.wait_end());
    const std::vector<std::string> played = r.take();
    ASSERT_FALSE(played.empty());
    // Everything from about the middle on, in order, to the last line.
    const auto first = std::find(lines.begin(), lines.end(), played.front());
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(std::vector<std::string>(first, lines.end()), played);
    const auto at = static_cast<double>(first - lines.begin()) / static_cast<double>(lines.size());
    EXPECT_NEAR(at, 0.5, 0.03);  // half of the bytes; later rows are a little longer
}

TEST(ReplayStage, CommandsAreDiscardedNotSent)
{
    Recording rec(value_rows(200, 5.0));
    Replay r;
    ASSERT_TRUE(r.stage.open(rec.path, 1.0));
    r.stage.start();
    r.commands->put("restart");
    r.commands->put("tpctrl output 1");
    for (int i = 0; i < 2000 && r.stage.commands_discarded() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.stage.commands_discarded(), 2u);
    EXPECT_TRUE(r.commands->empty());
    r.stage.stop();
    r.stage.join(60);
}

}  // namespace

namespace {

// A recording of a chip that restarted halfway: its clock starts again at 0. The replay's view
// places the second run after the first; the recording itself is left as it is.
TEST(ReplayWorker, ARestartedClockInARecordingIsPlacedAfterTheDataBeforeIt)
{
    Recording rec(value_rows(100, 10.0) + value_rows(100, 10.0));
    const auto worker = Worker::for_replay(rec.path, 0.0, 1000);
    ASSERT_TRUE(worker->start());
    // The readings reach the buffers as the parser hands them on, after the source has ended.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (worker->get_time_buffer(1).size() < 200 && Clock::now() < until) {
        worker->consume_queue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker->stop();
    std::vector<double> times = worker->get_time_buffer(1);  // newest first
    ASSERT_EQ(times.size(), 200u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i - 1], times[i]) << i;
    ASSERT_EQ(worker->clock().restarts().size(), 1u);
    EXPECT_GT(worker->clock().restarts()[0].time, 990.0);
    EXPECT_DOUBLE_EQ(times.front(), 990.0 + worker->clock().offset());
}

}  // namespace
