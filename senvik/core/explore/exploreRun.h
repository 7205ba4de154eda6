#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "senvik/core/explore/exploreResults.h"
#include "senvik/core/pipeline/freshSamples.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/tuning/snrMeasurement.h"

class ChipSession;

// One settings experiment on a chip, step by step, for the window and the terminal command alike:
// the caller feeds it the chip's samples and records and calls tick() from its loop.
//
// Per point: the point's values go through the chip session's apply with read-back (a point whose
// values are not all confirmed is marked skipped with the problems, never measured); the value
// output runs as fast as the chip scans while the point settles (its record times give the scan
// time), the baselines are captured again, then the noise samples at the plan's rate and the
// touches are measured by the Tune page's SNR measurement. After the last point, and on Cancel or
// an error, the keys the experiment changed get back the values the chip had before it (read back).
// Pause drops the point in progress; Resume measures it again.
namespace Explore {

class Run {
public:
    enum class State { idle, booting, listening, applying, settling, recapture, noise, touches, paused, restoring, done, cancelled, failed };

    struct Hooks {
        std::function<void(const std::string&)> send;  // a command for the chip beyond the applies
        std::function<double()> clock;                 // seconds, monotonic
        std::function<void(const std::string&)> say;   // what happens, for a person (prompts too)
        std::function<void(std::size_t point)> point_done;  // a point was measured or skipped
        std::function<void()> ended;                   // done, cancelled or failed, after the restore
    };

    // Records per channel after the baselines were captured again, before the noise samples.
    static constexpr int recapture_samples = 3;
    // A chip that sends no sample for this long has stopped reporting.
    static constexpr double silence_s = 3.0;

    Run(Results& results, ChipSession& session, Hooks hooks);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Begins with the first pending point (after a restart of the chip when the plan asks for one;
    // without one, once the chip is heard: a port where nothing answers fails the run).
    // The chip's configuration before the experiment is taken from the session unless the results
    // already hold it (a resumed experiment).
    void start();
    void feed_sample(const FreshSamples::Sample& sample);
    // Trigger records ("tg") mark touches; configuration reports ("cf") tell from when on the
    // samples are taken under a point's values.
    void feed_record(const Fields& record);
    void tick();

    void pause();
    void resume();
    // Stops and puts the configuration back.
    void cancel();
    // The chip went away: stops; nothing can be put back on it.
    void lost();
    // Operator touches: the channel awaited is skipped.
    void skip_touch();

    State state() const { return state_; }
    bool running() const;
    bool finished() const { return state_ == State::done || state_ == State::cancelled || state_ == State::failed; }
    // The point in progress (or paused).
    std::optional<std::size_t> current() const { return current_; }
    // The channel an operator is asked to touch now.
    std::optional<int> awaited_touch() const;
    // 0..1, and the time left in seconds.
    double progress() const;
    double time_left_s() const;
    // What the run does now ("Point 3 of 48: measuring the noise"), and how it ended.
    std::string status_text() const;
    const std::string& error() const { return error_; }
    // After the end: whether the configuration before the experiment was put back and confirmed,
    // and what the window says about it.
    bool restored() const { return restored_; }
    const std::string& restore_text() const { return restore_text_; }
    // Seconds each measured point took in this run, on average (0 before the first).
    double seconds_per_point() const;

private:
    struct ApplyAnswer;
    void take_before();
    void next_point();
    void begin_point();
    void begin_settle();
    void begin_noise();
    void begin_touches();
    void finish_point();
    void skip_point(std::vector<std::string> problems);
    void fail(const std::string& reason);
    void begin_restore(State end_state);
    void finish_restore();
    void end();
    void say(const std::string& text);
    double now() const;
    long long mask() const;
    bool chosen(int channel) const;
    int settle_target() const;

    Results& results_;
    ChipSession& session_;
    Hooks hooks_;
    SnrMeasurement measurement_;
    State state_ = State::idle;
    State end_state_ = State::done;
    std::optional<std::size_t> current_;
    double phase_start_ = 0;
    double point_start_ = 0;
    double last_sample_ = 0;
    bool heard_ = false;         // a sample or record came from the chip since start()
    bool changed_any_ = false;   // an apply of this run sent configuration commands
    double measured_seconds_ = 0;
    int measured_here_ = 0;
    // Settle: record times and counts per channel (index = channel).
    std::vector<std::vector<double>> settle_times_;
    std::vector<int> counts_;
    std::size_t touch_index_ = 0;  // operator and fixture: the channel awaited, by position
    bool touch_skipped_ = false;
    std::string error_;
    bool restored_ = false;
    std::string restore_text_;
    std::shared_ptr<ApplyAnswer> answer_;  // of the apply in progress
    // Chip time of the last configuration report, and of the one that confirmed the point's
    // values: samples up to it were taken under the settings before.
    double last_report_time_ = -1e300;
    double settings_time_ = -1e300;
};

}  // namespace Explore
