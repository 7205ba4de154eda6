/*
 * Turns wanted values into chip commands, then follows the chip's answers until no value is left
 * pending. plan() and full_plan() share make_plan() and differ in whether a mirror supplies the
 * values the chip already has. The constructor turns the plan into one row per value, and the rows
 * carry the state of the run. start() has to come first: take_record(), take_line(), tick() and
 * lose() do nothing before it, and nothing again once finish() has closed the run.
 */
#include "senvik/core/session/readBack.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "senvik/core/protocol/configMirror.h"
#include "senvik/core/protocol/lineProtocol.h"

namespace ReadBackPlan {

namespace {

using ConfigTable::Command;
using ConfigTable::Slot;

const std::vector<Slot>& slots() { return ConfigTable::settable_slots(); }

}  // namespace

// make_plan() reads wanted values by slot index, so a list needs this full length even when a
// single value is wanted.
Values no_values() { return Values(slots().size()); }

std::optional<double> reported(const ConfigMirror& mirror, const Slot& slot)
{
    return mirror.number(slot.info().name, slot.channel);
}

namespace {

Plan make_plan(const Values& wanted, const ConfigMirror* mirror)
{
    Plan out;
    const auto& all = slots();
    const auto chip = [&](int i) -> std::optional<double> {
        return mirror ? reported(*mirror, all[static_cast<std::size_t>(i)]) : std::nullopt;
    };
    // A slot nobody wants is never a difference. Without a mirror chip() yields nothing, so
    // full_plan() sees each wanted value as differing.
    const auto differs = [&](int i) {
        const auto& w = wanted[static_cast<std::size_t>(i)];
        if (!w) return false;
        const auto c = chip(i);
        return !c || !ConfigTable::same_value(all[static_cast<std::size_t>(i)], *c, *w);
    };

    // One command of `command` for `channel` (-1 for the globals).
    const auto build = [&](Command command, int channel) {
        std::vector<int> members;  // slot indices in argument order
        for (const int key : ConfigTable::command_keys(command)) {
            const int i = ConfigTable::slot_index(ConfigTable::key(key).name, channel);
            members.push_back(i);
        }
        // keys, members, values and known share one index: position m is the m-th argument of the
        // command in all four.
        const std::vector<int>& keys = ConfigTable::command_keys(command);
        std::vector<std::optional<double>> values;
        for (const int i : members) {
            // The wanted value wins; the reported one fills in, because a command carries its
            // other arguments along and would otherwise change them too.
            const auto& w = wanted[static_cast<std::size_t>(i)];
            values.push_back(w ? w : chip(i));
        }
        // The arguments as far as known (0 for the unknown ones), to tell what the chip takes.
        std::vector<double> known;
        for (const auto& v : values) known.push_back(v.value_or(0));
        std::vector<Expectation> expect;
        // takes() sees the merged arguments, so a wanted value the command would not carry in this
        // state is not expected back. Waiting for it could only end in the time-out.
        for (std::size_t m = 0; m < members.size(); ++m)
            if (differs(members[m]) && ConfigTable::takes(command, keys[m], known))
                expect.push_back({members[m], *wanted[static_cast<std::size_t>(members[m])]});
        // Nothing differs here, so the command is left out, even when some of its arguments are
        // unknown.
        if (expect.empty()) return;
        // An argument that is taken but unknown would go out as the 0 put into known, so the whole
        // command is given up. With two taken arguments, the first wanted as 5 and the second
        // neither wanted nor reported, the first ends up in unsettable and no text is built.
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!values[m] && ConfigTable::takes(command, keys[m], known)) {
                out.unsettable.insert(out.unsettable.end(), expect.begin(), expect.end());
                return;
            }
        }
        out.commands.push_back({ConfigTable::command_text(command, channel, known), expect});
    };

    // The order of these calls is the order of sending, and take_line() relies on it to find the
    // command an error belongs to.
    build(Command::measure_global, -1);
    build(Command::judge_global, -1);
    for (int ch = ConfigTable::first_channel; ch <= ConfigTable::last_channel; ++ch) {
        build(Command::measure_channel, ch);
        build(Command::judge_channel, ch);
    }
    return out;
}

}  // namespace

Plan plan(const Values& wanted, const ConfigMirror& mirror) { return make_plan(wanted, &mirror); }

Plan full_plan(const Values& wanted) { return make_plan(wanted, nullptr); }

}  // namespace ReadBackPlan

std::optional<std::string> chip_error_line(std::string_view line)
{
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // The comparison is in lower case, but the trimmed line is returned in its own spelling, so
    // "Error: x" comes back as it was.
    if (line.size() >= 6) {
        std::string head(line.substr(0, 6));
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == "error:") return std::string(line);
    }
    // "E (1234) tag: text"
    if (line.size() > 4 && line[0] == 'E' && line[1] == ' ' && line[2] == '(') {
        // For "E (1234) tag: text" the digits start at 3 and i stops at 7, where ')' and then a
        // blank must follow. "E () x" fails because i never moves past 3.
        std::size_t i = 3;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (i > 3 && i + 1 < line.size() && line[i] == ')' && line[i + 1] == ' ') return std::string(line);
    }
    return std::nullopt;
}

const char* ReadBack::outcome_text(Outcome outcome)
{
    switch (outcome) {
    case Outcome::pending: return "not confirmed yet";
    case Outcome::confirmed: return "confirmed";
    case Outcome::not_confirmed: return "not confirmed";
    case Outcome::refused: return "refused by the chip";
    case Outcome::stopped: return "stopped";
    case Outcome::not_sent: return "not sent";
    case Outcome::lost: return "the chip went away";
    }
    return "";
}

