// Serial stage against pseudo-terminals: the virtual chip, or a bare pty the test drives itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/pipeline/queueLimits.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Serial.h"

#include <QSerialPort>
#include "support/rawPty.h"
#include "support/virtualChipProcess.h"

using testsupport::LogCapture;
using testsupport::RawPty;
using testsupport::VirtualChipProcess;
using testsupport::wait_until;

namespace {

class SerialStageTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(SerialProcess::extra_ports_variable); }
    void TearDown() override
    {
        if (stage) {
            stage->stop();
            stage->join(30);
        }
        stage.reset();
        ::unsetenv(SerialProcess::extra_ports_variable);
    }

    void make_stage(const std::string& port, double read_timeout_s = Constants::serial_timeout_ms)
    {
        ::setenv(SerialProcess::extra_ports_variable, port.c_str(), 1);
        stage = std::make_unique<SerialProcess>(parser_in, commands, raw);
        ASSERT_TRUE(stage->open(port, Constants::serial_default_speed, read_timeout_s));
    }
    void start_stage(const std::string& port, double read_timeout_s = Constants::serial_timeout_ms)
    {
        make_stage(port, read_timeout_s);
        stage->start();
        ASSERT_TRUE(log.wait_for("Serial", "Port opened"));
    }
    // Takes everything now on the parser input queue into `items`.
    void drain()
    {
        while (auto item = parser_in->get_nowait()) items.push_back(*item);
    }
    std::vector<std::string> nonempty_lines()
    {
        drain();
        std::vector<std::string> lines;
        for (const auto& item : items)
            if (!item.line.empty()) lines.push_back(item.line);
        return lines;
    }
    std::vector<std::string> raw_items()
    {
        std::vector<std::string> out;
        while (auto item = raw->get_nowait()) out.push_back(*item);
        return out;
    }

    LogCapture log;  // declared first: outlives the stage, whose thread logs into it
    std::shared_ptr<ParserInQueue> parser_in = std::make_shared<ParserInQueue>();
    std::shared_ptr<CommandQueue> commands = std::make_shared<CommandQueue>();
    std::shared_ptr<RawDataQueue> raw = std::make_shared<RawDataQueue>();
    std::unique_ptr<SerialProcess> stage;
    std::vector<ParserInput> items;
};

TEST_F(SerialStageTest, ExtraPortsFollowTheEnumeratedOnesAndMustExist)
{
    RawPty a, b;
    const std::string list = "/dev/senvik-no-such-port::" + a.path() + ":" + b.path() + ":" + a.path();
    ::setenv(SerialProcess::extra_ports_variable, list.c_str(), 1);
    const std::vector<std::string> ports = SerialProcess::get_ports();
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[ports.size() - 2], a.path());
    EXPECT_EQ(ports.back(), b.path());
    EXPECT_EQ(std::count(ports.begin(), ports.end(), a.path()), 1);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "/dev/senvik-no-such-port"), 0);
}

TEST_F(SerialStageTest, OpenAcceptsOnlyTheExactListedName)
{
    RawPty pty;
    ::setenv(SerialProcess::extra_ports_variable, pty.path().c_str(), 1);
    std::string upper = pty.path();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const struct {
        std::string port;
        bool available;
    } cases[] = {{pty.path(), true}, {upper, false}, {pty.path() + "/", false}, {"", false}, {"/dev/pts", false}};
    for (const auto& c : cases) {
        SerialProcess s(parser_in, commands, raw);
        EXPECT_EQ(s.open(c.port, 921600), c.available) << c.port;
    }
}

TEST_F(SerialStageTest, OpensThePtyAtEveryOfferedSpeed)
{
    RawPty pty;
    ::setenv(SerialProcess::extra_ports_variable, pty.path().c_str(), 1);
    for (const std::string& speed : SerialProcess::get_speeds()) {
        log.clear();
        SerialProcess s(parser_in, commands, raw);
        ASSERT_TRUE(s.open(pty.path(), std::stod(speed)));
        s.start();
        EXPECT_TRUE(log.wait_for("Serial", "Port opened")) << speed;
        s.stop();
        EXPECT_TRUE(s.join(30));
        EXPECT_FALSE(log.contains("Serial", "Port is not opened")) << speed;
    }
}

