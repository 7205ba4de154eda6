/*
 * Checks the sine source from its text up to its thread. The first tests pin the exact line built
 * for a time and channel, then feed such lines to the real parser and expect the same doubles
 * back. The stage tests start the thread, wait with a deadline until enough items are queued, then
 * stop and join it before they judge the queue's contents.
 */
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "support/logCapture.h"
#include "senvik/core/protocol/numberFormat.h"
#include "senvik/processors/Parser.h"
#include "senvik/processors/Simulator.h"

namespace {

TEST(SimulatorLine, FormatAndNumberNotation)
{
    EXPECT_EQ(SimulatorProcess::make_line(0.0, 1), "vl,0.0,1,1.0,1.0,1.0\n");
    // A quarter period gives cos(pi/2), which is not exactly 0 in doubles because M_PI is rounded;
    // the tiny remainder has to appear in the line, exponent included.
    EXPECT_EQ(SimulatorProcess::make_line(0.25, 14),
              "vl,250.0,14,6.123233995736766e-17,6.123233995736766e-17,6.123233995736766e-17\n");
    EXPECT_EQ(SimulatorProcess::make_line(0.5, 7), "vl,500.0,7,-1.0,-1.0,-1.0\n");
    const double t = 0.0020003318786621094;
    const std::string c = format_shortest(std::cos(2.0 * M_PI * t));
    EXPECT_EQ(SimulatorProcess::make_line(t, 3), "vl," + format_shortest(t * 1000.0) + ",3," + c + "," + c + "," + c + "\n");
}

TEST(SimulatorLine, ParsesBackToTheGeneratedReading)
{
    auto out = std::make_shared<ParserOutQueue>();
    ParserProcess parser(std::make_shared<ParserInQueue>(), out, std::make_shared<TriggerConfigQueue>());
    // The comparisons below are exact, so the text must carry enough digits to restore each
    // double. At 0.25 the values are in exponent notation, which the parser must read too.
    for (double t : {0.0, 0.25, 1.0e-5, 123.456789, 1e16}) {
        parser._parse_csv(t, SimulatorProcess::make_line(t, 9), false);
        const auto r = out->get_nowait();
        ASSERT_TRUE(r.has_value()) << t;
        EXPECT_EQ(r->time, t * 1000.0);  // milliseconds, as the chip counts
        EXPECT_EQ(r->channel, 9);
        const double c = std::cos(2.0 * M_PI * t);
        EXPECT_EQ(r->values, (std::array<double, 3>{c, c, c}));
    }
}

TEST(SimulatorStage, OpenAcceptsAnyPortAndLogsThePeriod)
{
    LogCapture log;
    // Built after the log capture, since "Process Ready" is expected before open() is called.
    SimulatorProcess sim(std::make_shared<ParserInQueue>());
    EXPECT_TRUE(log.contains(Loggerlevel::info, "Simulator", "Process Ready"));
    EXPECT_TRUE(sim.open("", 0.25));
    EXPECT_TRUE(sim.open("anything", 0.002));
    EXPECT_TRUE(log.contains(Loggerlevel::info, "Simulator", "Using sample rate at 0.25"));
    EXPECT_TRUE(log.contains(Loggerlevel::info, "Simulator", "Using sample rate at 0.002"));
    EXPECT_EQ(SimulatorProcess::get_ports(), (std::vector<std::string>{"Sine Simulator"}));
}

TEST(SimulatorStage, PassesOfFourteenChannelsWithOneStamp)
{
    LogCapture log;
    auto queue = std::make_shared<ParserInQueue>();
    SimulatorProcess sim(queue);
    sim.open("", 0.002);
    sim.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue->size() < 14 * 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sim.stop();
    ASSERT_TRUE(sim.join(60));

    std::deque<ParserInput> items;
    queue->drain_into(items);
    ASSERT_GE(items.size(), 14u * 5);
    ASSERT_EQ(items.size() % 14, 0u);  // the loop ends between passes
    double previous = -1.0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Items are grouped by position: index 15 is channel 2 of the second pass, and its stamp
        // is compared with that of item 14, the first of that pass.
        const int channel = static_cast<int>(i % 14) + 1;
        const double stamp = items[i - i % 14].stamp;
        EXPECT_FALSE(item.is_text);
        EXPECT_EQ(item.stamp, stamp);
        EXPECT_EQ(item.line, SimulatorProcess::make_line(stamp, channel));
        if (channel == 1) {
            // Strictly greater, so two passes may not share a stamp; previous starts at -1 to let
            // a first stamp of 0 through.
            EXPECT_GT(stamp, previous);
            previous = stamp;
        }
    }
    EXPECT_LT(items[0].stamp, 5.0);  // close to 0 (the first pass runs right at start)
    EXPECT_TRUE(log.contains(Loggerlevel::info, "Simulator", "Process finished"));
}

TEST(SimulatorStage, StopWakesALongPauseAtOnce)
{
    auto queue = std::make_shared<ParserInQueue>();
    SimulatorProcess sim(queue);
    sim.open("", 3600.0);
    sim.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue->size() < 14 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto t0 = std::chrono::steady_clock::now();
    sim.stop();
    ASSERT_TRUE(sim.join(60));
    // Far below the hour of the pause; the bound is generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    // Still one pass: being woken by stop() must end the loop, not begin another round of 14
    // lines.
    EXPECT_EQ(queue->size(), 14u);
}

}  // namespace
