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
// Exit status: 0 when every value is equal (diff) or confirmed (apply), 1 when one is not, 2 on a
// bad command line, a bad file or no chip.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "senvik/app/terminalCommand.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/protocol/lineFramer.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/processors/Serial.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kOk = 0;
constexpr int kNotAll = 1;
constexpr int kBad = 2;

constexpr const char* kUsage =
    "usage: senvik profile show FILE [--json]\n"
    "       senvik profile commands FILE\n"
    "       senvik profile header FILE\n"
    "       senvik profile save FILE --port PORT [--speed N]\n"
    "       senvik profile diff FILE --port PORT [--speed N] [--restart] [--json]\n"
    "       senvik profile apply FILE --port PORT [--speed N] [--restart] [--yes] [--timeout S] [--json]\n";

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
    if (!known || needs_port != !o.port.empty()) return std::nullopt;
    return o;
}

Json json_value(const Profile::Slot& slot, const std::optional<double>& value)
{
    if (!value) return nullptr;
    if (Profile::spec(slot).ratio) return std::round(*value * 1000.0) / 1000.0;
    return std::llround(*value);
}

std::string shown(const Profile::Slot& slot, const std::optional<double>& value)
{
    return value ? Profile::format_value(slot, *value) : std::string("-");
}

std::string channel_text(const Profile::Slot& slot) { return slot.channel < 0 ? "-" : std::to_string(slot.channel); }

// The chip behind the port, its raw console lines and how long ago it was opened.
class Chip {
public:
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

    // Polls until `done` holds, the timeout passes or the source ends; `on_line` sees every raw line.
    bool poll_until(const std::function<bool()>& done, double timeout_s, const ChipLink::RecordSink& on_record,
                    const std::function<void(const std::string&)>& on_line)
    {
        return link_.poll_until(
            [&] {
                // Raw items are the chunks the port returned: cut them into lines again.
                for (auto item = link_.worker()->get_raw_buffer(); !item.empty();
                     item = link_.worker()->get_raw_buffer())
                    framer_.feed(item.front(), [&](std::string&& line) {
                        if (on_line) on_line(line);
                    });
                return done() || !link_.running();
            },
            std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000)), {}, on_record,
            std::chrono::milliseconds(2));
    }

    // Restarts the chip and waits for its report of every profile value; false when none came.
    bool restart(std::string& banner)
    {
        poll_until([] { return true; }, 0, {}, {});  // what arrived before is not the boot text
        link_.send(DeviceCommands::restart());
        bool reported_any = false;
        bool records_began = false;
        const auto every_value = [] {
            for (const Profile::Slot& slot : Profile::all_slots())
                if (!Profile::mirror_value(TpConfig::current, slot)) return false;
            return true;
        };
        poll_until(
            every_value, Constants::chip_boot_time + 4.0,
            [&](const Fields& record) {
                reported_any = reported_any || record.front() == "cf";
            },
            [&](const std::string& raw) {
                std::string line = raw;
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                const bool record = line.size() > 3 && line[2] == ',' &&
                                    (line.rfind("cf", 0) == 0 || line.rfind("vl", 0) == 0 || line.rfind("tg", 0) == 0);
                if (record) records_began = true;
                if (!records_began && !record && !line.empty() && banner.size() < 1024)
                    banner += (banner.empty() ? "" : "\n") + line;
            });
        return reported_any;
    }

    ChipLink& link() { return link_; }

private:
    ChipLink link_;
    LineFramer framer_{"Profile"};
};

