// The settings experiment against the virtual chip's pad model: it finds the point the model
// predicts, skips a point the chip does not confirm, and puts the configuration back on Cancel;
// a cancelled experiment resumes from its saved results.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "senvik/core/explore/exploreRun.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/processors/Serial.h"
#include "support/ptyPair.h"
#include "support/virtualChipProcess.h"
#include "tools/virtual_chip/padModel.h"

using testsupport::VirtualChipProcess;
using namespace Explore;

namespace {

using Clock = std::chrono::steady_clock;

class ExploreRunTest : public ::testing::Test {
protected:
    void open(std::vector<std::string> args = {})
    {
        log_path = std::filesystem::temp_directory_path() / ("senvik_explore_" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(log_path);
        args.insert(args.begin(), {"--physical", "--log", log_path});
        chip = std::make_unique<VirtualChipProcess>(args);
        ASSERT_TRUE(chip->started()) << "SENVIK_VIRTUAL_CHIP=" << VirtualChipProcess::executable();
        ChipLink::Options options;
        options.port = chip->path();
        SerialProcess::offer_port(chip->path());
        link = std::make_unique<ChipLink>(options);
        std::string error;
        ASSERT_TRUE(link->open(error)) << error;
    }
    void TearDown() override
    {
        if (link) link->close();
        chip.reset();
        std::filesystem::remove(log_path);
    }

    Plan plan(const std::string& vary, const std::string& more = {})
    {
        std::string error;
        auto p = parse_plan(R"({"name": "test", "restart": true, "channels": [2, 5, 9], "vary": )" + vary +
                                R"(, "noise_samples": 100, "samples_per_second": 250, "touches": "virtual",
                                "touch_ms": 160)" + more + "}",
                            error);
        EXPECT_TRUE(p) << error;
        return p.value_or(Plan{});
    }

    std::unique_ptr<Explore::Run> make_run(Results& results)
    {
        const auto t0 = Clock::now();
        Explore::Run::Hooks hooks;
        hooks.send = [this](const std::string& c) { link->send(c); };
        hooks.clock = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
        hooks.point_done = [this](std::size_t) { ++points_done; };
        return std::make_unique<Explore::Run>(results, *link->session(), hooks);
    }

    // Polls the chip into the run until `done` holds; false after `timeout_s`. The window polls
    // about every 40 ms, which lets several records arrive between the chip's answer to a point's
    // values and the run's next step.
    bool drive(Explore::Run& run, const std::function<bool()>& done, double timeout_s = 60, int step_ms = 40)
    {
        return link->poll_until(
            [&] {
                run.tick();
                return done();
            },
            std::chrono::milliseconds(static_cast<int>(timeout_s * 1000)),
            [&](const FreshSamples::Sample& s) { run.feed_sample(s); }, [&](const Fields& f) { run.feed_record(f); },
            std::chrono::milliseconds(step_ms));
    }

    double reported(const char* key, int ch = -1) { return link->session()->mirror().number(key, ch).value_or(-1); }

    std::string log_path;
    std::unique_ptr<VirtualChipProcess> chip;
    std::unique_ptr<ChipLink> link;
    int points_done = 0;
};

// The model's worst-channel SNR of a point (meas_times, refh, atten).
double model_worst_snr(const std::vector<int>& channels, int meas, int refh, int atten)
{
    double worst = 1e300;
    for (const int ch : channels)
        worst = std::min(worst, PadModel::figures(ch, PadModel::Setting{meas, refh, 0, atten, 7}).snr());
    return worst;
}

}  // namespace

TEST_F(ExploreRunTest, FindsThePointTheModelPredictsAndPutsTheConfigurationBack)
{
    open();
    Results results(plan(R"([{"key": "meas_times", "values": [100, 300]},
                             {"key": "refh", "values": [0, 3]}, {"key": "atten", "values": [0, 3]}])",
                         R"(, "goal": {"kind": "snr_within_scan", "scan_budget_ms": 2})"));
    ASSERT_EQ(results.points().size(), 8u);
    auto run = make_run(results);
    run->start();
    ASSERT_TRUE(drive(*run, [&] { return run->finished(); }, 90)) << run->status_text();
    EXPECT_EQ(run->state(), Explore::Run::State::done) << run->error();
    EXPECT_EQ(results.measured_count(), 8u);

    // Every measured figure near the model: scan time, and the worst SNR within a quarter.
    for (const Point& p : results.points()) {
        const int meas = static_cast<int>(p.values[0]), refh = static_cast<int>(p.values[1]),
                  atten = static_cast<int>(p.values[2]);
        ASSERT_TRUE(p.scan_ms) << p.index;
        EXPECT_NEAR(*p.scan_ms, std::max(1.0, meas * 0.01), 0.35) << p.index;
        ASSERT_TRUE(p.worst_snr()) << p.index;
        const double want = model_worst_snr({2, 5, 9}, meas, refh, atten);
        EXPECT_NEAR(*p.worst_snr(), want, want * 0.25) << p.index;
    }
    // The model's best point within 2 ms of scan: the most SNR at measure count 100.
    int best_refh = 0, best_atten = 0;
    for (const int refh : {0, 3})
        for (const int atten : {0, 3})
            if (model_worst_snr({2, 5, 9}, 100, refh, atten) > model_worst_snr({2, 5, 9}, 100, best_refh, best_atten)) {
                best_refh = refh;
                best_atten = atten;
            }
    const auto best = results.best();
    ASSERT_TRUE(best);
    EXPECT_EQ(results.points()[*best].values, (std::vector<double>{100, double(best_refh), double(best_atten)}));
    // Within the budget the Pareto front holds the best point; beyond it a point with more SNR.
    const auto front = results.pareto_front();
    EXPECT_NE(std::find(front.begin(), front.end(), *best), front.end());

    // The chip runs again what it booted with, confirmed.
    EXPECT_TRUE(run->restored()) << run->restore_text();
    EXPECT_EQ(reported("meas_times"), 500);
    EXPECT_EQ(reported("refh"), 3);
    EXPECT_EQ(reported("atten"), 2);
}

