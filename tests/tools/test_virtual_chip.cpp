// The virtual chip as the other tests rely on it: replies over its pty, command log, TCP mode, end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/virtualChipProcess.h"
#include "tools/virtual_chip/padModel.h"

using testsupport::VirtualChipProcess;
using testsupport::wait_until;

namespace {

// Reads CR LF lines from a descriptor without blocking.
class LineReader {
public:
    explicit LineReader(int fd) : _fd(fd) { fcntl(_fd, F_SETFL, fcntl(_fd, F_GETFL) | O_NONBLOCK); }
    // Waits for `n` lines (10 s at most) and returns what came.
    std::vector<std::string> take(std::size_t n)
    {
        wait_until([&] {
            pump();
            return _lines.size() >= n;
        });
        std::vector<std::string> out(_lines.begin(), _lines.begin() + std::min(n, _lines.size()));
        _lines.erase(_lines.begin(), _lines.begin() + static_cast<long>(out.size()));
        return out;
    }

    // Waits for a line that ends with `suffix`; returns every line up to and including it.
    std::vector<std::string> take_through(const std::string& suffix)
    {
        std::size_t found = 0;
        wait_until([&] {
            pump();
            for (found = 0; found < _lines.size(); ++found)
                if (_lines[found].ends_with(suffix)) return true;
            return false;
        });
        return take(found + 1);
    }

private:
    void pump()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(_fd, buf, sizeof buf)) > 0) _bytes.append(buf, static_cast<std::size_t>(n));
        for (auto at = _bytes.find("\r\n"); at != std::string::npos; at = _bytes.find("\r\n")) {
            _lines.push_back(_bytes.substr(0, at));
            _bytes.erase(0, at + 2);
        }
    }
    int _fd;
    std::string _bytes;
    std::vector<std::string> _lines;
};

// Replaces the chip's clock in a record ("cf,123,..." → "cf,T,...") or text line ("I (123)" → "I (T)").
std::string without_time(const std::string& line)
{
    static const std::regex record("^(cf|tg),[0-9]+,");
    static const std::regex text("^([IE]) \\([0-9]+\\)");
    return std::regex_replace(std::regex_replace(line, record, "$1,T,"), text, "$1 (T)");
}

class ChipPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_path = std::filesystem::temp_directory_path() / ("senvik_chip_" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(log_path);
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--log", log_path});
        chip = std::make_unique<VirtualChipProcess>(args);
        ASSERT_TRUE(chip->started()) << "SENVIK_VIRTUAL_CHIP=" << VirtualChipProcess::executable();
        fd = ::open(chip->path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        reader = std::make_unique<LineReader>(fd);
    }
    void TearDown() override
    {
        if (fd >= 0) ::close(fd);
        chip.reset();
        std::filesystem::remove(log_path);
    }
    void send(const std::string& command)
    {
        const std::string bytes = command + "\r\n";
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::vector<std::string> mode{"--predictable"};
    std::string log_path;
    std::unique_ptr<VirtualChipProcess> chip;
    int fd = -1;
    std::unique_ptr<LineReader> reader;
};

TEST_F(ChipPty, CommandsGetTheirReplies)
{
    const struct {
        std::string command;
        std::vector<std::string> reply;
    } cases[] = {
        {"tpcfg -m 10 -m 400 -m 2 -m 1 -m 1 -m 0 -m 1 -m 2 -m 5",
         {"cf,T,-1,sleep_cycle,int,10", "cf,T,-1,meas_times,int,400", "cf,T,-1,refh,int,2", "cf,T,-1,refl,int,1",
          "cf,T,-1,atten,int,1", "cf,T,-1,pad_conn,int,0", "cf,T,-1,enable_denoise,int,1", "cf,T,-1,grade,int,2",
          "cf,T,-1,cap_level,int,5"}},
        {"tpcfg -j 1 -j 3 -j 2 -j 1 -j 5 -j 2 -j 1 -j 30",
         {"cf,T,-1,enable_filter,int,1", "cf,T,-1,mode,int,3", "cf,T,-1,debounce_cnt,int,2", "cf,T,-1,noise_thr,int,1",
          "cf,T,-1,jitter_step,int,5", "cf,T,-1,smh_lvl,int,2", "cf,T,-1,enable_interrupt,int,1",
          "cf,T,-1,interrupt_mask,hex,1e"}},
        {"tpcfg -e 3 -e 5 -e 1", {"cf,T,3,slope,uint,5", "cf,T,3,opt,uint,1"}},
        {"tpcfg -t 3 -t 1 -t 25", {"cf,T,3,threshold_ratio,float,0.025"}},
        {"tpcfg -m 1", {"E (T) tpcfg: invalid arguments"}},
        {"tpcfg -e 15 -e 7 -e 0", {"E (T) tpcfg: invalid arguments"}},
        {"tpctrl -o 0 -c 2", {"E (T) tpctrl: invalid arguments"}},
        {"tpctrl -r 1 -c 32", {"I (T) tpctrl: baseline reset mask 0x20"}},
        {"tpctrl -l 1 -c 8", {"I (T) tpctrl: light sleep armed wake-up mask 0x8"}},
        {"frobnicate 1", {"E (T) console: unknown command: frobnicate 1"}},
        {"tptouch 5 50", {"tg,T,5,5500,1,0,1,1,0", "tg,T,5,5000,0,1,1,1,0"}},
        {"tpctrl -o 10 -c 36",
         {"I (T) tpctrl: output every 10 ms mask 0x24", "vl,0,2,2000,2000,2000", "vl,0,5,5000,5000,5000",
          "vl,10,2,2001,2001,2000", "vl,10,5,5001,5001,5000"}},
    };
    for (const auto& c : cases) {
        send(c.command);
        std::vector<std::string> got = reader->take(c.reply.size());
        for (std::string& line : got) line = without_time(line);
        EXPECT_EQ(got, c.reply) << c.command;
    }
    send("tpctrl -o -1");
    std::vector<std::string> logged;
    ASSERT_TRUE(wait_until([&] {
        std::ifstream again(log_path);
        logged.clear();
        for (std::string line; std::getline(again, line);) logged.push_back(line);
        return logged.size() >= std::size(cases) + 1;
    }));
    EXPECT_EQ(logged.front(), cases[0].command);
    EXPECT_EQ(logged.back(), "tpctrl -o -1");
}

TEST_F(ChipPty, RestartReportsTheWholeConfiguration)
{
    send("tpcfg -m 10 -m 400 -m 2 -m 1 -m 1 -m 0 -m 1 -m 2 -m 5");
    reader->take(9);
    send("restart");
    // Blank line, boot line, two info lines, then 2 + 9 + 8 global and 15 x 3 per-channel records.
    const std::vector<std::string> lines = reader->take(4 + 64);
    ASSERT_EQ(lines.size(), 68u);
    EXPECT_EQ(without_time(lines[2]), "I (T) touch: 14 channels ready");
    EXPECT_EQ(without_time(lines[6]), "cf,T,-1,sleep_cycle,int,15");  // back to the defaults
    EXPECT_EQ(without_time(lines.back()), "cf,T,14,threshold_ratio,float,0.020");
    for (std::size_t i = 4; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("cf,0,", 0), 0u) << lines[i];
}

TEST_F(ChipPty, EndOfStdinEndsTheChipAndReportsTheCount)
{
    send("tpctrl -o 5 -c 2");
    reader->take(11);  // the reply and ten records
    send("tpctrl -o -1");
    const std::vector<std::string> rest = reader->take_through("tpctrl: output stopped");
    chip->close_stdin();
    ASSERT_TRUE(chip->wait_exit(10));
    EXPECT_EQ(chip->exit_status(), 0);
    long long values = 10;
    for (const std::string& line : rest) values += line.rfind("vl,", 0) == 0;
    EXPECT_EQ(chip->values_sent(), values);
}

// A chip told to ignore keys keeps and reports its old values of them, the rest of a command's
// values are taken; a key of one channel leaves the other channels alone.
class IgnoringChipPty : public ChipPty {
protected:
    IgnoringChipPty() { mode.insert(mode.end(), {"--ignore", "threshold_ratio:3", "--ignore", "refh"}); }
};

TEST_F(IgnoringChipPty, IgnoredKeysKeepTheirValues)
{
    const struct {
        std::string command;
        std::vector<std::string> reply;
    } cases[] = {
        {"tpcfg -t 3 -t 1 -t 25", {"cf,T,3,threshold_ratio,float,0.020"}},
        {"tpcfg -t 4 -t 1 -t 25", {"cf,T,4,threshold_ratio,float,0.025"}},
        {"tpcfg -m 10 -m 400 -m 2 -m 1 -m 1 -m 0 -m 1 -m 2 -m 5",
         {"cf,T,-1,sleep_cycle,int,10", "cf,T,-1,meas_times,int,400", "cf,T,-1,refh,int,3", "cf,T,-1,refl,int,1"}},
    };
    for (const auto& c : cases) {
        send(c.command);
        std::vector<std::string> got = reader->take(c.reply.size());
        for (std::string& line : got) line = without_time(line);
        EXPECT_EQ(got, c.reply) << c.command;
    }
}

// The chip with noise: a channel set by tpsim rests steadily, and touches are judged by the threshold
// ratio, so a touch smaller than ratio x baseline brings no trigger record.
class NoisyChipPty : public ChipPty {
protected:
    NoisyChipPty() { mode.clear(); }
};

TEST_F(NoisyChipPty, TouchesAreJudgedByTheThresholdRatio)
{
    // Channel 3 rests at 32931 without noise; a touch adds 1000 counts (3.0 % of the baseline).
    send("tpsim 3 0 1000");
    reader->take_through("tpsim: channel 3 noise 0 touch 1000");
    send("tpctrl -o 20 -c 8");
    const auto first = reader->take(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[1].starts_with("vl,") && first[1].ends_with(",3,32931,32931,32931")) << first[1];

    const struct {
        int thousandths;
        bool triggers;
    } cases[] = {{20, true}, {40, false}, {25, true}};
    for (const auto& c : cases) {
        send("tpcfg -t 3 -t 1 -t " + std::to_string(c.thousandths));
        send("tptouch 3 400");
        // Wait until the touch is over and the smooth value is back near rest, then look at the records.
        std::vector<std::string> lines;
        wait_until([&] {
            for (const std::string& l : reader->take(1)) lines.push_back(l);
            return lines.size() > 60;
        });
        std::vector<std::string> triggers;
        for (const std::string& l : lines)
            if (l.starts_with("tg,")) triggers.push_back(l.substr(l.find(',', 3)));
        if (c.triggers) {
            ASSERT_EQ(triggers.size(), 2u) << c.thousandths << ": " << lines[1] << " " << lines[30];
            EXPECT_TRUE(triggers[0].ends_with(",1,0,1,1,0") && triggers[0].starts_with(",3,")) << triggers[0];
            EXPECT_TRUE(triggers[1].ends_with(",0,1,1,1,0")) << triggers[1];
        } else {
            EXPECT_TRUE(triggers.empty()) << c.thousandths << ": " << triggers.front();
        }
    }
}

// The chip with the pad model: its readings and its record times follow the configuration it runs.
class PhysicalChipPty : public ChipPty {
protected:
    PhysicalChipPty() { mode = {"--physical"}; }

    struct Seen {
        double mean = 0, min = 1e300, max = -1e300, period_ms = 0;
        int count = 0;
    };
    // Reads `n` value records of channel `ch` that follow the line holding `after` (the
    // configuration report that starts the setting) and the record after it.
    Seen values(int ch, int n, std::string after)
    {
        Seen s;
        double first_t = -1, last_t = 0;
        int skip = 1;
        wait_until([&] {
            for (const std::string& l : reader->take(1)) {
                if (!after.empty()) {
                    if (l.find(after) != std::string::npos) after.clear();
                    continue;
                }
                if (!l.starts_with("vl,")) continue;
                int t = 0, c = 0;
                long raw = 0;
                if (std::sscanf(l.c_str(), "vl,%d,%d,%ld", &t, &c, &raw) != 3 || c != ch) continue;
                if (skip-- > 0) continue;
                if (first_t < 0) first_t = t;
                last_t = t;
                s.mean += static_cast<double>(raw);
                s.min = std::min(s.min, static_cast<double>(raw));
                s.max = std::max(s.max, static_cast<double>(raw));
                ++s.count;
            }
            return s.count >= n;
        });
        if (s.count > 1) s.period_ms = (last_t - first_t) / (s.count - 1);
        if (s.count > 0) s.mean /= s.count;
        return s;
    }
};

TEST_F(PhysicalChipPty, ReadingsAndScanTimeFollowTheModel)
{
    send("tpctrl -o 1 -c 32");  // channel 5, as fast as the chip scans
    const struct {
        int meas_times, refh, atten;
    } cases[] = {{200, 3, 2}, {800, 3, 2}, {800, 0, 0}};
    for (const auto& c : cases) {
        send("tpcfg -m 15 -m " + std::to_string(c.meas_times) + " -m " + std::to_string(c.refh) + " -m 0 -m " +
             std::to_string(c.atten) + " -m 1 -m 0 -m -1 -m -1");
        const PadModel::Figures want = PadModel::figures(5, PadModel::Setting{c.meas_times, c.refh, 0, c.atten, 7});
        const Seen seen = values(5, 120, "meas_times,int," + std::to_string(c.meas_times));
        ASSERT_EQ(seen.count, 120) << c.meas_times;
        EXPECT_NEAR(seen.mean, want.raw, want.noise_pp * 0.2) << c.meas_times;
        EXPECT_NEAR(seen.max - seen.min, want.noise_pp, want.noise_pp * 0.15) << c.meas_times;
        EXPECT_NEAR(seen.period_ms, std::max(1.0, want.scan_ms), 0.3) << c.meas_times;
    }
    // A touch lowers the count by the model's signal.
    send("tptouch 5 2000");
    send("tpstat");
    const PadModel::Figures now = PadModel::figures(5, PadModel::Setting{800, 0, 0, 0, 7});
    const Seen touched = values(5, 40, " skipped ticks ");
    EXPECT_NEAR(touched.mean, now.raw - now.signal, now.noise_pp * 0.3);
}

TEST(ChipProcess, SigtermEndsIt)
{
    VirtualChipProcess chip;
    ASSERT_TRUE(chip.started());
    chip.terminate();
    ASSERT_TRUE(chip.wait_exit(10));
    EXPECT_TRUE(WIFEXITED(chip.exit_status()));
    EXPECT_EQ(WEXITSTATUS(chip.exit_status()), 0);
}

// --help answers on standard output with its options and commands, and succeeds; a wrong option
// gives the usage line and status 2. The program has its installed name in the build too.
TEST(ChipProcess, HelpListsOptionsAndCommands)
{
    const std::string program = VirtualChipProcess::executable();
    EXPECT_EQ(std::filesystem::path(program).filename(), "senvik-virtual-chip");
    const auto run = [&](const std::string& args, int& status) {
        std::string out;
        FILE* pipe = ::popen((program + " " + args + " 2>/dev/null </dev/null").c_str(), "r");
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        status = pipe ? ::pclose(pipe) : -1;
        return out;
    };
    int status = -1;
    const std::string help = run("--help", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* text : {"--tcp PORT", "--log FILE", "--predictable", "--ignore-stdin", "--ignore KEY[:CH]", "tpctrl -o P -c MASK",
                             "tptouch CH", "tpsim CH NOISE TOUCH", "restart"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    EXPECT_EQ(run("--bogus", status), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(ChipProcess, TcpPeerGetsChannelsOneToThree)
{
    VirtualChipProcess chip({"--tcp", "0", "--predictable"});
    ASSERT_TRUE(chip.started());
    ASSERT_GT(chip.tcp_port(), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(chip.tcp_port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    LineReader reader(fd);
    EXPECT_EQ(reader.take(4),
              (std::vector<std::string>{"vl,0,1,1000,1000,1000", "vl,0,2,2000,2000,2000", "vl,0,3,3000,3000,3000",
                                        "vl,20,1,1001,1001,1000"}));
    ::close(fd);
}

}  // namespace
