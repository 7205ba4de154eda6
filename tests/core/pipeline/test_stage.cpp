/*
 * Checks the life of a stage, a body of code run on its own thread, from start to join. Each test
 * hands its body to a small stage class, and that body throws, ignores the stop or sleeps on the
 * queue. Tests that need a running body wait for the entered flag first, since start() may return
 * before the body begins.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/safeQueue.h"
#include "senvik/core/pipeline/stage.h"
#include "support/logCapture.h"
#include "support/waitUntil.h"

namespace {

// A stage whose body is given by the test; it blocks only where the body blocks.
class ScriptedStage : public Stage {
public:
    explicit ScriptedStage(std::function<void(ScriptedStage&)> body) : _body(std::move(body)) {}
    // The shutdown belongs in this destructor: run() uses _body and queue, which are gone by the
    // time the base class destructor runs.
    ~ScriptedStage() override { shutdown(); }

    bool stopping() const { return stop_requested(); }
    SafeQueue<int> queue;  // what a body may wait on; interrupt() wakes it
    // Written by the stage's thread and polled by the test's, hence atomic.
    std::atomic<bool> entered{false};

protected:
    void run() override
    {
        entered = true;
        _body(*this);
    }
    std::string tag() const override { return "Scripted"; }
    // Waking the queue makes a sleeping wait_for_item() look at its stop condition again; without
    // it the body would sleep on after a stop.
    void interrupt() override { queue.wake_all(); }

private:
    std::function<void(ScriptedStage&)> _body;
};

TEST(Stage, AnExceptionInTheBodyIsLoggedAndEndsTheStage)
{
    LogCapture log;
    ScriptedStage stage([](ScriptedStage&) { throw std::runtime_error("boom"); });
    stage.start();
    // The exception must stay inside the stage's thread, where leaving the thread function would
    // end the whole program.
    ASSERT_TRUE(stage.join(30));
    EXPECT_FALSE(stage.is_running());
    EXPECT_TRUE(log.contains(Loggerlevel::error, "Scripted", "Process failed: boom"));
}

TEST(Stage, BoundedJoinReturnsWhileTheBodyStillRuns)
{
    // Declared before the stage, so it outlives the body that reads it.
    std::atomic<bool> release{false};
    ScriptedStage stage([&](ScriptedStage&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    stage.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return stage.entered.load(); }, 30.0));
    EXPECT_FALSE(stage.join(0.05));  // the body ignores the stop: the join gives up
    EXPECT_TRUE(stage.is_running());
    // The body watches only this flag, so it must be set before the stage can be joined or
    // destroyed.
    release = true;
    EXPECT_TRUE(stage.join(30));
    EXPECT_FALSE(stage.is_running());
}

TEST(Stage, StopInterruptsWhatTheBodyBlocksIn)
{
    // The body sleeps without a time limit and returns only when stopping() is true, so the join
    // below proves that the stop reached it.
    ScriptedStage stage([](ScriptedStage& self) { self.queue.wait_for_item([&] { return self.stopping(); }); });
    stage.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return stage.entered.load(); }, 30.0));
    stage.stop();
    EXPECT_TRUE(stage.join(30));
}

TEST(Stage, DestructionWhileRunningReturns)
{
    auto stage = std::make_unique<ScriptedStage>(
        [](ScriptedStage& self) { self.queue.wait_for_item([&] { return self.stopping(); }); });
    stage->start();
    ASSERT_TRUE(testsupport::wait_until([&] { return stage->entered.load(); }, 30.0));
    stage.reset();  // no stop first: the destructor stops, interrupts and joins
    SUCCEED();
}

}  // namespace