TEST_F(ExploreRunTest, APointTheChipDoesNotConfirmIsSkippedNotMeasured)
{
    open({"--ignore", "refh"});
    Results results(plan(R"([{"key": "refh", "values": [3, 1]}])", R"(, "touches": "none")"));
    auto run = make_run(results);
    run->start();
    ASSERT_TRUE(drive(*run, [&] { return run->finished(); }, 30)) << run->status_text();
    EXPECT_EQ(results.points()[0].status, PointStatus::measured);
    EXPECT_EQ(results.points()[1].status, PointStatus::skipped);
    ASSERT_FALSE(results.points()[1].problems.empty());
    EXPECT_NE(results.points()[1].problems.front().find("not confirmed"), std::string::npos)
        << results.points()[1].problems.front();
    EXPECT_TRUE(results.points()[1].channels.empty());
}

TEST_F(ExploreRunTest, CancelPutsTheConfigurationBackAndTheSavedResultsResume)
{
    open();
    Results results(plan(R"([{"key": "meas_times", "values": [100, 200, 300]}, {"key": "atten", "values": [1, 3]}])"));
    auto run = make_run(results);
    run->start();
    // Pause drops the point in progress; Resume measures it again.
    ASSERT_TRUE(drive(*run, [&] { return results.done_count() >= 1 && run->state() == Explore::Run::State::noise; }, 60))
        << run->status_text();
    const auto paused_at = run->current();
    run->pause();
    EXPECT_EQ(run->state(), Explore::Run::State::paused);
    drive(*run, [] { return false; }, 0.4);
    EXPECT_EQ(results.done_count(), 1u) << "nothing is measured while paused";
    run->resume();
    EXPECT_EQ(run->current(), paused_at);
    ASSERT_TRUE(drive(*run, [&] { return results.done_count() >= 2 && run->state() == Explore::Run::State::noise; }, 60))
        << run->status_text();
    EXPECT_NE(reported("meas_times"), 500) << "the chip runs a point's settings";
    run->cancel();
    ASSERT_TRUE(drive(*run, [&] { return run->finished(); }, 20));
    EXPECT_EQ(run->state(), Explore::Run::State::cancelled);
    EXPECT_TRUE(run->restored()) << run->restore_text();
    EXPECT_EQ(reported("meas_times"), 500);
    EXPECT_EQ(reported("atten"), 2);
    // The last commands the chip received put the boot values back.
    std::ifstream log(log_path);
    std::string line, last_measure;
    while (std::getline(log, line))
        if (line.starts_with("tpcfg -m")) last_measure = line;
    EXPECT_EQ(last_measure, "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1");

    // Saved and read again, the experiment measures only what is left.
    const std::size_t done = results.done_count();
    std::string error;
    auto reopened = Results::parse(results.to_json(), error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(reopened->done_count(), done);
    points_done = 0;
    auto again = make_run(*reopened);
    again->start();
    ASSERT_TRUE(drive(*again, [&] { return again->finished(); }, 60)) << again->status_text();
    EXPECT_EQ(again->state(), Explore::Run::State::done);
    EXPECT_EQ(static_cast<std::size_t>(points_done), 6 - done);
    EXPECT_EQ(reopened->measured_count(), 6u);
    EXPECT_EQ(reported("meas_times"), 500);
}

// Without a restart the run starts once the chip is heard. A port where nothing answers fails in
// words; a chip that never reported its values has every point skipped. Neither run changed a
// value, and neither claims to have read anything back.
TEST_F(ExploreRunTest, WithoutARestartNothingIsClaimedThatTheChipDidNotSay)
{
    struct Case {
        const char* name;
        bool silent_port;
        const char* error;
    };
    for (const Case c : {Case{"a port where nothing answers", true, "no chip answers"},
                         Case{"a chip that never reported its values", false, ""}}) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        std::string pty;
        if (c.silent_port) {
            ASSERT_TRUE(testsupport::open_raw_pty(master, slave, pty));
            ChipLink::Options options;
            options.port = pty;
            SerialProcess::offer_port(pty);
            link = std::make_unique<ChipLink>(options);
            std::string error;
            ASSERT_TRUE(link->open(error)) << error;
        } else {
            open();
        }
        Plan p = plan(R"([{"key": "meas_times", "values": [100, 300]}])", R"(, "touches": "none")");
        p.restart = false;
        Results results(p);
        auto run = make_run(results);
        run->start();
        ASSERT_TRUE(drive(*run, [&] { return run->finished(); }, 20)) << run->status_text();
        if (*c.error) {
            EXPECT_EQ(run->state(), Explore::Run::State::failed);
            EXPECT_NE(run->error().find(c.error), std::string::npos) << run->error();
            EXPECT_EQ(points_done, 0);
        } else {
            EXPECT_EQ(run->state(), Explore::Run::State::done);
            for (const auto& point : results.points()) EXPECT_EQ(point.status, PointStatus::skipped);
        }
        EXPECT_EQ(run->restore_text(), "Nothing was changed on the chip.");
        TearDown();
        link.reset();
        points_done = 0;
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
}
