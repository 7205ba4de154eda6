// The judgement model of the threshold what-if against the virtual chip's own judgement, on
// recordings of what the chip printed over its loopback TCP port (rows as the CSV export writes them).
//
// The virtual chip judges every sample on its own: touched while (smooth - baseline) / baseline
// reaches the ratio, released as soon as it falls below, with neither debounce nor hysteresis, on
// its unrounded values. The model at debounce 1 and release share 1 (the settings "1" and "1" the
// chip reports when told so) is the same judgement: every touch agrees. At the chip's defaults
// (debounce 2, release at 4/8) the model starts a touch one sample later, still within the
// tolerance, but it holds through the chip's flicker around the threshold, so a weak, noisy touch
// that the chip reports several times is one touch for the model.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/tuning/thresholdSweep.h"
#include "support/virtualChipProcess.h"

namespace {

namespace fs = std::filesystem;
using testsupport::VirtualChipProcess;

// A session with the virtual chip over TCP that keeps its records as a recording.
class ChipRecording {
public:
    ChipRecording() : _chip({"--tcp", "0"})
    {
        if (!_chip.started()) return;
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(_chip.tcp_port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(_fd);
            _fd = -1;
            return;
        }
        fcntl(_fd, F_SETFL, fcntl(_fd, F_GETFL) | O_NONBLOCK);
    }
    ~ChipRecording()
    {
        if (_fd >= 0) ::close(_fd);
        if (!_path.empty()) fs::remove(_path);
    }
    bool ready() const { return _fd >= 0; }

    void send(const std::string& command)
    {
        const std::string bytes = command + "\r\n";
        ASSERT_EQ(::write(_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads for `seconds`, keeping the records (the lines the export stores).
    void record(double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buf[8192];
        while (std::chrono::steady_clock::now() < until) {
            const ssize_t n = ::read(_fd, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            _pending.append(buf, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = _pending.find("\r\n")) != std::string::npos) {
                const std::string line = _pending.substr(0, end);
                _pending.erase(0, end + 2);
                const std::string head = line.substr(0, 3);
                if (head == "vl," || head == "tg," || head == "cf,") _rows += line + "\r\n";
            }
        }
    }
    // Writes what was recorded so far and starts a new recording.
    std::string take_file()
    {
        static int n = 0;
        if (!_path.empty()) fs::remove(_path);
        _path = (fs::temp_directory_path() / ("senvik_whatif_chip_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(n++) + ".csv"))
                    .string();
        std::ofstream(_path, std::ios::binary) << _rows;
        _rows.clear();
        return _path;
    }

private:
    VirtualChipProcess _chip;
    int _fd = -1;
    std::string _pending, _rows, _path;
};

// "tpcfg -X a -X b ...": the chip's option form.
std::string tpcfg(char option, const std::vector<int>& values)
{
    std::string out = "tpcfg";
    for (int v : values) out += std::string(" -") + option + " " + std::to_string(v);
    return out;
}

// Touches of channels 1..3 spread over about 3.5 s.
void touch_channels(ChipRecording& rec)
{
    rec.record(0.4);
    for (int round = 0; round < 3; ++round)
        for (int ch = 1; ch <= 3; ++ch) {
            rec.send("tptouch " + std::to_string(ch) + " 250");
            rec.record(0.38);
        }
    rec.record(0.4);
}

std::vector<ThresholdSweep::ChannelResult> evaluate(const std::string& path)
{
    ThresholdSweep::Options o;
    for (int ch = 1; ch <= 3; ++ch) o.candidates[static_cast<std::size_t>(ch)] = {JudgementSettings::chip_defaults()};
    ThresholdSweep sweep(o);
    const auto outcome = sweep.run(path);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.bad_rows, 0u);
    return sweep.results();
}

TEST(WhatIfOnTheVirtualChip, ModelAtTheChipsOwnJudgementAgreesWithEveryTouch)
{
    ChipRecording rec;
    ASSERT_TRUE(rec.ready());
    // Debounce 1 and release share 1 (the virtual chip's way), ratio 0.030 on channels 1 to 3;
    // channel 3 steady with a touch of 2000 counts.
    rec.send(tpcfg('j', {0, 2, 0, 3, 4, 1, 0, 6}));
    for (int ch = 1; ch <= 3; ++ch) rec.send(tpcfg('t', {ch, 1, 30}));
    rec.send("tpsim 3 40 2000");
    rec.send("tpctrl -o 10 -c 14");
    touch_channels(rec);
    const auto results = evaluate(rec.take_file());
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        SCOPED_TRACE(r.channel);
        const auto& a = r.agreement;
        EXPECT_TRUE(a.settings_reported);
        EXPECT_EQ(a.settings, (JudgementSettings{0.03, 1, 1.0}));
        EXPECT_EQ(a.chip_touches, 3);
        EXPECT_EQ(a.model_touches, 3);
        EXPECT_EQ(a.matched, 3);
        EXPECT_EQ(a.missed + a.extra, 0);
        ASSERT_TRUE(a.share());
        EXPECT_DOUBLE_EQ(*a.share(), 1.0);
        std::printf("agreement CH%d at the chip's own judgement: %d of %d chip touches matched, %d missed, %d extra\n",
                    r.channel, a.matched, a.chip_touches, a.missed, a.extra);
    }
}

TEST(WhatIfOnTheVirtualChip, AtTheChipsDefaultsTheModelHoldsThroughItsFlicker)
{
    ChipRecording rec;
    ASSERT_TRUE(rec.ready());
    // The chip's defaults (debounce index 1, noise threshold 4/8), reported; channel 3's touch sits
    // just above its threshold in noise, so the chip reports it on and off.
    rec.send(tpcfg('j', {0, 2, 1, 0, 4, 1, 0, 6}));
    for (int ch = 1; ch <= 3; ++ch) rec.send(tpcfg('t', {ch, 1, 30}));
    rec.send("tpsim 3 300 1000");
    rec.send("tpctrl -o 10 -c 14");
    touch_channels(rec);
    const auto results = evaluate(rec.take_file());
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        const auto& a = r.agreement;
        EXPECT_EQ(a.settings, (JudgementSettings{0.03, 2, 0.5}));
        std::printf("agreement CH%d at debounce 2, release 4/8: %d chip touches, %d model touches, %d matched, "
                    "%d missed, %d extra\n",
                    r.channel, a.chip_touches, a.model_touches, a.matched, a.missed, a.extra);
    }
    // Clear touches: one sample later, within the tolerance.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)].agreement.matched, 3);
        EXPECT_EQ(results[static_cast<std::size_t>(i)].agreement.missed + results[static_cast<std::size_t>(i)].agreement.extra, 0);
    }
    // The weak channel: the chip's flicker gives it more touches than the three the model sees.
    const auto& weak = results[2].agreement;
    EXPECT_GT(weak.chip_touches, 3);
    EXPECT_LE(weak.model_touches, 3);
    EXPECT_GT(weak.missed, 0);
}

}  // namespace