// Rows that belong to a command start as pending and hold its index. Unsettable values start as
// not_sent with -1, and since only pending rows are looked up in answered_, that -1 is never used
// as an index.
ReadBack::ReadBack(ReadBackPlan::Plan plan, double timeout_s)
    : plan_(std::move(plan)), timeout_s_(timeout_s), answered_(plan_.commands.size(), false)
{
    for (std::size_t c = 0; c < plan_.commands.size(); ++c)
        for (const auto& e : plan_.commands[c].expect)
            results_.push_back({e.slot, e.value, std::nullopt, Outcome::pending, static_cast<int>(c)});
    for (const auto& e : plan_.unsettable) results_.push_back({e.slot, e.value, std::nullopt, Outcome::not_sent, -1});
}

std::vector<std::string> ReadBack::start(double now_s)
{
    // A second call returns no commands, so the same apply cannot be sent twice.
    if (started_) return {};
    started_ = true;
    last_activity_ = now_s;
    std::vector<std::string> texts;
    for (const auto& command : plan_.commands) texts.push_back(command.text);
    // With nothing to send there is no answer to wait for, so the run ends at once; unsettable
    // rows keep not_sent.
    if (texts.empty()) finish(Outcome::not_confirmed, now_s);
    return texts;
}

// Rows already settled keep their outcome. The first call decides the ending, as finished_ turns
// later records, lines and ticks away.
void ReadBack::finish(Outcome pending_as, double now_s)
{
    for (Result& r : results_)
        if (r.outcome == Outcome::pending) r.outcome = pending_as;
    finished_ = true;
    finished_at_ = now_s;
}

void ReadBack::take_record(const Fields& record, double now_s)
{
    if (!started_ || finished_ || record.size() != 6 || record[0] != "cf") return;
    long long channel = 0;
    if (!LineProtocol::parse_whole(record[Constants::config_channel_index], channel)) return;
    const int slot = ConfigTable::slot_index(record[Constants::config_key_index], static_cast<int>(channel));
    if (slot < 0) return;
    const auto value = ConfigMirror::convert(record[Constants::config_type_index], record[Constants::config_value_index]);
    const auto number = value ? config_real(*value) : std::nullopt;
    if (!number) return;
    bool open = false;
    for (Result& r : results_) {
        if (r.slot == slot && r.outcome == Outcome::pending) {
            // Any report of an awaited slot counts as an answer to its command, but a differing
            // one leaves the row pending, so a later report can still confirm it. Wanted 2.7 and
            // reported 2.6, then 2.7, ends as confirmed.
            r.seen = number;
            answered_[static_cast<std::size_t>(r.command)] = true;
            // Only a report of a value still awaited extends the time-out; other traffic from the
            // chip does not.
            last_activity_ = now_s;
            if (ConfigTable::same_value(ConfigTable::settable_slots()[static_cast<std::size_t>(slot)], r.value, *number))
                r.outcome = Outcome::confirmed;
        }
        open = open || r.outcome == Outcome::pending;
    }
    // No row is pending at this point, so the outcome passed changes nothing and the call just
    // closes the run.
    if (!open) finish(Outcome::not_confirmed, now_s);
}

void ReadBack::take_line(std::string_view line, double now_s)
{
    if (!started_ || finished_) return;
    const auto error = chip_error_line(line);
    if (!error) return;
    chip_error_ = *error;
    // With answered_ at true, false, false the second command is blamed: its rows become refused
    // and those of the third stopped. When every command has an answer, failed is -1, no command
    // text is kept, and rows still pending become stopped.
    const auto first = std::find(answered_.begin(), answered_.end(), false);
    const int failed = first == answered_.end() ? -1 : static_cast<int>(first - answered_.begin());
    if (failed >= 0) refused_command_ = plan_.commands[static_cast<std::size_t>(failed)].text;
    for (Result& r : results_)
        if (r.command == failed && r.outcome == Outcome::pending) r.outcome = Outcome::refused;
    finish(Outcome::stopped, now_s);
}

void ReadBack::tick(double now_s)
{
    // Counted from the last useful report, not from the start. With a time-out of 2.0, a start at
    // 10.0 and a report at 11.5, the run ends at 13.5.
    if (started_ && !finished_ && now_s - last_activity_ >= timeout_s_) finish(Outcome::not_confirmed, now_s);
}

void ReadBack::lose(double now_s)
{
    if (started_ && !finished_) finish(Outcome::lost, now_s);
}

bool ReadBack::all_confirmed() const
{
    // True for an empty list as well. A single unsettable value makes it false, since not_sent is
    // not confirmed.
    return std::all_of(results_.begin(), results_.end(), [](const Result& r) { return r.outcome == Outcome::confirmed; });
}

int ReadBack::confirmed_count() const
{
    return static_cast<int>(std::count_if(results_.begin(), results_.end(),
                                          [](const Result& r) { return r.outcome == Outcome::confirmed; }));
}

std::vector<std::string> ReadBack::problems() const
{
    std::vector<std::string> out;
    for (const Result& r : results_) {
        if (r.outcome == Outcome::confirmed) continue;
        const ConfigTable::Slot& slot = ConfigTable::settable_slots()[static_cast<std::size_t>(r.slot)];
        std::string line = fmt::format("{} {}: {}", ConfigTable::slot_label(slot), slot.info().value_text(r.value),
                                       outcome_text(r.outcome));
        if (r.seen) line += fmt::format(" (the chip reports {})", slot.info().value_text(*r.seen));
        out.push_back(line);
    }
    return out;
}