TEST_F(SerialStageTest, ReadsChipLinesWithTerminatorsAndWritesCommands)
{
    VirtualChipProcess chip({"--predictable"});
    ASSERT_TRUE(chip.started()) << "SENVIK_VIRTUAL_CHIP=" << VirtualChipProcess::executable();
    start_stage(chip.path());
    commands->put("tpctrl -o 20 -c 6");
    ASSERT_TRUE(wait_until([&] { return nonempty_lines().size() >= 7; }));
    commands->put("tpctrl -o -1");

    const std::vector<std::string> lines = nonempty_lines();
    const std::string reply = ") tpctrl: output every 20 ms mask 0x6\r\n";
    EXPECT_EQ(lines[0].rfind("I (", 0), 0u);
    EXPECT_TRUE(lines[0].ends_with(reply)) << lines[0];
    const std::vector<std::string> expected{"vl,0,1,1000,1000,1000\r\n", "vl,0,2,2000,2000,2000\r\n",
                                            "vl,20,1,1001,1001,1000\r\n", "vl,20,2,2001,2001,2000\r\n",
                                            "vl,40,1,1002,1002,1000\r\n", "vl,40,2,2002,2002,2000\r\n"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 7), expected);
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_GE(items[i].stamp, items[i - 1].stamp);
        EXPECT_FALSE(items[i].is_text);
    }
    // The raw queue holds the same bytes as they were read.
    std::string raw_bytes, parsed_bytes;
    for (const std::string& r : raw_items()) raw_bytes += r;
    for (const std::string& l : lines) parsed_bytes += l;
    EXPECT_EQ(raw_bytes.substr(0, parsed_bytes.size()), parsed_bytes);
    EXPECT_TRUE(log.contains("Serial", "command write: tpctrl -o 20 -c 6\r\n"));
}

TEST_F(SerialStageTest, CommandsOnAQuietPortAreNotHeldByARead)
{
    // A read waits a minute for data that does not come; the commands queued meanwhile go out one
    // per read pass, and a pass ends early while a command waits.
    VirtualChipProcess chip({"--predictable"});
    ASSERT_TRUE(chip.started());
    start_stage(chip.path(), 60.0);
    for (int ch : {3, 4, 5}) commands->put("tpcfg -t " + std::to_string(ch) + " -t 1 -t 40");
    ASSERT_TRUE(wait_until([&] {
        int echoes = 0;
        for (const std::string& line : nonempty_lines()) echoes += line.find("threshold_ratio") != std::string::npos;
        return echoes >= 3;
    }));
}

TEST_F(SerialStageTest, SilentPortGivesAnEmptyItemPerTimeout)
{
    RawPty pty;
    start_stage(pty.path());
    ASSERT_TRUE(wait_until([&] {
        drain();
        return items.size() >= 2;
    }));
    for (const auto& item : items) EXPECT_EQ(item.line, "");
    EXPECT_GE(items[0].stamp, 0.4);  // a read waits for the whole time-out
    EXPECT_GE(items[1].stamp - items[0].stamp, 0.4);
    const std::vector<std::string> raws = raw_items();
    ASSERT_GE(raws.size(), 1u);
    EXPECT_EQ(raws[0], "");
}

