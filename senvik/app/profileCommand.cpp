// `senvik profile ...`: configuration profiles from a terminal, without a display.
//
//   senvik profile show FILE [--json]
//   senvik profile commands FILE
//   senvik profile header FILE
//   senvik profile save FILE --port PORT [--speed N]
//   senvik profile diff FILE --port PORT [--speed N] [--restart] [--json]
//   senvik profile apply FILE --port PORT [--speed N] [--restart] [--yes] [--timeout S] [--json]
//
// The chip reports its configuration when it boots and when a value changes; it has no command
// that only reads it. So `save` always restarts it, and `diff` and `apply` do when asked
// (--restart); otherwise every value counts as unknown and `apply` sends every value of the profile.
// What the chip reports, and the apply with its read-back, go through the connection's chip
// session, as in the window.
// Exit status: 0 when every value is equal (diff) or confirmed (apply), 1 when one is not, 2 on a
// bad command line, a bad file or no chip (also a chip that goes away before it answered).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "senvik/app/terminalCommand.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/processors/Serial.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kOk = 0;
// Also the status of an apply that had something to send but sent nothing: the question was
// declined, there was no terminal to ask on, or the session did not start the apply.
constexpr int kNotAll = 1;
constexpr int kBad = 2;

constexpr const char* kUsage =
    "usage: senvik profile show FILE [--json]\n"
    "       senvik profile commands FILE\n"
    "       senvik profile header FILE\n"
    "       senvik profile save FILE --port PORT [--speed N]\n"
    "       senvik profile diff FILE --port PORT [--speed N] [--restart] [--json]\n"
    "       senvik profile apply FILE --port PORT [--speed N] [--restart] [--yes] [--timeout S] [--json]\n";

// Printed directly after kUsage, hence the blank first line. It repeats the exit statuses and the
// 2 s default, so it has to change together with kOk, kNotAll, kBad and Options::timeout_s.
constexpr const char* kHelp =
    "\n"
    "Configuration profiles: the chip's tuned configuration as a JSON file.\n"
    "  show      the values of a file\n"
    "  commands  the commands the file amounts to, one a line\n"
    "  header    the file as a C header for the firmware\n"
    "  save      restarts the chip on PORT and writes what it reports to FILE\n"
    "  diff      compares FILE with the chip on PORT (--restart reads the chip's values first)\n"
    "  apply     sends the values of FILE that differ from the chip's, asks first (--yes does not),\n"
    "            and checks that the chip reports each back (--timeout S without a report: not\n"
    "            confirmed; 2 s by default)\n"
    "  --json    machine-readable output\n"
    "Exit status: 0 all equal or confirmed, 1 not all, 2 a bad command line, a bad file or no chip.\n";

// The parsed command line. An empty `port` means that none was given, which parse_arguments()
// relies on when it matches the port to the action.
struct Options {
    std::string action;
    std::string file;
    std::string port;
    double speed = Constants::serial_default_speed;
    bool restart = false;
    bool yes = false;
    bool json = false;
    double timeout_s = 2.0;
};

// Looks at the whole line before it is parsed, so help works where the line would be too short
// (`profile --help`), and adding -h to an apply prints the help and sends nothing.
bool wants_help(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--help" || arguments[i] == "-h") return true;
    return false;
}

