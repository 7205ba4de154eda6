/*
 * Tracks one chip by feeding its records and the passing time into a small set of states. take
 * updates the configuration mirror, the boot text and a running read-back before it passes the
 * record on to the listeners. tick moves on whatever depends on time, so a restart is reported as
 * finished only if tick keeps being called. apply starts a read-back, and a record, a tick or
 * source_lost can end it through finish_apply. Nothing here takes a lock, so calls must not
 * overlap.
 */
#include "senvik/core/session/chipSession.h"

#include <algorithm>
#include <chrono>

#include "senvik/core/constants.h"
#include "senvik/core/protocol/deviceCommands.h"

namespace {

bool is_log_line(const std::string& line)
{
    // "I (1234) tag: text" and the like, as the firmware's log prints them.
    return line.size() > 3 && std::string_view("IEWDV").find(line[0]) != std::string_view::npos && line[1] == ' ' &&
           line[2] == '(';
}

}  // namespace

ChipSession::ChipSession(Link link, Clock clock) : link_(std::move(link)), clock_(std::move(clock)) {}

ChipSession::~ChipSession() = default;

double ChipSession::now() const
{
    if (clock_) return clock_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int ChipSession::listen(Listener listener)
{
    listeners_.emplace_back(next_listener_, std::move(listener));
    return next_listener_++;
}

void ChipSession::unlisten(int id)
{
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }),
                     listeners_.end());
}

void ChipSession::notify(const Fields& record)
{
    // A listener may unlisten (or listen) while being called: call a copy.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listener) listener(record);
}

void ChipSession::take(const Fields& record)
{
    // An empty record has no head to read and does not reach the listeners either.
    if (record.empty()) return;
    const std::string& head = record[Constants::data_head_index];
    const double t = now();
    if (head == Constants::config_format[0]) {
        mirror_.apply(record);
        in_boot_ = false;
        // Each configuration record during a restart pushes this time forward, so tick sees the
        // boot as reported only after a pause in them.
        if (boot_ == Boot::waiting) last_boot_record_ = t;
        if (readback_) {
            readback_->take_record(record, t);
            if (readback_->finished()) finish_apply();
        }
    } else if (head == Constants::text_line_head && record.size() >= 2) {
        take_text(record[1]);
        if (readback_) {
            readback_->take_line(record[1], t);
            if (readback_->finished()) {
                // The chip refused a command: the ones not yet written are not written.
                if (link_.drop_unsent) link_.drop_unsent();
                finish_apply();
            }
        }
    }
    // Listeners run last and so find the mirror and the read-back already up to date.
    notify(record);
}

void ChipSession::take_text(const std::string& line)
{
    if (line.empty()) return;
    if (!in_boot_) {
        // After a restart the boot text runs up to the chip's first configuration record. Outside
        // a restart a plain line (not a log or error line) starts it, as a chip that rebooted by
        // itself prints its banner first.
        if (boot_ == Boot::waiting || is_log_line(line) || chip_error_line(line)) return;
        boot_text_.clear();
        in_boot_ = true;
    }
    // Text past the cap is dropped, and the joining line breaks count toward it too.
    if (boot_text_.size() >= banner_bytes) return;
    if (!boot_text_.empty()) boot_text_ += '\n';
    boot_text_ += line.substr(0, banner_bytes - std::min(banner_bytes, boot_text_.size()));
}

void ChipSession::tick()
{
    const double t = now();
    if (readback_) {
        readback_->tick(t);
        if (readback_->finished()) finish_apply();
    }
    if (boot_ == Boot::waiting) {
        const bool reported = last_boot_record_ >= 0 && t - last_boot_record_ >= boot_report_quiet_s;
        const bool silent = last_boot_record_ < 0 && t - restart_at_ >= boot_wait_s;
        if (reported || silent) {
            // The state changes before the callback, so on_booted runs once per restart and may
            // itself call restart.
            boot_ = reported ? Boot::reported : Boot::silent;
            if (on_booted) on_booted(reported);
        }
    }
}

void ChipSession::source_lost()
{
    if (!readback_) return;
    readback_->lose(now());
    finish_apply();
}

void ChipSession::source_returned() { mirror_.source_returned(); }

std::optional<double> ChipSession::threshold_ratio(int channel) const
{
    return mirror_.number("threshold_ratio", channel);
}

void ChipSession::restart()
{
    if (link_.send) link_.send(DeviceCommands::restart());
    // The old settings are forgotten, so the mirror fills again from what the chip reports after
    // the restart.
    mirror_ = ConfigMirror();
    boot_text_.clear();
    // Set by hand, so that log and error lines are kept in the boot text too, not only what
    // follows a plain line.
    in_boot_ = true;
    boot_ = Boot::waiting;
    restart_at_ = now();
    // A negative time means no configuration record since the restart; tick uses it to tell a
    // silent chip from one that reported.
    last_boot_record_ = -1;
}

ReadBackPlan::Plan ChipSession::plan(const ReadBackPlan::Values& wanted) const
{
    return ReadBackPlan::plan(wanted, mirror_);
}

bool ChipSession::apply(ReadBackPlan::Plan plan, ApplyDone done, double timeout_s)
{
    // One read-back runs at a time. A refused call sends nothing and never calls done.
    if (readback_ || plan.commands.empty()) return false;
    readback_ = std::make_unique<ReadBack>(std::move(plan), timeout_s);
    done_ = std::move(done);
    for (const std::string& command : readback_->start(now()))
        if (link_.send) link_.send(command);
    return true;
}

bool ChipSession::apply(const ReadBackPlan::Values& wanted, ApplyDone done, double timeout_s)
{
    return apply(plan(wanted), std::move(done), timeout_s);
}

const ReadBack* ChipSession::applying() const { return readback_.get(); }

void ChipSession::finish_apply()
{
    // Both members are emptied before done is called, so the callback can start the next apply.
    // The result stays alive in finished_ while done reads it.
    finished_ = std::move(readback_);
    ApplyDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(*finished_);
}
