// A peer that floods the serial line with noise: memory stays bounded, the log stays readable.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/queueLimits.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Serial.h"
#include "support/rawPty.h"
#include "support/virtualChipProcess.h"

using testsupport::RawPty;
using testsupport::wait_until;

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