// Action and file are fixed by position; options follow in any order, and a repeated one takes its
// last value. Options that an action has no use for, such as --yes with show, are accepted without
// effect; --port is the exception, checked at the end.
std::optional<Options> parse_arguments(const QStringList& arguments)
{
    // arguments[0] is "profile".
    if (arguments.size() < 3) return std::nullopt;
    Options o;
    o.action = arguments[1].toStdString();
    o.file = arguments[2].toStdString();
    for (int i = 3; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        bool ok = true;
        // An option that lacks its value at the end of the line fails this test, falls through to
        // the last branch and makes the whole line invalid.
        if (a == "--port" && i + 1 < arguments.size()) {
            o.port = arguments[++i].toStdString();
        } else if (a == "--speed" && i + 1 < arguments.size()) {
            o.speed = arguments[++i].toDouble(&ok);
            ok = ok && o.speed > 0;
        } else if (a == "--timeout" && i + 1 < arguments.size()) {
            o.timeout_s = arguments[++i].toDouble(&ok);
            ok = ok && o.timeout_s > 0;
        } else if (a == "--restart") {
            o.restart = true;
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a == "--json") {
            o.json = true;
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    const bool needs_port = o.action == "save" || o.action == "diff" || o.action == "apply";
    const bool known = needs_port || o.action == "show" || o.action == "commands" || o.action == "header";
    // The port must be given exactly when the action talks to a chip: `diff p.json` without a port
    // and `show p.json --port X` with one are both refused.
    if (!known || needs_port != !o.port.empty()) return std::nullopt;
    return o;
}

// Plans and read-backs name a value by its index in settable_slots(), the order that
// Profile::Data::values follows too. The index is not range-checked here, so pass only one that
// came from a plan or a read-back.
const ConfigTable::Slot& slot_at(int index) { return ConfigTable::settable_slots()[static_cast<std::size_t>(index)]; }

// An absent value becomes null. Values that are not ratios are rounded to an integer, so the JSON
// shows 12 and not 12.0.
Json json_value(const Profile::Slot& slot, const std::optional<double>& value)
{
    if (!value) return nullptr;
    if (slot.info().is_ratio()) return *value;
    return std::llround(*value);
}

std::string shown(const Profile::Slot& slot, const std::optional<double>& value)
{
    return value ? Profile::format_value(slot, *value) : std::string("-");
}

// A negative channel means that the value belongs to no single channel; the JSON output writes
// null for the same case.
std::string channel_text(const Profile::Slot& slot) { return slot.channel < 0 ? "-" : std::to_string(slot.channel); }

// "opt[3], threshold_ratio[5]"
std::string names_of(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The chip behind the port, through the connection's session.
class Chip {
public:
    // Only prepares the link; open() makes the connection.
    explicit Chip(const Options& o)
        : link_([&] {
              ChipLink::Options lo;
              lo.port = o.port;
              lo.speed = o.speed;
              lo.samples = 256;
              return lo;
          }())
    {
    }

    // Has to succeed before restart(), missing() or session() are used; run_profile_command()
    // leaves with kBad otherwise. The message is printed here, so callers add none.
    bool open(const std::string& port)
    {
        SerialProcess::offer_port(port);
        std::string error;
        if (!link_.open(error)) {
            std::fprintf(stderr, "senvik profile: cannot open %s: %s\n", port.c_str(), error.c_str());
            return false;
        }
        return true;
    }

    // Polls until `done` holds, the timeout passes or the source ends; true when `done` held.
    bool poll_until(const std::function<bool()>& done, double timeout_s)
    {
        // The wait also ends when the link stops running, so a chip that goes away does not cost
        // the full timeout. The second done() then tells a condition that was met from a source
        // that merely ended. The timeout is cut to whole milliseconds: 2.0 s becomes 2000.
        return link_.poll_until([&] { return done() || !link_.running(); },
                                std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000)), {}, {},
                                std::chrono::milliseconds(2)) &&
               done();
    }

    // Restarts the chip and waits for its boot report; false (with a message) when none came.
    bool restart(const std::string& port)
    {
        ChipSession& s = session();
        poll_until([] { return true; }, 0);  // what arrived before belongs to the chip before the restart
        s.restart();
        // Waits a second longer than the session's own limit, so this loop does not cut that limit
        // short. The result is ignored because boot() tells the outcome.
        poll_until([&] { return s.boot() != ChipSession::Boot::waiting; }, ChipSession::boot_wait_s + 1);
        if (s.boot() == ChipSession::Boot::reported) return true;
        if (!link_.running())
            std::fprintf(stderr, "senvik profile: the chip on %s went away: %s\n", port.c_str(), link_.end_reason().c_str());
        else
            std::fprintf(stderr, "senvik profile: the chip on %s reported no configuration within %.0f s of a restart\n",
                         port.c_str(), ChipSession::boot_wait_s);
        return false;
    }

    // The profile values the chip has not reported (after a restart: a firmware that leaves one out).
    std::vector<std::string> missing()
    {
        // Turns the mirror into a profile first, so a gap in the chip's report is judged by the
        // same unreported() test that show() applies to a file.
        return Profile::from_mirror(session().mirror()).unreported();
    }

    ChipSession& session() { return *link_.session(); }
    ChipLink& link() { return link_; }

private:
    ChipLink link_;
};

// Works from the file alone. With --json it prints the loaded profile written anew by
// Profile::to_json(), not the bytes of the file.
int show(const Options& o, const Profile::Data& data)
{
    if (o.json) {
        std::cout << Profile::to_json(data);
        return kOk;
    }
    const Profile::Provenance& p = data.provenance;
    std::printf("Profile %s\n", o.file.c_str());
    // Texts of the file are shown cut and with control characters escaped: a file is no terminal script.
    constexpr std::size_t text_bytes = 120;
    const auto text = [](const std::string& t) { return t.empty() ? std::string("?") : Profile::printable(t, text_bytes); };
    std::printf("  saved by %s at %s from %s\n", text(p.tool).c_str(), text(p.saved_utc).c_str(), text(p.source).c_str());
    if (!p.banner.empty()) {
        // Takes the first line of the banner, but at most 121 bytes: one more than the limit, so
        // that printable() can still see that the text is too long. Without a newline find() gives
        // npos and min() picks the 121. A carriage return left by a CRLF ending is dropped below.
        std::string first = p.banner.substr(0, std::min(p.banner.find('\n'), text_bytes + 1));
        if (!first.empty() && first.back() == '\r') first.pop_back();
        std::printf("  chip said: %s\n", Profile::printable(first, text_bytes).c_str());
    }
    std::printf("\n%-18s %-8s %s\n", "key", "channel", "value");
    // `values` runs parallel to settable_slots(), so one index serves both; empty entries are
    // skipped here and named together after the table.
    for (std::size_t i = 0; i < ConfigTable::settable_slots().size(); ++i) {
        const Profile::Slot& slot = ConfigTable::settable_slots()[i];
        if (data.values[i])
            std::printf("%-18s %-8s %s\n", std::string(slot.info().name).c_str(), channel_text(slot).c_str(),
                        Profile::format_value(slot, *data.values[i]).c_str());
    }
    const auto missing = data.unreported();
    if (!missing.empty()) {
        std::printf("\nNot in the profile (the chip never reported them):");
        for (const std::string& name : missing) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    for (const Profile::ChannelFigures& f : p.tuning)
        std::printf("tuning channel %d: SNR %s, signal %s, noise %s\n", f.channel,
                    f.snr ? std::to_string(*f.snr).c_str() : "N/A", f.signal ? std::to_string(*f.signal).c_str() : "-",
                    f.noise ? std::to_string(*f.noise).c_str() : "-");
    return kOk;
}

// Compares with the mirror as it stands and does not poll, so the caller has to restart the chip
// beforehand if its values are wanted. `restarted` changes only the output, not the comparison.
int diff(const Options& o, const Profile::Data& data, Chip& chip, bool restarted)
{
    const std::vector<Profile::DiffRow> rows = Profile::diff(data, chip.session().mirror());
    int differs = 0, unknown = 0;
    for (const Profile::DiffRow& row : rows) {
        // Each comparison adds 0 or 1. Rows that are not in the profile enter neither count.
        differs += row.state == Profile::DiffState::differs;
        unknown += row.state == Profile::DiffState::unknown;
    }
    if (o.json) {
        Json doc;
        doc["file"] = o.file;
        doc["port"] = o.port;
        doc["restarted"] = restarted;
        Json list = Json::array();
        for (const Profile::DiffRow& row : rows) {
            Json item;
            item["key"] = std::string(row.slot.info().name);
            item["channel"] = row.slot.channel < 0 ? Json(nullptr) : Json(row.slot.channel);
            item["chip"] = json_value(row.slot, row.chip);
            item["profile"] = json_value(row.slot, row.profile);
            item["state"] = Profile::state_name(row.state);
            list.push_back(item);
        }
        doc["rows"] = list;
        doc["differs"] = differs;
        doc["unknown"] = unknown;
        std::cout << doc.dump(2) << "\n";
    } else {
        std::printf("%-18s %-8s %-8s %-8s %s\n", "key", "channel", "chip", "profile", "");
        for (const Profile::DiffRow& row : rows) {
            // An unknown row gets no mark, since the chip column already says "unknown" when there
            // is no value.
            const char* mark = row.state == Profile::DiffState::differs          ? "<- differs"
                               : row.state == Profile::DiffState::not_in_profile ? "not in profile"
                                                                                 : "";
            std::printf("%-18s %-8s %-8s %-8s %s\n", std::string(row.slot.info().name).c_str(),
                        channel_text(row.slot).c_str(), row.chip ? shown(row.slot, row.chip).c_str() : "unknown",
                        shown(row.slot, row.profile).c_str(), mark);
        }
        std::printf("\n%d differ, %d unknown%s\n", differs, unknown,
                    restarted ? "" : " (the chip reports its values when it boots: --restart to read them)");
    }
    // Values missing from the profile do not spoil the result: 0 differ, 0 unknown and 2 not in
    // the profile still give kOk. One unknown value is enough for kNotAll, because equality was
    // not shown.
    return differs == 0 && unknown == 0 ? kOk : kNotAll;
}

// One command can set several values, so each line lists all that the plan expects to change with
// it. Values that the plan cannot set follow, so the user sees them before answering the question.
void describe_plan(const ReadBackPlan::Plan& plan, FILE* out)
{
    for (const ReadBackPlan::Command& command : plan.commands) {
        std::fprintf(out, "  %-50s sets", command.text.c_str());
        for (const ReadBackPlan::Expectation& e : command.expect)
            std::fprintf(out, " %s=%s", ConfigTable::slot_name(slot_at(e.slot)).c_str(),
                         Profile::format_value(slot_at(e.slot), e.value).c_str());
        std::fprintf(out, "\n");
    }
    for (const ReadBackPlan::Expectation& e : plan.unsettable)
        std::fprintf(out, "  cannot set %s: its command needs a value neither the profile nor the chip gives\n",
                     ConfigTable::slot_name(slot_at(e.slot)).c_str());
}

// Plans against what the session knows of the chip, shows the plan, asks, sends, then waits for
// the read-back. Until session.apply() is called nothing has been sent, and the returns before it
// rely on that.
int apply(const Options& o, const Profile::Data& data, Chip& chip)
{
    ChipSession& session = chip.session();
    const ReadBackPlan::Plan plan = session.plan(data.values);
    // With --json the talk and the question go to stderr, so stdout carries nothing but the JSON
    // document.
    FILE* talk = o.json ? stderr : stdout;
    if (plan.empty()) {
        std::fprintf(talk, "Nothing to send: the chip already runs the profile's values.\n");
        // Uses the same keys, commands_sent, confirmed and results, as the document of a real
        // apply, so a script can read these without a special case.
        if (o.json) std::cout << Json{{"commands_sent", 0}, {"confirmed", true}, {"results", Json::array()}}.dump(2) << "\n";
        return kOk;
    }
    std::fprintf(talk, "%zu command(s) to send:\n", plan.commands.size());
    describe_plan(plan, talk);
    if (!o.yes) {
        // A piped answer does not count: `echo y | senvik profile apply ...` sends nothing, and a
        // script has to pass --yes. With --json stdout then stays empty, so the exit status is
        // what tells.
        if (!isatty(STDIN_FILENO)) {
            std::fprintf(talk, "Nothing sent: there is no terminal to ask whether to send them (--yes sends without "
                               "asking).\n");
            return kNotAll;
        }
        std::fprintf(talk, "Send them? [y/N] ");
        // The question ends without a newline, so it could otherwise stay in the buffer while
        // getline() waits.
        std::fflush(talk);
        std::string answer;
        // Sending needs an exact y, Y or yes. End of input, an empty line and other text, "Yes"
        // included, count as no.
        if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
            std::fprintf(talk, "Nothing sent.\n");
            return kNotAll;
        }
    }

    const int planned = static_cast<int>(plan.commands.size());
    const auto steady_s = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    // Has to be the clock of ReadBack::finished_at(), because the elapsed time below is the
    // difference of the two.
    const double t0 = steady_s();  // the session's clock
    if (!session.apply(plan, {}, o.timeout_s)) {
        std::fprintf(talk, "Nothing sent: every value the profile sets needs one the chip never reported.\n");
        return kNotAll;
    }
    // An outer limit over the whole apply, while the session receives the timeout for a report
    // itself. It grows with the plan and has two timeouts to spare: 3 commands at 2 s give (3 + 2)
    // * 2 = 10 s.
    chip.poll_until([&] { return session.applying() == nullptr; }, o.timeout_s * static_cast<double>(planned + 2));
    if (session.applying()) chip.link().poll({}, {});  // a source that ended: the session ends the apply as lost
    const ReadBack* readback = session.last_apply();
    // The chip counts as lost when there is no read-back at all or when a single value ended as
    // lost; the others may still have been confirmed.
    const bool lost = !readback || std::any_of(readback->results().begin(), readback->results().end(),
                                               [](const auto& r) { return r.outcome == ReadBack::Outcome::lost; });
    const double elapsed = (readback ? readback->finished_at() : steady_s()) - t0;
    if (lost)
        std::fprintf(stderr, "senvik profile: the chip went away during the apply: %s\n",
                     chip.link().end_reason().empty() ? "no answer" : chip.link().end_reason().c_str());
    // Without a read-back there are no results to print, and the reason is already on stderr.
    if (!readback) return kBad;

    if (o.json) {
        Json doc;
        doc["file"] = o.file;
        doc["port"] = o.port;
        doc["commands_sent"] = readback->commands_sent();
        // Rounded to milliseconds: 1.23456 becomes 1.235.
        doc["seconds"] = std::round(elapsed * 1000.0) / 1000.0;
        doc["confirmed"] = readback->all_confirmed();
        // The two keys appear only when the chip reported an error, so a reader has to test for
        // them.
        if (!readback->chip_error().empty()) {
            doc["refused_command"] = readback->refused_command();
            doc["chip_error"] = readback->chip_error();
        }
        Json list = Json::array();
        for (const auto& r : readback->results()) {
            const Profile::Slot& slot = slot_at(r.slot);
            Json item;
            item["key"] = std::string(slot.info().name);
            item["channel"] = slot.channel < 0 ? Json(nullptr) : Json(slot.channel);
            item["value"] = json_value(slot, r.value);
            // null when no value was seen for this slot.
            item["seen"] = json_value(slot, r.seen);
            item["outcome"] = ReadBack::outcome_text(r.outcome);
            list.push_back(item);
        }
        doc["results"] = list;
        std::cout << doc.dump(2) << "\n";
    } else {
        for (const auto& r : readback->results()) {
            // The text output lists only what went wrong and leaves the confirmed values to the
            // total at the end; the JSON lists them too.
            if (r.outcome == ReadBack::Outcome::confirmed) continue;
            const Profile::Slot& slot = slot_at(r.slot);
            std::printf("%-22s %-8s %s%s\n", ConfigTable::slot_name(slot).c_str(), Profile::format_value(slot, r.value).c_str(),
                        ReadBack::outcome_text(r.outcome),
                        r.seen ? (" (the chip reports " + Profile::format_value(slot, *r.seen) + ")").c_str() : "");
        }
        if (!readback->chip_error().empty())
            std::printf("The chip refused \"%s\": %s\n",
                        readback->refused_command().empty() ? "?" : readback->refused_command().c_str(),
                        readback->chip_error().c_str());
        std::printf("%d command(s) sent; %d of %zu value(s) confirmed; finished after %.3f s\n",
                    readback->commands_sent(), readback->confirmed_count(), readback->results().size(), elapsed);
    }
    // Comes after the output so that partial results are still shown. A lost chip outranks
    // kNotAll: the caller sees 2 even if some values were confirmed.
    if (lost) return kBad;
    return readback->all_confirmed() ? kOk : kNotAll;
}

}  // namespace