int show(const Options& o, const Profile::Data& data)
{
    if (o.json) {
        std::cout << Profile::to_json(data);
        return kOk;
    }
    const Profile::Provenance& p = data.provenance;
    std::printf("Profile %s\n", o.file.c_str());
    std::printf("  saved by %s at %s from %s\n", p.tool.empty() ? "?" : p.tool.c_str(),
                p.saved_utc.empty() ? "?" : p.saved_utc.c_str(), p.source.empty() ? "?" : p.source.c_str());
    if (!p.banner.empty()) std::printf("  chip said: %s\n", p.banner.substr(0, p.banner.find('\n')).c_str());
    std::printf("\n%-18s %-8s %s\n", "key", "channel", "value");
    for (std::size_t i = 0; i < Profile::all_slots().size(); ++i) {
        const Profile::Slot& slot = Profile::all_slots()[i];
        if (data.values[i])
            std::printf("%-18s %-8s %s\n", Profile::spec(slot).key, channel_text(slot).c_str(),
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

int diff(const Options& o, const Profile::Data& data, bool restarted)
{
    const std::vector<Profile::DiffRow> rows = Profile::diff(data, TpConfig::current);
    int differs = 0, unknown = 0;
    for (const Profile::DiffRow& row : rows) {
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
            item["key"] = Profile::spec(row.slot).key;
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
            const char* mark = row.state == Profile::DiffState::differs          ? "<- differs"
                               : row.state == Profile::DiffState::not_in_profile ? "not in profile"
                                                                                 : "";
            std::printf("%-18s %-8s %-8s %-8s %s\n", Profile::spec(row.slot).key, channel_text(row.slot).c_str(),
                        row.chip ? shown(row.slot, row.chip).c_str() : "unknown", shown(row.slot, row.profile).c_str(),
                        mark);
        }
        std::printf("\n%d differ, %d unknown%s\n", differs, unknown,
                    restarted ? "" : " (the chip reports its values when it boots: --restart to read them)");
    }
    return differs == 0 && unknown == 0 ? kOk : kNotAll;
}

void describe_plan(const Profile::Plan& plan, FILE* out)
{
    for (const Profile::PlannedCommand& command : plan.commands) {
        std::fprintf(out, "  %-50s sets", command.text.c_str());
        for (const Profile::Expectation& e : command.expect) {
            const Profile::Slot& slot = Profile::all_slots()[static_cast<std::size_t>(e.slot)];
            std::fprintf(out, " %s=%s", Profile::slot_name(slot).c_str(), Profile::format_value(slot, e.value).c_str());
        }
        std::fprintf(out, "\n");
    }
    for (const Profile::Expectation& e : plan.unsettable)
        std::fprintf(out, "  cannot set %s: its command needs a value neither the profile nor the chip gives\n",
                     Profile::slot_name(Profile::all_slots()[static_cast<std::size_t>(e.slot)]).c_str());
}

int apply(const Options& o, const Profile::Data& data, Chip& chip)
{
    const Profile::Plan plan = Profile::plan(data, TpConfig::current);
    FILE* talk = o.json ? stderr : stdout;
    if (plan.commands.empty() && plan.unsettable.empty()) {
        std::fprintf(talk, "Nothing to send: the chip already runs the profile's values.\n");
        if (o.json) std::cout << Json{{"commands_sent", 0}, {"confirmed", true}, {"results", Json::array()}}.dump(2) << "\n";
        return kOk;
    }
    std::fprintf(talk, "%zu command(s) to send:\n", plan.commands.size());
    describe_plan(plan, talk);
    if (!o.yes) {
        std::fprintf(talk, "Send them? [y/N] ");
        std::fflush(talk);
        std::string answer;
        if (!isatty(STDIN_FILENO) || !std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
            std::fprintf(talk, "\nNothing sent.%s\n", isatty(STDIN_FILENO) ? "" : " (--yes to send without asking)");
            return kNotAll;
        }
    }

    Profile::ReadBack readback(plan, o.timeout_s);
    const auto start = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (const std::string& command : readback.start(0.0)) chip.link().send(command);
    chip.poll_until(
        [&] {
            readback.tick(seconds());
            return readback.finished();
        },
        o.timeout_s * static_cast<double>(plan.commands.size() + 2),
        [&](const Fields& record) {
            if (record.front() == "cf") readback.take_record(record, seconds());
        },
        [&](const std::string& line) {
            readback.take_line(line);
            // The apply stops: the commands not yet written to the port are dropped.
            if (readback.finished())
                while (chip.link().worker()->command_out_queue()->get_nowait()) {
                }
        });
    const double elapsed = readback.finished() ? readback.finished_at() : seconds();
    if (!readback.finished() && !chip.link().running())
        std::fprintf(stderr, "senvik profile: the chip went away: %s\n", chip.link().end_reason().c_str());

    int confirmed = 0;
    for (const auto& r : readback.results()) confirmed += r.outcome == Profile::Outcome::confirmed;
    if (o.json) {
        Json doc;
        doc["file"] = o.file;
        doc["port"] = o.port;
        doc["commands_sent"] = readback.commands_sent();
        doc["seconds"] = std::round(elapsed * 1000.0) / 1000.0;
        doc["confirmed"] = readback.all_confirmed();
        if (!readback.chip_error_text().empty()) {
            doc["failed_command"] = readback.failed_command();
            doc["chip_error"] = readback.chip_error_text();
        }
        Json list = Json::array();
        for (const auto& r : readback.results()) {
            const Profile::Slot& slot = Profile::all_slots()[static_cast<std::size_t>(r.slot)];
            Json item;
            item["key"] = Profile::spec(slot).key;
            item["channel"] = slot.channel < 0 ? Json(nullptr) : Json(slot.channel);
            item["value"] = json_value(slot, r.value);
            item["seen"] = json_value(slot, r.seen);
            item["outcome"] = Profile::outcome_name(r.outcome);
            list.push_back(item);
        }
        doc["results"] = list;
        std::cout << doc.dump(2) << "\n";
    } else {
        for (const auto& r : readback.results()) {
            if (r.outcome == Profile::Outcome::confirmed) continue;
            const Profile::Slot& slot = Profile::all_slots()[static_cast<std::size_t>(r.slot)];
            std::printf("%-22s %-8s %s%s\n", Profile::slot_name(slot).c_str(), Profile::format_value(slot, r.value).c_str(),
                        Profile::outcome_name(r.outcome),
                        r.seen ? (" (the chip reports " + Profile::format_value(slot, *r.seen) + ")").c_str() : "");
        }
        if (!readback.chip_error_text().empty())
            std::printf("The chip refused \"%s\": %s\n",
                        readback.failed_command().empty() ? "?" : readback.failed_command().c_str(),
                        readback.chip_error_text().c_str());
        std::printf("%d command(s) sent; %d of %zu value(s) confirmed; finished after %.3f s\n", readback.commands_sent(), confirmed,
                    readback.results().size(), elapsed);
    }
    return readback.all_confirmed() ? kOk : kNotAll;
}

}  // namespace

int run_profile_command(const QStringList& arguments)
{
    const std::optional<Options> options = parse_arguments(arguments);
    if (!options) {
        std::fputs(kUsage, stderr);
        return kBad;
    }
    const Options& o = *options;
    // What the chip runs is known only from what it reports from now on.
    TpConfig::reset_current();

    if (o.action == "save") {
        Chip chip(o);
        if (!chip.open(o.port)) return kBad;
        std::fprintf(stderr, "Restarting the chip on %s to read its configuration.\n", o.port.c_str());
        std::string banner;
        if (!chip.restart(banner)) {
            std::fprintf(stderr, "senvik profile: the chip on %s reported no configuration after a restart\n", o.port.c_str());
            return kBad;
        }
        const Profile::Data data = Profile::from_mirror(TpConfig::current, Profile::provenance_now(o.port, banner));
        std::string error;
        if (!Profile::write_file(o.file, Profile::to_json(data), error)) {
            std::fprintf(stderr, "senvik profile: %s\n", error.c_str());
            return kBad;
        }
        const auto missing = data.unreported();
        std::printf("Saved %s (%zu value(s)%s)\n", o.file.c_str(), Profile::all_slots().size() - missing.size(),
                    missing.empty() ? "" : (", " + std::to_string(missing.size()) + " never reported").c_str());
        return kOk;
    }

    const Profile::LoadResult loaded = Profile::load_file(o.file);
    if (!loaded.data) {
        std::fprintf(stderr, "senvik profile: refused: %s\nNothing sent.\n", loaded.error.c_str());
        return kBad;
    }
    const Profile::Data& data = *loaded.data;

    if (o.action == "show") return show(o, data);
    if (o.action == "commands") {
        for (const Profile::PlannedCommand& command : Profile::full_plan(data).commands)
            std::printf("%s\n", command.text.c_str());
        return kOk;
    }
    if (o.action == "header") {
        std::fputs(Profile::c_header(data).c_str(), stdout);
        return kOk;
    }

    Chip chip(o);
    if (!chip.open(o.port)) return kBad;
    if (o.restart) {
        std::fprintf(stderr, "Restarting the chip on %s to read its configuration.\n", o.port.c_str());
        std::string banner;
        if (!chip.restart(banner)) {
            std::fprintf(stderr, "senvik profile: the chip on %s reported no configuration after a restart\n", o.port.c_str());
            return kBad;
        }
    }
    if (o.action == "diff") return diff(o, data, o.restart);
    return apply(o, data, chip);
}
