/*
 * Runs a settings experiment on a connected chip as a state machine that does not block: tick()
 * moves it on, while feed_sample() and feed_record() bring in what the chip sends. A point passes
 * through applying, settling, baseline recapture, noise and, if the plan asks for them, touches;
 * finish_point() or skip_point() then stores it in results_ and goes on to the next pending one.
 * The phases share phase_start_ as their timer and last_sample_ as the sign of life. Once values
 * were sent, an ending other than lost() goes through begin_restore() before end() reports it.
 */
#include "senvik/core/explore/exploreRun.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "senvik/core/protocol/configTable.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/session/chipSession.h"

namespace Explore {

// The answer of an apply, shared with its callback so that a run ended meanwhile is not touched.
struct Run::ApplyAnswer {
    // Set by the callback and polled by tick(); until it is true, `confirmed` and `problems` say
    // nothing about the outcome.
    bool done = false;
    bool confirmed = false;
    std::vector<std::string> problems;
};

namespace {

constexpr int fastest_rate = 1000;  // samples a second: the output period of 1 ms

}  // namespace

// Both per-channel tables are indexed by the channel number itself, so their 15 entries serve
// channels 0 to 14.
Run::Run(Results& results, ChipSession& session, Hooks hooks)
    : results_(results), session_(session), hooks_(std::move(hooks)), settle_times_(15), counts_(15, 0)
{
}

Run::~Run() = default;

// Without a clock hook the time stands still at 0, and none of the timeouts in tick() can expire.
double Run::now() const { return hooks_.clock ? hooks_.clock() : 0.0; }

void Run::say(const std::string& text)
{
    if (hooks_.say) hooks_.say(text);
}

// Bit n stands for channel n: channels 1, 2 and 3 give 2 + 4 + 8 = 14. The chip's output and
// recapture commands take the channels in this form.
long long Run::mask() const
{
    long long m = 0;
    for (const int ch : results_.plan().channels) m |= 1LL << ch;
    return m;
}

bool Run::chosen(int channel) const
{
    const auto& c = results_.plan().channels;
    return std::find(c.begin(), c.end(), channel) != c.end();
}

// Paused is not in the list, so start() is not refused there; resume() is the way back to the
// interrupted point.
bool Run::running() const
{
    return state_ == State::booting || state_ == State::listening || state_ == State::applying || state_ == State::settling || state_ == State::recapture ||
           state_ == State::noise || state_ == State::touches || state_ == State::restoring;
}

// Clears only the state of the run itself. Points already measured or skipped stay in results_, so
// a start with loaded results goes on at the first pending point.
void Run::start()
{
    if (running()) return;
    error_.clear();
    // Has to be cleared here, because the listening state takes it as proof that the chip answers
    // now.
    heard_ = false;
    changed_any_ = false;
    restored_ = false;
    restore_text_.clear();
    results_.finished = false;
    if (results_.plan().restart) {
        say("Restarting the chip");
        session_.restart();
        state_ = State::booting;
        phase_start_ = now();
        return;
    }
    // The chip streams the chosen channels; the first point starts once it is heard.
    if (hooks_.send) hooks_.send(DeviceCommands::output(fastest_rate, mask()));
    state_ = State::listening;
    phase_start_ = now();
}

void Run::take_before()
{
    // A resumed experiment brings its `before` along. Taking it again could record values the
    // interrupted run left on the chip, and the restore would then aim at those.
    if (results_.have_before) return;
    results_.before = Profile::from_mirror(session_.mirror());
    results_.have_before = true;
}

void Run::next_point()
{
    current_ = results_.next_pending();
    if (!current_) {
        // Says that no point of the grid is pending, not that the chip has its configuration back:
        // the restore only begins after this.
        results_.finished = true;
        begin_restore(State::done);
        return;
    }
    begin_point();
}

void Run::begin_point()
{
    const Plan& plan = results_.plan();
    const Point& p = results_.points()[*current_];
    point_start_ = now();
    say(fmt::format("Point {} of {}: {}", *current_ + 1, results_.points().size(), plan.point_text(p.values)));
    // As fast as the chip scans, from before the values change: every record after the chip's
    // answer then comes at the scan time of the point, and its record times show it.
    if (hooks_.send) hooks_.send(DeviceCommands::output(fastest_rate, mask()));
    const ReadBackPlan::Plan apply = session_.plan(plan.wanted(p.values));
    // One slot that cannot be set skips the whole point, since its figures would otherwise be
    // filed under settings the chip does not have.
    if (!apply.unsettable.empty()) {
        std::vector<std::string> problems;
        for (const auto& e : apply.unsettable)
            problems.push_back(ConfigTable::slot_name(ConfigTable::settable_slots()[static_cast<std::size_t>(e.slot)]) +
                               ": cannot be set, the chip has not reported the other values of its command");
        skip_point(std::move(problems));
        return;
    }
    // No command is needed for the wanted values, so there is no answer to wait for and settling
    // begins at once.
    if (apply.commands.empty()) {
        begin_settle();
        return;
    }
    auto answer = std::make_shared<ApplyAnswer>();
    // Stored before apply() is called, so that a callback run within that call still fills the
    // object tick() polls. changed_any_ is set early as well: from here on, an ending compares the
    // chip with `before`.
    answer_ = answer;
    changed_any_ = true;
    const bool started = session_.apply(apply, [answer](const ReadBack& rb) {
        answer->done = true;
        answer->confirmed = rb.all_confirmed();
        answer->problems = rb.problems();
        if (!rb.chip_error().empty())
            answer->problems.push_back(fmt::format("the chip refused \"{}\": {}", rb.refused_command(), rb.chip_error()));
    });
    if (!started) {
        fail("another change of the chip's configuration is in progress");
        return;
    }
    state_ = State::applying;
    phase_start_ = now();
}

// Empties both tables so that a point measured again after a pause does not mix in its old record
// times. Setting last_sample_ to now gives the phase its full silence allowance although no sample
// has come yet.
void Run::begin_settle()
{
    for (auto& t : settle_times_) t.clear();
    std::fill(counts_.begin(), counts_.end(), 0);
    state_ = State::settling;
    phase_start_ = now();
    last_sample_ = now();
}

// The plan's own count wins; otherwise the count follows from the filter settings, read from the
// session's mirror for the keys the point does not vary. tick() asks only when the plan sets no
// settle_s.
int Run::settle_target() const
{
    const Plan& plan = results_.plan();
    if (plan.settle_samples) return *plan.settle_samples;
    return plan.default_settle_samples(results_.points()[*current_].values, session_.mirror().number("enable_filter"),
                                       session_.mirror().number("mode"));
}

void Run::begin_noise()
{
    const Plan& plan = results_.plan();
    SnrMeasurement::Settings s;
    s.noise_samples = plan.noise_samples;
    measurement_.set_settings(s);
    measurement_.start_noise();
    state_ = State::noise;
    phase_start_ = now();
    last_sample_ = now();
    // Only now does the output drop from the fastest rate to the plan's. The scan time is not
    // affected, as feed_sample() stops collecting record times when the state becomes noise.
    if (hooks_.send) hooks_.send(DeviceCommands::output(plan.samples_per_second, mask()));
}

void Run::begin_touches()
{
    const Plan& plan = results_.plan();
    // Without touches the point ends with its noise figures, by which Results::score() then ranks
    // it.
    if (plan.touches == Touches::none) {
        finish_point();
        return;
    }
    measurement_.start_touches();
    state_ = State::touches;
    phase_start_ = now();
    touch_index_ = 0;
    // skip_touch() only sets this flag, at any time; a skip left over from before must not pass
    // over the first channel.
    touch_skipped_ = false;
    if (plan.touches == Touches::virtual_chip) {
        // The virtual chip's scripted touch, every chosen channel at once.
        for (const int ch : plan.channels)
            if (hooks_.send) hooks_.send(fmt::format("tptouch {} {}", ch, plan.touch_ms));
        return;
    }
    // Touches are asked for one channel at a time in the plan's order, beginning with touch_index_
    // 0. front() requires that the plan has a channel.
    say(plan.touches == Touches::operator_ ? fmt::format("Touch CH{} now", plan.channels.front())
                                           : fmt::format("Waiting for the fixture to touch CH{}", plan.channels.front()));
}

std::optional<int> Run::awaited_touch() const
{
    const Plan& plan = results_.plan();
    // The virtual chip touches the channels together, so there is no single one to wait for. The
    // index check covers the end of the list.
    if (state_ != State::touches || plan.touches == Touches::virtual_chip || touch_index_ >= plan.channels.size())
        return std::nullopt;
    return plan.channels[touch_index_];
}

// Turns the collected records into the figures of the current point, stores them and goes on to
// the next point. When it returns, the run may already be in another state, so a caller must do
// nothing more for the old point.
void Run::finish_point()
{
    measurement_.stop();
    Point& p = results_.points()[*current_];
    p.channels.clear();
    p.scan_ms.reset();
    for (const int ch : results_.plan().channels) {
        const SnrMeasurement::Result r = measurement_.result(ch);
        ChannelFigures f;
        f.channel = ch;
        f.baseline = r.baseline;
        f.noise_pp = r.noise_pp;
        f.noise_std = r.noise_std;
        f.signal = r.signal;
        f.snr = r.snr;
        // The signal relative to the baseline: 50 over 1000 gives 0.05. With a baseline of 0 it
        // stays unset, which avoids the division.
        if (r.signal && r.baseline && *r.baseline != 0) f.sensitivity = *r.signal / *r.baseline;
        // The scan time from the settle records but the first two (the fast output began before
        // the values changed; the first records may still be on their way).
        const auto& t = settle_times_[static_cast<std::size_t>(ch)];
        // Record times 100, 103, 110, 115 and 120 give (120 - 110) / (5 - 1 - 2) = 5 ms per scan.
        // At least four records and a last time later than the third are needed; otherwise the
        // channel has no scan time.
        const std::size_t from = std::min<std::size_t>(2, t.size());
        if (t.size() >= from + 2 && t.back() > t[from])
            f.scan_ms = (t.back() - t[from]) / static_cast<double>(t.size() - 1 - from);
        if (f.scan_ms) p.scan_ms = std::max(p.scan_ms.value_or(0.0), *f.scan_ms);
        p.channels.push_back(f);
    }
    p.status = PointStatus::measured;
    p.problems.clear();
    // Counts only points measured in this run. Skipped points and points loaded from a file would
    // distort the average that time_left_s() builds on.
    measured_seconds_ += now() - point_start_;
    ++measured_here_;
    // Called once the point is complete and before the next one begins, so a hook that saves the
    // results finds this point in them.
    if (hooks_.point_done) hooks_.point_done(*current_);
    next_point();
}

// Drops old figures so that a skipped point carries none. It calls next_point() itself, so several
// points that cannot be set are passed over within one call.
void Run::skip_point(std::vector<std::string> problems)
{
    Point& p = results_.points()[*current_];
    p.status = PointStatus::skipped;
    p.problems = std::move(problems);
    p.channels.clear();
    p.scan_ms.reset();
    std::string text = fmt::format("Point {} skipped, not measured under other settings:", *current_ + 1);
    for (const std::string& problem : p.problems) text += " " + problem + ";";
    say(text);
    if (hooks_.point_done) hooks_.point_done(*current_);
    next_point();
}

// Leaves the current state through begin_restore(), which may even end the run at once. Callers
// therefore return right after it.
void Run::fail(const std::string& reason)
{
    error_ = reason;
    say("Stopped: " + reason);
    measurement_.stop();
    begin_restore(State::failed);
}

void Run::begin_restore(State end_state)
{
    // Remembered because the restore can take many ticks; end() makes it the final state.
    end_state_ = end_state;
    ReadBackPlan::Values wanted = ReadBackPlan::no_values();
    // Asks only for the slots the experiment varies; the others stay without a wanted value and
    // are left as they are.
    for (const int slot : results_.plan().changed_slots()) wanted[static_cast<std::size_t>(slot)] = results_.before.values[static_cast<std::size_t>(slot)];
    const ReadBackPlan::Plan back = session_.plan(wanted);
    if (!changed_any_) {
        // No value was sent: nothing to put back, and nothing to claim read back.
        restored_ = true;
        restore_text_ = "Nothing was changed on the chip.";
        end();
        return;
    }
    // Values were sent, yet there is no command to send back: either the chip already holds the
    // old values, or the remaining ones cannot be set, which `unsettable` shows.
    if (back.commands.empty()) {
        restored_ = back.unsettable.empty();
        restore_text_ = restored_ ? "The chip's configuration is as before the experiment (read back)."
                                  : "The chip's configuration could not all be put back: some values were never reported.";
        end();
        return;
    }
    auto answer = std::make_shared<ApplyAnswer>();
    answer_ = answer;
    if (!session_.apply(back, [answer](const ReadBack& rb) {
            answer->done = true;
            answer->confirmed = rb.all_confirmed();
            answer->problems = rb.problems();
        })) {
        // Another apply runs (it started while ours was answered): try again from tick().
        state_ = State::restoring;
        // Restarts the ten seconds tick() allows, so they count from the latest refusal.
        phase_start_ = now();
        // An empty answer_ in the restoring state tells tick() that nothing was sent and the
        // restore has to be tried again.
        answer_.reset();
        return;
    }
    state_ = State::restoring;
    phase_start_ = now();
}

// Also called when the wait ran out. `confirmed` is still false then, so the text does not claim
// that the configuration is back.
void Run::finish_restore()
{
    const std::shared_ptr<ApplyAnswer> answer = answer_;
    restored_ = answer && answer->confirmed;
    if (restored_) {
        restore_text_ = "The chip got back the configuration it had before the experiment (read back and confirmed).";
    } else {
        restore_text_ = "The configuration before the experiment was sent back, but not all of it is confirmed:";
        if (answer)
            for (const std::string& p : answer->problems) restore_text_ += " " + p + ";";
    }
    end();
}

void Run::end()
{
    answer_.reset();
    // Set before the hook is called, so that the hook sees the final state. Clearing current_
    // takes the "Point n of m" prefix out of status_text().
    state_ = end_state_;
    current_.reset();
    say(restore_text_);
    if (hooks_.ended) hooks_.ended();
}

void Run::feed_sample(const FreshSamples::Sample& s)
{
    // Any channel proves that the chip answers, even one that was not chosen.
    heard_ = true;
    if (!chosen(s.channel)) return;
    // Samples and configuration reports reach the program by separate ways: a sample the chip
    // took before it reported the point's values may still come after the report.
    if (s.time <= settings_time_) return;
    // Only samples that can be used count as a sign of life, so records of other channels do not
    // hide that the chosen ones are silent.
    last_sample_ = now();
    switch (state_) {
    case State::settling:
    // Both phases add to the same list of times, so the scan time rests on the records of both,
    // while tick() starts counts_ afresh in between.
    case State::recapture:
        settle_times_[static_cast<std::size_t>(s.channel)].push_back(s.time);
        ++counts_[static_cast<std::size_t>(s.channel)];
        break;
    case State::noise:
    case State::touches:
        measurement_.feed(s.channel, s.time, s.raw, s.smooth, s.baseline);
        break;
    default:
        break;
    }
}

void Run::feed_record(const Fields& f)
{
    heard_ = true;
    if (f.size() >= 2 && f[0] == "cf") {
        try {
            // Becomes settings_time_ once the values are confirmed. A time that cannot be read
            // throws and leaves the previous one in place.
            last_report_time_ = std::stod(f[1]);
        } catch (const std::exception&) {
        }
        return;
    }
    if (state_ != State::touches || f.size() != 9 || f[0] != "tg") return;
    try {
        // std::stoi and std::stod throw on a malformed field; the record is then dropped and the
        // run goes on.
        const int ch = std::stoi(f[2]);
        if (chosen(ch)) measurement_.trigger(ch, std::stod(f[1]), f[4] == "1");
    } catch (const std::exception&) {
    }
}

// Has to be called regularly, as phases change and timeouts are noticed here. It handles the state
// found on entry; a state entered during the call gets its turn on the next one. In idle, paused
// and the final states it does nothing.
void Run::tick()
{
    const double t = now();
    const Plan& plan = results_.plan();
    const auto silent = [&] { return t - last_sample_ > silence_s; };
    switch (state_) {
    case State::booting: {
        if (session_.boot() == ChipSession::Boot::waiting) {
            // The session has its own limit for the boot; the two extra seconds let it decide
            // first, and the run gives up only if it is still waiting after that.
            if (t - phase_start_ > ChipSession::boot_wait_s + 2) fail("the chip did not report its configuration after the restart");
            return;
        }
        // No value has been sent yet, so the run ends directly, without a restore.
        if (session_.boot() != ChipSession::Boot::reported) {
            error_ = "the chip did not report its configuration after the restart";
            say("Stopped: " + error_);
            end_state_ = State::failed;
            restore_text_ = "Nothing was changed on the chip.";
            end();
            return;
        }
        // The chip's clock started again with the boot.
        settings_time_ = last_report_time_ = -1e300;
        take_before();
        next_point();
        return;
    }
    case State::listening: {
        if (heard_) {
            take_before();
            next_point();
        } else if (t - phase_start_ > silence_s) {
            error_ = fmt::format("no chip answers: nothing was heard on the port for {:.0f} s", silence_s);
            say("Stopped: " + error_);
            end_state_ = State::failed;
            restore_text_ = "Nothing was changed on the chip.";
            end();
        }
        return;
    }
    case State::applying: {
        const std::shared_ptr<ApplyAnswer> answer = answer_;
        if (!answer || !answer->done) {
            // An answer that comes after this still goes into the old ApplyAnswer, which nobody
            // polls once the restore has replaced or dropped it.
            if (t - phase_start_ > 30.0) fail("the chip did not answer the configuration commands");
            return;
        }
        answer_.reset();
        // Values that were not read back as wanted make the point skipped, so no figures appear
        // under settings the chip does not hold.
        if (!answer->confirmed) {
            skip_point(answer->problems);
            return;
        }
        // Draws the line between samples of the old and the new settings at the time of the latest
        // configuration report.
        settings_time_ = last_report_time_;
        begin_settle();
        return;
    }
    case State::settling: {
        if (silent()) return fail("the chip stopped reporting: no samples for 3 s");
        bool ready = true;
        if (plan.settle_s) {
            ready = t - phase_start_ >= *plan.settle_s;
        } else {
            const int target = settle_target();
            // The slowest channel decides: each chosen one needs the full count. With settle_s
            // only the time counts.
            for (const int ch : plan.channels) ready = ready && counts_[static_cast<std::size_t>(ch)] >= target;
        }
        if (!ready) return;
        // The baselines follow slowly: captured again at the settled value.
        if (hooks_.send) hooks_.send(fmt::format("tpctrl -r 1 -c {}", mask()));
        // Recapture has to count records received after its command, so the settling records must
        // not count towards recapture_samples.
        std::fill(counts_.begin(), counts_.end(), 0);
        state_ = State::recapture;
        phase_start_ = t;
        return;
    }
    case State::recapture: {
        if (silent()) return fail("the chip stopped reporting: no samples for 3 s");
        bool ready = true;
        for (const int ch : plan.channels) ready = ready && counts_[static_cast<std::size_t>(ch)] >= recapture_samples;
        if (ready) begin_noise();
        return;
    }
    case State::noise: {
        measurement_.tick(t);
        if (silent()) return fail("the chip stopped reporting: no samples for 3 s");
        // 200 samples at 100 a second should take 2 s; the limit is twice that plus 5 s, so 9 s.
        const double expected = static_cast<double>(plan.noise_samples) / plan.samples_per_second;
        if (measurement_.phase() == SnrMeasurement::Phase::noise) {
            if (t - phase_start_ > expected * 2 + 5) fail("the chip did not deliver the noise samples in time");
            return;
        }
        // Leaving the noise phase does not prove that there are data, so a point without any
        // reporting channel stops the run here instead of being stored as measured.
        if (measurement_.reporting_channels() == 0) return fail("no chosen channel reported");
        begin_touches();
        return;
    }
    case State::touches: {
        if (silent()) return fail("the chip stopped reporting: no samples for 3 s");
        if (plan.touches == Touches::virtual_chip) {
            bool all = true;
            for (const int ch : plan.channels) all = all && !measurement_.touches(ch).empty();
            // For a touch of 400 ms the wait ends after 2.4 s at the latest. The point is then
            // finished with the touches that were seen.
            if (all || t - phase_start_ > plan.touch_ms / 1000.0 + 2.0) finish_point();
            return;
        }
        // Moves on when the channel has a touch, was skipped or ran out of time. A channel without
        // a touch does not fail the run.
        const int ch = plan.channels[touch_index_];
        const bool timed_out = t - phase_start_ > plan.touch_timeout_s;
        if (!measurement_.touches(ch).empty() || touch_skipped_ || timed_out) {
            if (timed_out) say(fmt::format("CH{}: no touch within {:.0f} s", ch, plan.touch_timeout_s));
            if (touch_skipped_) say(fmt::format("CH{}: skipped", ch));
            ++touch_index_;
            touch_skipped_ = false;
            // Each channel gets the whole touch timeout, not what the one before it left over.
            phase_start_ = t;
            if (touch_index_ >= plan.channels.size()) {
                finish_point();
                return;
            }
            const int next = plan.channels[touch_index_];
            say(plan.touches == Touches::operator_ ? fmt::format("Touch CH{} now", next)
                                                   : fmt::format("Waiting for the fixture to touch CH{}", next));
        }
        return;
    }
    case State::restoring: {
        const std::shared_ptr<ApplyAnswer> answer = answer_;
        if (!answer) {
            // The session was busy: try once more, then give up after a while.
            if (t - phase_start_ > 10.0) {
                restored_ = false;
                restore_text_ = "The configuration before the experiment could not be sent back: another change "
                                "of the chip's configuration was in progress.";
                end();
            } else if (!session_.applying()) {
                // Works out the commands afresh, since the change that was in the way may have
                // altered the chip, and keeps the end state chosen at first.
                begin_restore(end_state_);
            }
            return;
        }
        if (answer->done) finish_restore();
        else if (t - phase_start_ > 30.0) finish_restore();
        return;
    }
    default:
        return;
    }
}

// Drops the partial measurement but keeps current_ and leaves the point's values on the chip: a
// pause restores nothing.
void Run::pause()
{
    if (state_ == State::settling || state_ == State::recapture || state_ == State::noise || state_ == State::touches ||
        state_ == State::applying) {
        measurement_.stop();
        state_ = State::paused;
        say(fmt::format("Paused; point {} is measured again on Resume", *current_ + 1));
    }
}

void Run::resume()
{
    if (state_ != State::paused) return;
    // Begins the point from the start, including the check of its values, because the
    // configuration may have changed during the pause.
    begin_point();
}

void Run::cancel()
{
    // A restore under way is not broken off, as that could leave the chip with a mixture of old
    // and new values.
    if (finished() || state_ == State::restoring) return;
    // Nothing has been sent or measured yet, so the state changes without a restore, a message or
    // the `ended` hook.
    if (state_ == State::idle) {
        state_ = State::cancelled;
        return;
    }
    measurement_.stop();
    error_ = "cancelled";
    say("Cancelled");
    begin_restore(State::cancelled);
}

// Skips begin_restore(), as there is no chip left to take the commands. `before` stays in results_
// for a later restore.
void Run::lost()
{
    if (finished()) return;
    measurement_.stop();
    error_ = "the chip went away";
    restored_ = false;
    restore_text_ = "The chip went away: its configuration could not be put back. Once it is back, \"Put back\" "
                    "restores the configuration it had before the experiment.";
    end_state_ = State::failed;
    end();
}

void Run::skip_touch() { touch_skipped_ = true; }

double Run::seconds_per_point() const { return measured_here_ ? measured_seconds_ / measured_here_ : 0.0; }

// Skipped points count as done, and so do those loaded from a file. An empty grid counts as
// complete, which avoids dividing by zero.
double Run::progress() const
{
    const std::size_t n = results_.points().size();
    return n ? static_cast<double>(results_.done_count()) / static_cast<double>(n) : 1.0;
}

// With 12 points of which 4 are done, and 6 s measured per point, 8 * 6 = 48 s remain. Until this
// run has measured a point, the plan's estimate divided by the size of the grid stands in for the
// average.
double Run::time_left_s() const
{
    const std::size_t left = results_.points().size() - results_.done_count();
    const std::size_t total = std::max<std::size_t>(1, results_.points().size());
    const double per = measured_here_ ? seconds_per_point() : results_.plan().estimate_s() / static_cast<double>(total);
    return per * static_cast<double>(left);
}

std::string Run::status_text() const
{
    const std::size_t n = results_.points().size();
    const std::string at = current_ ? fmt::format("Point {} of {}: ", *current_ + 1, n) : std::string();
    switch (state_) {
    case State::idle: return "Not started";
    case State::booting: return "Restarting the chip";
    case State::listening: return "Waiting to hear from the chip";
    case State::applying: return at + "setting the values and reading them back";
    case State::settling: return at + "settling";
    case State::recapture: return at + "capturing the baselines again";
    case State::noise: return at + "measuring the noise, hands off";
    case State::touches:
        // In the touches state awaited_touch() is empty for the virtual chip, and the general text
        // below is used.
        if (const auto ch = awaited_touch())
            return at + (results_.plan().touches == Touches::operator_ ? fmt::format("touch CH{} now", *ch)
                                                                         : fmt::format("waiting for a touch of CH{}", *ch));
        return at + "measuring the touches";
    case State::paused: return at + "paused";
    case State::restoring: return "Putting the configuration back as before the experiment";
    case State::done: return fmt::format("Finished: {} of {} points measured", results_.measured_count(), n);
    case State::cancelled: return "Cancelled";
    case State::failed: return "Stopped: " + error_;
    }
    return {};
}

}  // namespace Explore