// `save` is handled first because it writes the file; the other actions need a file that loads. A
// port is opened only for save, diff and apply, and a profile that does not load is refused before
// that.
int run_profile_command(const QStringList& arguments)
{
    if (wants_help(arguments)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return kOk;
    }
    const std::optional<Options> options = parse_arguments(arguments);
    if (!options) {
        std::fputs(kUsage, stderr);
        return kBad;
    }
    const Options& o = *options;

    if (o.action == "save") {
        // Said before the chip is restarted for nothing.
        std::error_code ec;
        if (std::filesystem::is_directory(o.file, ec)) {
            std::fprintf(stderr, "senvik profile: %s is a folder: give a file name\n", o.file.c_str());
            return kBad;
        }
        Chip chip(o);
        if (!chip.open(o.port)) return kBad;
        std::fprintf(stderr, "Restarting the chip on %s to read its configuration.\n", o.port.c_str());
        // Nothing has been written yet, so a chip that reports no configuration leaves an existing
        // file as it was.
        if (!chip.restart(o.port)) return kBad;
        const auto missing = chip.missing();
        // An incomplete report is only a warning: the file is still written and the status is kOk.
        // Its gaps show up later as values that are not in the profile.
        if (!missing.empty())
            std::fprintf(stderr, "The chip's boot report left out %s: saved without %s.\n", names_of(missing).c_str(),
                         missing.size() == 1 ? "it" : "them");
        const Profile::Data data =
            Profile::from_mirror(chip.session().mirror(), Profile::provenance_now(o.port, chip.session().boot_text()));
        std::string error;
        if (!Profile::write_file(o.file, Profile::to_json(data), error)) {
            std::fprintf(stderr, "senvik profile: %s\n", error.c_str());
            return kBad;
        }
        // Counts the values actually saved: with two missing, the number is two below that of the
        // settable slots.
        std::printf("Saved %s (%zu value(s)%s)\n", o.file.c_str(), ConfigTable::settable_slots().size() - missing.size(),
                    missing.empty() ? "" : (", " + std::to_string(missing.size()) + " never reported").c_str());
        return kOk;
    }

    // Loading comes before the port is opened, so a bad file cannot lead to a restart or a
    // command.
    const Profile::LoadResult loaded = Profile::load_file(o.file);
    if (!loaded.data) {
        const bool sends = o.action == "apply";
        std::fprintf(stderr, "senvik profile: refused: %s\n%s", loaded.error.c_str(), sends ? "Nothing sent.\n" : "");
        return kBad;
    }
    const Profile::Data& data = *loaded.data;

    if (o.action == "show") return show(o, data);
    if (o.action == "commands") {
        // There is no chip to compare with, so this is the plan for the full profile, while
        // apply() plans against the chip's known values.
        for (const ReadBackPlan::Command& command : ReadBackPlan::full_plan(data.values).commands)
            std::printf("%s\n", command.text.c_str());
        return kOk;
    }
    if (o.action == "header") {
        const std::string header = Profile::c_header(data);
        // Written by length, so a percent sign in the header is not taken as a format.
        std::fwrite(header.data(), 1, header.size(), stdout);
        return kOk;
    }

    Chip chip(o);
    if (!chip.open(o.port)) return kBad;
    // A restart fills the session's mirror, which both diff() and the plan in apply() read. If it
    // fails, the command ends here rather than going on with unknown values.
    if (o.restart) {
        std::fprintf(stderr, "Restarting the chip on %s to read its configuration.\n", o.port.c_str());
        if (!chip.restart(o.port)) return kBad;
        const auto missing = chip.missing();
        // Gaps do not stop the command; in a diff, a profile value left unknown leads to kNotAll.
        if (!missing.empty())
            std::fprintf(stderr, "The chip's boot report left out %s: %s as unknown.\n", names_of(missing).c_str(),
                         missing.size() == 1 ? "it counts" : "they count");
    }
    if (o.action == "diff") return diff(o, data, chip, o.restart);
    // Only apply can be left: parse_arguments() lets six actions through, and the other five have
    // returned above.
    return apply(o, data, chip);
}