TEST_F(SerialStageTest, LineCutByTheTimeoutReachesTheParserWhole)
{
    RawPty pty;
    start_stage(pty.path());
    pty.write("vl,12,3,100,");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // longer than the read time-out
    pty.write("90,80\r\nvl,13,3,1");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    pty.write("01,91,81\n");
    ASSERT_TRUE(wait_until([&] { return nonempty_lines().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(nonempty_lines(), (std::vector<std::string>{"vl,12,3,100,90,80\r\n", "vl,13,3,101,91,81\n"}));

    // The raw view keeps the pieces as read; put together they are the bytes sent.
    std::string joined;
    bool saw_piece = false;
    for (const std::string& r : raw_items()) {
        joined += r;
        saw_piece = saw_piece || r == "vl,12,3,100,";
    }
    EXPECT_TRUE(saw_piece);
    EXPECT_EQ(joined, "vl,12,3,100,90,80\r\nvl,13,3,101,91,81\n");
}

TEST_F(SerialStageTest, LinesThatArriveTogetherAreTakenInOneRead)
{
    // A chip at full rate sends a burst of lines at once: one read takes every whole line of it
    // (one raw item, one hand-over), and the cut line after them waits for its rest.
    RawPty pty;
    start_stage(pty.path());
    pty.write("vl,1,3,1,2,3\r\nvl,2,3,4,5,6\r\nvl,3,3,7,8,9\r\nvl,4,3,");
    ASSERT_TRUE(wait_until([&] { return nonempty_lines().size() >= 3; }));
    std::vector<std::string> raws;
    ASSERT_TRUE(wait_until([&] {
        for (std::string& r : raw_items())
            if (!r.empty()) raws.push_back(std::move(r));
        return !raws.empty();
    }));
    EXPECT_EQ(raws[0], "vl,1,3,1,2,3\r\nvl,2,3,4,5,6\r\nvl,3,3,7,8,9\r\n");
    pty.write("10,11,12\n");
    ASSERT_TRUE(wait_until([&] { return nonempty_lines().size() >= 4; }));
    EXPECT_EQ(nonempty_lines(), (std::vector<std::string>{"vl,1,3,1,2,3\r\n", "vl,2,3,4,5,6\r\n",
                                                          "vl,3,3,7,8,9\r\n", "vl,4,3,10,11,12\n"}));
}

TEST_F(SerialStageTest, ABusyPortIsReadAFewMillisecondsAtATime)
{
    // Lines that come a millisecond apart are taken several per read, and none is lost or split.
    RawPty pty;
    start_stage(pty.path());
    constexpr int kLines = 60;
    std::vector<std::string> sent;
    for (int i = 0; i < kLines; ++i) {
        sent.push_back("vl,1," + std::to_string(i) + ",10,20,30\r\n");
        pty.write(sent.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(wait_until([&] { return nonempty_lines().size() >= kLines; }));
    EXPECT_EQ(nonempty_lines(), sent);
    std::size_t reads = 0;
    for (const std::string& r : raw_items()) reads += !r.empty();
    EXPECT_LE(reads, kLines / 2u);
}

TEST_F(SerialStageTest, QueuedCommandsGoOutOnePerPassInOrder)
{
    RawPty pty;
    start_stage(pty.path());
    commands->put("tpctrl -o -1");
    commands->put("restart");
    std::string received;
    std::vector<std::pair<std::size_t, double>> arrivals;
    ASSERT_TRUE(wait_until([&] {
        pty.poll_into(received, &arrivals);
        return received.size() >= std::string("tpctrl -o -1\r\nrestart\r\n").size();
    }));
    EXPECT_EQ(received, "tpctrl -o -1\r\nrestart\r\n");
    // Between the two writes lies a read pass, cut short because the second command waits.
    ASSERT_TRUE(log.wait_for("Serial", "command write: restart\r\n"));
    const auto infos = log.messages("Serial", Loggerlevel::info);
    const auto first = std::find(infos.begin(), infos.end(), "command write: tpctrl -o -1\r\n");
    const auto second = std::find(infos.begin(), infos.end(), "command write: restart\r\n");
    EXPECT_TRUE(first != infos.end() && second != infos.end() && first < second);
}

TEST_F(SerialStageTest, StopEndsTheStageWithinAboutATimeout)
{
    RawPty pty;
    start_stage(pty.path());
    const auto t0 = std::chrono::steady_clock::now();
    stage->stop();
    ASSERT_TRUE(wait_until([&] { return !stage->is_running(); }, 30));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_TRUE(log.contains("Serial", "Process finishing..."));
    EXPECT_TRUE(log.contains("Serial", "Process finished"));
}

TEST_F(SerialStageTest, UnpluggedDeviceEndsTheStage)
{
    auto chip = std::make_unique<VirtualChipProcess>();
    ASSERT_TRUE(chip->started());
    start_stage(chip->path());
    commands->put("tpctrl -o 5 -c 32766");
    ASSERT_TRUE(wait_until([&] { return nonempty_lines().size() > 20; }));
    chip.reset();  // the chip exits: its pty disappears under the reading stage
    ASSERT_TRUE(wait_until([&] { return !stage->is_running(); }, 30));
    const auto warnings = log.messages("Serial", Loggerlevel::warning);
    ASSERT_EQ(warnings.size(), 1u);
    // The cause users recognise, not the errno text of the last ioctl.
    EXPECT_EQ(warnings[0], "Port read failed, closing it: device disconnected");
    EXPECT_EQ(stage->end_reason(), "device disconnected");
    EXPECT_TRUE(log.contains("Serial", "Process finished"));
}

TEST_F(SerialStageTest, PortGoneBeforeTheTaskStartsIsReported)
{
    // The stage is given a link to the pty, and the link goes first: a closed pty's number may be
    // given at once to another program's pty, which the stage must not find at the old path.
    std::string folder = (std::filesystem::temp_directory_path() / "senvik-serial-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string link = folder + "/ttyGONE";
    auto pty = std::make_unique<RawPty>();
    ASSERT_EQ(::symlink(pty->path().c_str(), link.c_str()), 0);
    make_stage(link);
    ::unlink(link.c_str());
    ::rmdir(folder.c_str());
    pty.reset();
    stage->start();
    ASSERT_TRUE(wait_until([&] { return !stage->is_running(); }, 30));
    EXPECT_TRUE(log.contains("Serial", "Port is not available"));
    EXPECT_FALSE(log.contains("Serial", "Port opened"));
}

// A port that cannot be opened says why in words that say what to do; a path relative to the
// working folder is opened there, not below /dev.
TEST_F(SerialStageTest, OpenFailuresSayWhyAndRelativePathsOpen)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("senvik-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string plain = (folder / "notes.txt").string();
    { std::ofstream(plain) << "not a device"; }
    struct Case {
        std::string port, why;
    };
    for (const Case& c : std::vector<Case>{{(folder / "ttyNONE").string(), "there is no " + (folder / "ttyNONE").string() + " (is the device plugged in?)"},
                                           {folder.string(), folder.string() + " is a folder, not a serial port"},
                                           {plain, plain + " is not a serial device"}}) {
        ::setenv(SerialProcess::extra_ports_variable, c.port.c_str(), 1);  // offered, as a command line offers it
        SerialProcess refused(parser_in, commands, raw);
        EXPECT_FALSE(refused.open(c.port, Constants::serial_default_speed));
        EXPECT_EQ(refused.end_reason(), c.why);
    }

    // Held by another program (here another port object of this one): "in use", not "no permission".
    RawPty pty;
    QSerialPort holder(QString::fromStdString(pty.path()));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    make_stage(pty.path());
    stage->start();
    ASSERT_TRUE(wait_until([&] { return !stage->is_running(); }, 30));
    EXPECT_EQ(stage->end_reason(), pty.path() + " is in use by another program: close that program and connect again");
    stage.reset();
    holder.close();

    // A relative path: a link in the working folder to the pty.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    ASSERT_EQ(::symlink(pty.path().c_str(), "ttyHERE"), 0);
    make_stage("ttyHERE");
    stage->start();
    EXPECT_TRUE(log.wait_for("Serial", "Port opened"));
    pty.write("T,1,100,5\n");
    EXPECT_TRUE(wait_until([&] { return !nonempty_lines().empty(); }));
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

// Through the Worker: the whole pipeline from the chip's pty to the ring buffers.
class SerialWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv(SerialProcess::extra_ports_variable); }
    LogCapture log;
};

TEST_F(SerialWorkerTest, ReadingsFromTheChipReachTheBuffers)
{
    VirtualChipProcess chip({"--predictable"});
    ASSERT_TRUE(chip.started());
    ::setenv(SerialProcess::extra_ports_variable, chip.path().c_str(), 1);
    Worker worker(chip.path(), 921600, 100, SourceType::serial);
    ASSERT_TRUE(worker.start());
    worker.send_command("tpctrl -o 10 -c 8");
    ASSERT_TRUE(wait_until([&] {
        worker.consume_queue();
        return worker.get_values_buffer(3, 0).size() >= 5;
    }));
    worker.send_command("tpctrl -o -1");
    const std::vector<double> raw = worker.get_values_buffer(3, 0);
    const std::vector<double> base = worker.get_values_buffer(3, 2);
    const std::vector<double> time = worker.get_time_buffer(3);
    ASSERT_GE(time.size(), 5u);
    // Newest first: tick n has time 10 n, raw 3000 + n, baseline 3000.
    for (std::size_t i = 0; i + 1 < time.size(); ++i) EXPECT_DOUBLE_EQ(time[i] - time[i + 1], 10.0);
    const double n = time.back() / 10.0;
    EXPECT_DOUBLE_EQ(raw.back(), 3000.0 + n);
    EXPECT_DOUBLE_EQ(base.back(), 3000.0);
    EXPECT_TRUE(worker.get_values_buffer(1, 0).empty());
    worker.stop();
    EXPECT_FALSE(worker.is_running());
}

TEST_F(SerialWorkerTest, UnlistedPortIsNotAvailable)
{
    Worker worker("/dev/senvik-no-such-port", 921600, 100, SourceType::serial);
    EXPECT_FALSE(worker.start());
    EXPECT_TRUE(log.contains("Worker", "Port is not available"));
    EXPECT_FALSE(worker.is_running());
    worker.stop();
}

TEST_F(SerialWorkerTest, UnplugTurnsIsRunningFalse)
{
    auto chip = std::make_unique<VirtualChipProcess>();
    ASSERT_TRUE(chip->started());
    ::setenv(SerialProcess::extra_ports_variable, chip->path().c_str(), 1);
    Worker worker(chip->path(), 921600, 100, SourceType::serial);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(log.wait_for("Serial", "Port opened"));
    EXPECT_TRUE(worker.is_running());
    chip.reset();
    EXPECT_TRUE(wait_until([&] { return !worker.is_running(); }, 30));
    worker.stop();
}

}  // namespace

// A peer that floods the serial line with noise: memory stays bounded, the log stays readable.

namespace {

TEST(SerialFlood, NoiseAtFullSpeedKeepsEveryQueueBoundedAndTheWarningsCounted)
{
    LogCapture log;
    RawPty pty;
    ::setenv(SerialProcess::extra_ports_variable, pty.path().c_str(), 1);
    Worker worker(pty.path(), 921600, 1000, SourceType::serial);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(log.wait_for("Serial", "Port opened"));

    // Noise until well past the raw queue's bound, plus at least two seconds for the summaries.
    // The window's raw feed is never taken here: the Log tab has fallen behind completely.
    std::mt19937 rng(12345);
    std::vector<char> noise(1 << 16);
    for (char& c : noise) c = static_cast<char>(rng());
    std::size_t sent = 0;
    std::size_t peak_raw = 0, peak_in = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto limit = t0 + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit &&
           (sent < 4 * QueueLimits::raw_data_bytes || std::chrono::steady_clock::now() < t0 + std::chrono::milliseconds(2500))) {
        const std::size_t n = pty.write_some(noise.data(), noise.size());
        sent += n;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        worker.consume_queue();  // the plot pass goes on
        peak_raw = std::max(peak_raw, worker.raw_data_queue()->bytes());
        peak_in = std::max(peak_in, worker.passer_in_queue()->bytes());
    }
    ASSERT_GE(sent, 4 * QueueLimits::raw_data_bytes);
    worker.stop();
    ::unsetenv(SerialProcess::extra_ports_variable);

    // One read is at most 64 KiB, so one item may pass the bound by that much.
    EXPECT_LE(peak_raw, QueueLimits::raw_data_bytes + 65 * 1024);
    EXPECT_LE(peak_in, QueueLimits::parser_in_bytes + 65 * 1024);
    EXPECT_GT(worker.raw_data_queue()->dropped_bytes(), 0u);
    const auto worker_warnings = log.messages("Worker", Loggerlevel::warning);
    ASSERT_FALSE(worker_warnings.empty());
    EXPECT_TRUE(std::regex_match(worker_warnings[0], std::regex("Log view fell behind: [0-9,]+ bytes of raw data dropped")))
        << worker_warnings[0];

    // The parser logged a handful in full and summed up the rest, about once a second.
    int full = 0, summaries = 0;
    for (const std::string& w : log.messages("Parser", Loggerlevel::warning)) {
        if (w.rfind("Can't decode unicode. Raw: b", 0) == 0) ++full;
        else if (std::regex_match(w, std::regex(R"(\.\.\. [0-9,]+ more lines could not be decoded)"))) ++summaries;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(full, 1);
    EXPECT_LE(full, 5 * (1 + static_cast<int>(seconds)));
    EXPECT_GE(summaries, 1);
    EXPECT_LE(summaries, 2 + static_cast<int>(seconds));
}

}  // namespace
