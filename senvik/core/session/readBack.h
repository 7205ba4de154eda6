#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/protocol/configTable.h"

class ConfigMirror;

// Putting values on the chip and reading them back: the one way every part of the program
// changes the chip's configuration on someone's request (the Tune page's apply, a profile, the
// station, the threshold what-if, the experiment).
//
// Plan: the wanted values (one per settable slot of the configuration table, empty where nothing
// is wanted) that differ from what the chip reported (a value it never reported counts as
// differing) are grouped by the command that sets them: one global measure command, one global
// judge command, and per channel one measure and one judge command. Each needed command is built
// once, from the wanted values merged with the chip's reported ones for the arguments nothing
// asks to change, so the plan has the fewest commands possible. A command whose other arguments
// the chip never reported is not built from a guess: its values are listed as unsettable. While
// denoise stays off the chip keeps grade and cap level (the command carries -1), so they are
// neither sent nor awaited then.
//
// Read-back: all commands go out at once, in order (the chip takes them in turn). A value is
// confirmed when a configuration record reports it back (threshold ratios compared in whole
// thousandths); a report of another value is kept as what the chip runs. Once no record came for
// the time-out, what is still unconfirmed is "not confirmed". A chip error line, taken from the
// same ordered stream as the records, is laid to the first command that nothing has answered yet
// (the chip answers in order): its values are refused, and the apply stops there; the values
// still awaited are "stopped" and the caller drops the commands not yet written.
namespace ReadBackPlan {

using Values = std::vector<std::optional<double>>;  // one per ConfigTable::settable_slots()

struct Expectation {
    int slot;  // index into ConfigTable::settable_slots()
    double value;
};
struct Command {
    std::string text;
    std::vector<Expectation> expect;  // the wanted values this command sets
};
struct Plan {
    std::vector<Command> commands;
    // Differing values no command can set: an argument of their command is neither wanted nor
    // reported by the chip.
    std::vector<Expectation> unsettable;
    bool empty() const { return commands.empty() && unsettable.empty(); }
};

// Wanted values of no slot.
Values no_values();
// The reported value of a slot, or nullopt (never reported, or a text).
std::optional<double> reported(const ConfigMirror& mirror, const ConfigTable::Slot& slot);
// The plan that puts `wanted` on a chip whose reports are in `mirror`.
Plan plan(const Values& wanted, const ConfigMirror& mirror);
// The plan for a chip of which nothing is known: every wanted value, every command whole.
Plan full_plan(const Values& wanted);

}  // namespace ReadBackPlan

// Text of a chip error line ("error: ...", or "E (123) ..." as the firmware's log prints it);
// nullopt for any other line. Surrounding blanks and the line end are ignored.
std::optional<std::string> chip_error_line(std::string_view line);

class ReadBack {
public:
    enum class Outcome { pending, confirmed, not_confirmed, refused, stopped, not_sent, lost };
    // "confirmed", "not confirmed", "refused by the chip", "stopped", "not sent", "the chip went
    // away"; a pending value reads "not confirmed yet".
    static const char* outcome_text(Outcome outcome);

    struct Result {
        int slot;
        double value;                // the wanted value
        std::optional<double> seen;  // the chip's last report of the slot since the apply began
        Outcome outcome;
        int command;                 // index of the command that sets it; -1 for none
    };

    ReadBack(ReadBackPlan::Plan plan, double timeout_s = 2.0);

    // Starts: the commands to send now, all of them, in order.
    std::vector<std::string> start(double now_s);
    // A configuration record (cf, time, channel, key, type, value) from the chip.
    void take_record(const Fields& record, double now_s);
    // A console text line from the chip: an error line refuses the command it answers and stops.
    void take_line(std::string_view line, double now_s);
    // The clock: once no record came for the time-out, the values still awaited are not confirmed.
    void tick(double now_s);
    // The connection ended before every value was answered.
    void lose(double now_s);

    bool started() const { return started_; }
    bool finished() const { return finished_; }
    bool all_confirmed() const;
    int commands_sent() const { return started_ ? static_cast<int>(plan_.commands.size()) : 0; }
    const std::vector<Result>& results() const { return results_; }
    const ReadBackPlan::Plan& plan() const { return plan_; }
    int confirmed_count() const;
    // When the last value was answered (or the apply ended otherwise), on the caller's clock.
    double finished_at() const { return finished_at_; }
    // The command the chip refused and its error text; empty unless it did.
    const std::string& refused_command() const { return refused_command_; }
    const std::string& chip_error() const { return chip_error_; }
    // One line per value not confirmed: "refh 2.7v: not confirmed (the chip reports 2.6v)".
    std::vector<std::string> problems() const;

private:
    void finish(Outcome pending_as, double now_s);

    ReadBackPlan::Plan plan_;
    double timeout_s_;
    std::vector<Result> results_;
    std::vector<bool> answered_;  // per command: a record of one of its values came
    bool started_ = false;
    bool finished_ = false;
    double last_activity_ = 0;
    double finished_at_ = 0;
    std::string refused_command_;
    std::string chip_error_;
};
