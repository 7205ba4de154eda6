#include "senvik/app/stationRun.h"

#include <poll.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/core/station/resultSpool.h"
#include "senvik/core/tuning/snrMeasurement.h"
#include "senvik/processors/Serial.h"
#include "senvik/processors/mqttPublisher.h"

namespace {

std::atomic<bool> g_abort{false};

extern "C" void on_abort_signal(int) { g_abort.store(true); }

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long long epoch_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An aborted or failed step: the outcome and the reason.
struct Stop {
    StationOutcome outcome;
    std::string reason;
};

}  // namespace

void station_install_abort_handler()
{
    struct sigaction sa {};
    sa.sa_handler = on_abort_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

struct StationRun::Impl {
    StationOptions o;
    StationResult& result;
    ResultSpool spool;
    std::unique_ptr<ChipLink> link;
    std::unique_ptr<MqttPublisher> mqtt;
    SnrMeasurement measurement;
    Clock::time_point started = Clock::now();
    std::string state = "idle";
    bool tty = ::isatty(STDOUT_FILENO) != 0;
    bool progress_open = false;
    int progress_step = -1;
    // Spool: the result being published and its message id.
    std::string in_flight;
    int in_flight_mid = -1;
    std::set<std::string> not_to_publish;  // spooled files that name no station, or went out in this run
    std::array<double, 15> live_sent{};
    // What the chip reported before the plan changed anything (profile and ratios), to be put back
    // after Ctrl+C; changed_chip once a command of the plan went out.
    Profile::Data found;
    ReadBackPlan::Values plan_values = ReadBackPlan::no_values();  // what the plan puts on the chip
    bool changed_chip = false;
    double last_sample_s = 0;

    Impl(StationOptions options, StationResult& r) : o(std::move(options)), result(r), spool(o.results) {}

    std::string topic(const std::string& leaf) const { return "senvik/" + o.plan.station + "/" + leaf; }

    void say(const std::string& line)
    {
        if (o.quiet) return;
        end_progress();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void warn(const std::string& line)
    {
        end_progress();
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void end_progress()
    {
        if (!progress_open) return;
        std::printf("\n");
        progress_open = false;
    }
    // A progress bar with the share done and the time left; on a terminal it is redrawn in place,
    // elsewhere one line is written per quarter.
    void progress(const std::string& phase, const std::string& what, double share, double left_s)
    {
        if (o.quiet) return;
        share = std::clamp(share, 0.0, 1.0);
        constexpr int width = 24;
        const int filled = static_cast<int>(share * width + 0.5);
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(width - filled), '-');
        const std::string line = fmt::format("[{:<6}] {} {:3.0f}%  {}  {:.1f} s left", phase, bar, share * 100, what,
                                             std::max(0.0, left_s));
        if (tty) {
            std::printf("\r%s\033[K", line.c_str());
            progress_open = true;
            std::fflush(stdout);
            return;
        }
        const int step = static_cast<int>(share * 4);
        if (step == progress_step) return;
        progress_step = step;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    // ---- broker and spool ------------------------------------------------------------------

    void set_state(const std::string& s)
    {
        state = s;
        if (mqtt && mqtt->connected()) mqtt->publish(topic("state"), state, 1, true);
    }

    // Publishes the spooled results one at a time, oldest first, and marks each sent once the broker
    // acknowledged it. Called from every wait loop.
    void pump()
    {
        if (!mqtt) return;
        for (const std::string& event : mqtt->take_events()) {
            say(fmt::format("{} MQTT: {}", StationResult::iso_time(epoch_ms()), event));
            // A fresh connection: the broker may hold the last will, so the state is told again.
            if (event == "broker connected") mqtt->publish(topic("state"), state, 1, true);
        }
        if (!in_flight.empty() && mqtt->take_acknowledged(in_flight_mid)) {
            // A mark that cannot be written means one more copy at the next start (consumers drop
            // it by its run id), never another one in this run.
            if (!spool.mark_sent(in_flight))
                warn(fmt::format("cannot mark {} as sent; the next start sends it again", in_flight));
            not_to_publish.insert(in_flight);
            say(fmt::format("{} MQTT: result sent: {}", StationResult::iso_time(epoch_ms()),
                            std::filesystem::path(in_flight).filename().string()));
            in_flight.clear();
        }
        if (!in_flight.empty() || !mqtt->connected()) return;
        for (const std::string& path : spool.pending()) {
            if (not_to_publish.count(path)) continue;
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) continue;
            std::string payload;
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) payload.append(buf, n);
            std::fclose(f);
            // The folder may be shared: a result goes out under the station that made it.
            const std::string station = station_of(payload);
            if (station.empty()) {
                not_to_publish.insert(path);
                warn(fmt::format("{} names no station; it is left unsent", path));
                continue;
            }
            // The library resends a message in flight after a reconnect by itself, so a result is
            // published once per run of the program; a restart publishes what is still unmarked.
            const int mid = mqtt->publish("senvik/" + station + "/result", payload, 1, false);
            if (mid < 0) return;
            in_flight = path;
            in_flight_mid = mid;
            return;
        }
    }

    // The spooled results still to publish: those not marked sent, less those that name no station
    // or went out already.
    std::vector<std::string> to_publish() const
    {
        std::vector<std::string> out = spool.pending();
        out.erase(std::remove_if(out.begin(), out.end(), [&](const std::string& p) { return not_to_publish.count(p) > 0; }),
                  out.end());
        return out;
    }

    // The station recorded in a result file, when it is one that can name a topic; "" otherwise.
    static std::string station_of(const std::string& payload)
    {
        const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
        if (!j.is_object() || !j.contains("station") || !j["station"].is_string()) return {};
        const std::string station = j["station"].get<std::string>();
        return StationResult::is_safe_name(station) ? station : std::string();
    }

    void live(const FreshSamples::Sample& s)
    {
        if (!mqtt || !o.plan.live || !mqtt->connected()) return;
        const double now = seconds_since(started);
        double& last = live_sent[static_cast<std::size_t>(s.channel)];
        if (last > 0 && now - last < 0.1) return;  // at most 10 a second per channel
        last = now;
        mqtt->publish(topic("live/" + std::to_string(s.channel)),
                      fmt::format("{{\"time\":{},\"raw\":{},\"smooth\":{},\"baseline\":{}}}", s.time, s.raw, s.smooth,
                                  s.baseline),
                      0, false);
    }

    // ---- chip ----------------------------------------------------------------------------

    void poll_once()
    {
        link->poll(
            [&](const FreshSamples::Sample& s) {
                last_sample_s = seconds_since(started);
                if (std::find(o.plan.channels.begin(), o.plan.channels.end(), s.channel) != o.plan.channels.end()) {
                    measurement.feed(s.channel, s.time, s.raw, s.smooth, s.baseline);
                    live(s);
                }
            },
            [&](const Fields& f) {
                if (f.size() == 9 && f[0] == "tg") {
                    try {
                        measurement.trigger(std::stoi(f[2]), std::stod(f[1]), f[4] == "1");
                    } catch (const std::exception&) {
                    }
                }
            });
        measurement.tick(seconds_since(started));
        pump();
    }

    // Polls until `done` holds; throws Stop on Ctrl+C, a chip that went away or the timeout.
    void wait_for(const std::function<bool()>& done, double timeout_s, const std::string& what,
                  const std::function<void()>& each = {})
    {
        const auto t0 = Clock::now();
        for (;;) {
            poll_once();
            if (each) each();
            if (done()) return;
            if (g_abort.load()) throw Stop{StationOutcome::aborted, "stopped by the operator"};
            if (!link->running()) throw Stop{StationOutcome::error, "chip stopped reporting: " + link->end_reason()};
            if (seconds_since(t0) > timeout_s) throw Stop{StationOutcome::error, what};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    long long channel_mask() const
    {
        long long mask = 0;
        for (const int ch : o.plan.channels) mask |= 1LL << ch;
        return mask;
    }

    ChipSession& session() { return *link->session(); }

    // Puts `wanted` on the chip through the session's read-back and waits for the answer; throws
    // Stop (with `what` and every value not confirmed) when one is not.
    void apply_with_readback(const ReadBackPlan::Values& wanted, const std::string& what)
    {
        const ReadBackPlan::Plan plan = session().plan(wanted);
        if (!plan.unsettable.empty()) {
            std::string names;
            for (const auto& e : plan.unsettable)
                names += " " + ConfigTable::slot_name(ConfigTable::settable_slots()[static_cast<std::size_t>(e.slot)]);
            throw Stop{StationOutcome::error, what + ": cannot set" + names +
                                                  " (the chip has not reported the other values of their command; "
                                                  "set \"restart\": true)"};
        }
        if (plan.commands.empty()) return;
        say(fmt::format("{}: {} command(s), reading the values back", what, plan.commands.size()));
        changed_chip = true;
        const std::size_t commands = plan.commands.size();
        session().apply(plan, {});
        wait_for([&] { return session().applying() == nullptr; }, 2.0 * static_cast<double>(commands + 2),
                 what + ": the chip did not answer");
        const ReadBack* readback = session().last_apply();
        if (readback && !readback->all_confirmed()) {
            std::string text = what + " not confirmed by the chip:";
            for (const std::string& problem : readback->problems()) text += " " + problem + ";";
            if (!readback->chip_error().empty())
                text += fmt::format(" the chip refused \"{}\": {}", readback->refused_command(), readback->chip_error());
            throw Stop{StationOutcome::error, text};
        }
    }

    void prepare_chip()
    {
        if (o.plan.restart) {
            say("Restarting the chip");
            session().restart();
            wait_for([&] { return session().boot() != ChipSession::Boot::waiting; }, ChipSession::boot_wait_s + 2,
                     "chip did not report its configuration after the restart");
            if (session().boot() != ChipSession::Boot::reported)
                throw Stop{StationOutcome::error, "chip did not report its configuration after the restart"};
        }
        found = Profile::from_mirror(session().mirror());
        ReadBackPlan::Values ratios = ReadBackPlan::no_values();
        bool any = false;
        for (const int ch : o.plan.channels) {
            const auto ratio = o.plan.threshold_ratio[static_cast<std::size_t>(ch)];
            const int slot = ConfigTable::slot_index("threshold_ratio", ch);
            if (!ratio || slot < 0) continue;
            ratios[static_cast<std::size_t>(slot)] = *ratio;
            any = true;
        }
        // What the plan puts on the chip, the ratios after the profile.
        plan_values = o.profile ? o.profile->values : ReadBackPlan::no_values();
        for (std::size_t i = 0; i < plan_values.size(); ++i)
            if (ratios[i]) plan_values[i] = ratios[i];
        if (o.profile) apply_with_readback(o.profile->values, "Profile");
        if (any) apply_with_readback(ratios, "Threshold ratios");
    }

    // After Ctrl+C: puts back what the chip reported before the plan changed anything, and reads it
    // back. Values the chip had not reported (no restart) cannot be put back: they are named, with
    // the value the plan left on the chip.
    void restore_chip()
    {
        if (!changed_chip) return;
        // An apply that Ctrl+C cut short is still answered first: the plan is made from what the
        // chip then reports.
        const auto drain = [&](double timeout_s) {
            const auto t0 = Clock::now();
            while (session().applying() && link->running() && seconds_since(t0) < timeout_s) {
                link->poll({}, {});
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        drain(10.0);
        std::vector<std::string> unknown;
        const auto& table = ConfigTable::settable_slots();
        for (std::size_t i = 0; i < table.size() && i < found.values.size(); ++i) {
            if (!plan_values[i] || found.values[i]) continue;
            const ConfigTable::Slot& slot = table[i];
            unknown.push_back(fmt::format("{}{} left at the plan's {}",
                                          slot.channel >= 0 ? fmt::format("CH{} ", slot.channel) : std::string(),
                                          slot.info().label, Profile::format_value(slot, *plan_values[i])));
        }
        const ReadBackPlan::Plan back = session().plan(found.values);
        if (back.commands.empty()) {
            if (unknown.empty()) say("Configuration as found: nothing to put back");
        } else {
            session().apply(back, {});
            drain(2.0 * static_cast<double>(back.commands.size() + 2));
            const ReadBack* readback = session().last_apply();
            if (readback && !session().applying() && readback->all_confirmed()) {
                say("Configuration put back as found and confirmed by the chip");
            } else {
                std::string text = "Configuration put back as found, but not all of it confirmed:";
                if (readback)
                    for (const std::string& problem : readback->problems()) text += " " + problem + ";";
                warn(text);
            }
        }
        if (!unknown.empty()) {
            std::string text = o.plan.restart ? "Not put back, as the chip never reported them (its boot report left "
                                                "them out):"
                                              : "Not put back, as the chip never reported them (it does when it "
                                                "restarts; the plan has no \"restart\"):";
            for (const std::string& u : unknown) text += " " + u + ";";
            warn(text);
        }
    }

    // Before the port closes: the chip has taken the last commands, seen as its values stopping.
    void settle()
    {
        const auto t0 = Clock::now();
        auto quiet_since = Clock::now();
        while (seconds_since(t0) < 2.0 && link->running()) {
            bool samples = false;
            link->poll([&](const FreshSamples::Sample&) { samples = true; }, {});
            if (samples) quiet_since = Clock::now();
            if (seconds_since(quiet_since) > 0.1 && !session().applying()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string channel_list() const
    {
        std::string s;
        for (const int ch : o.plan.channels) s += (s.empty() ? "CH" : ",CH") + std::to_string(ch);
        return s;
    }

    void measure_noise()
    {
        SnrMeasurement::Settings settings;
        settings.noise_samples = o.plan.noise_samples;
        measurement.set_settings(settings);
        link->send(DeviceCommands::output(o.plan.samples_per_second, channel_mask()));
        measurement.start_noise();
        last_sample_s = seconds_since(started);
        const double expected_s = static_cast<double>(o.plan.noise_samples) / o.plan.samples_per_second;
        const auto t0 = Clock::now();
        say(fmt::format("Noise: {} samples per channel, hands off", o.plan.noise_samples));
        wait_for([&] { return measurement.phase() != SnrMeasurement::Phase::noise; }, expected_s * 2 + 5,
                 "chip did not deliver the noise samples in time",
                 [&] {
                     if (seconds_since(started) - last_sample_s > 3.0)
                         throw Stop{StationOutcome::error, "chip stopped reporting: no samples for 3 s"};
                     const double share = measurement.noise_progress();
                     progress("noise", channel_list(), share,
                              std::max(expected_s * (1 - share), expected_s - seconds_since(t0)));
                 });
        end_progress();
        if (measurement.reporting_channels() == 0) throw Stop{StationOutcome::error, "no channel reported"};
    }

    // Waits for a line on standard input without blocking; true when one (or the end) arrived.
    static bool enter_pressed()
    {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        return n >= 0;
    }

    void measure_touches()
    {
        if (o.plan.touches == StationPlan::Touches::none) return;
        measurement.start_touches();
        const bool operator_mode = o.plan.touches == StationPlan::Touches::operator_;
        const std::size_t total = o.plan.channels.size();
        for (std::size_t i = 0; i < total; ++i) {
            const int ch = o.plan.channels[i];
            if (!measurement.touches(ch).empty()) continue;
            say(operator_mode ? fmt::format("Touch CH{} now (Enter skips)", ch) : fmt::format("Waiting for the fixture to touch CH{}", ch));
            const auto t0 = Clock::now();
            bool skipped = false;
            try {
                wait_for([&] { return !measurement.touches(ch).empty() || skipped; }, o.plan.touch_timeout_s, "",
                         [&] {
                             if (operator_mode && enter_pressed()) skipped = true;
                             progress("touch", fmt::format("CH{} ({}/{})", ch, i + 1, total),
                                      static_cast<double>(i) / static_cast<double>(total),
                                      o.plan.touch_timeout_s - seconds_since(t0));
                         });
            } catch (const Stop& stop) {
                if (!stop.reason.empty()) throw;
                say(fmt::format("CH{}: no touch within {:.0f} s", ch, o.plan.touch_timeout_s));
                continue;
            }
            end_progress();
            say(skipped ? fmt::format("CH{}: skipped", ch) : fmt::format("CH{}: touch measured", ch));
        }
        progress("touch", "done", 1.0, 0);
        end_progress();
    }

    void judge()
    {
        measurement.stop();
        for (const int ch : o.plan.channels) {
            auto records = StationResult::judge(measurement.result(ch), o.plan.limits[static_cast<std::size_t>(ch)],
                                                o.plan.touches != StationPlan::Touches::none);
            result.measurements.insert(result.measurements.end(), records.begin(), records.end());
        }
    }

    // A verdict that could not be kept is no verdict: the run becomes an ERROR with the reason.
    void evidence_fault(const std::string& reason)
    {
        result.outcome = StationOutcome::error;
        result.error = result.error.empty() ? reason : result.error + "; " + reason;
        warn("ERROR: " + reason);
    }

    // After the chip's link closed (so the CSV file is complete): checks the CSV export and writes
    // the JUnit report and the result. The result, which is what gets published, is written last,
    // once its outcome is final. True when the result file was written.
    bool keep_evidence(const std::string& stem, const Stage::Counts& csv, bool csv_expected)
    {
        const std::string csv_path = (std::filesystem::path(o.results) / (stem + ".csv")).string();
        if (csv.lost > 0)
            evidence_fault(fmt::format("cannot write the CSV file {}: {} records lost", csv_path, csv.lost));
        else if (csv_expected && csv.handled > 0 && !std::filesystem::is_regular_file(csv_path))
            evidence_fault("cannot write the CSV file " + csv_path + ": it is gone");
        std::string error;
        const std::string xml_path = spool.write(stem + ".xml", result.junit_xml(), error);
        if (xml_path.empty()) evidence_fault("cannot write the JUnit report: " + error);
        const std::string json_path = spool.write(stem + ".json", result.json(), error);
        if (json_path.empty()) {
            evidence_fault("cannot write the result: " + error);
            // The report written before must not show the verdict that could not be kept.
            if (!xml_path.empty()) spool.write(stem + ".xml", result.junit_xml(), error);
        }
        if (!json_path.empty()) say("Result: " + json_path);
        if (!xml_path.empty()) say("JUnit:  " + xml_path);
        return !json_path.empty();
    }

    // Gives the broker up to broker_wait_s to take every spooled result, then says goodbye.
    void finish_broker()
    {
        if (!mqtt) return;
        set_state("idle");
        const auto t0 = Clock::now();
        bool told = false;
        while (seconds_since(t0) < o.broker_wait_s) {
            pump();
            if (in_flight.empty() && (!mqtt->connected() || to_publish().empty())) {
                if (mqtt->connected()) break;
            }
            if (!mqtt->connected() && !told) {
                say(fmt::format("Broker not reachable; waiting up to {:.0f} s", o.broker_wait_s));
                told = true;
            }
            if (g_abort.load() && seconds_since(t0) > 1.0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pump();
        // Said even with --quiet: results that did not go out need someone to know.
        const auto left = to_publish();
        if (!left.empty())
            warn(fmt::format("{} result(s) not sent ({}); kept in {} for the next start", left.size(),
                             mqtt->connected() ? "the broker did not acknowledge them in time" : "broker not reachable",
                             spool.folder()));
        if (mqtt->connected()) {
            // The last will covers only a lost connection: a normal end says "offline" itself.
            const int mid = mqtt->publish(topic("state"), "offline", 1, true);
            const auto t1 = Clock::now();
            while (mid >= 0 && !mqtt->take_acknowledged(mid) && seconds_since(t1) < 2.0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mqtt->stop();
    }

    std::string summary() const
    {
        std::string s = fmt::format("\n{:<5} {:>10} {:>9} {:>7} {:>9}  {}\n", "CH", "baseline", "noise_pp", "SNR",
                                    "signal", "verdict");
        for (const int ch : o.plan.channels) {
            std::map<std::string, const StationMeasurement*> by;
            bool pass = true;
            for (const auto& m : result.measurements)
                if (m.channel == ch) {
                    by[m.name] = &m;
                    pass = pass && (m.pass || m.skipped);
                }
            const auto cell = [&](const char* name) {
                const auto it = by.find(name);
                if (it == by.end() || it->second->skipped) return std::string("-");
                return it->second->value ? StationResult::number_text(*it->second->value) : std::string("N/A");
            };
            // A channel the run never came to judge (no chip, stopped, aborted) gets no verdict.
            const char* verdict = by.empty() ? "not measured" : pass ? "PASS" : "FAIL";
            s += fmt::format("CH{:<3} {:>10} {:>9} {:>7} {:>9}  {}\n", ch, cell("baseline"), cell("noise_pp"), cell("snr"),
                             cell("signal"), verdict);
        }
        for (const auto& m : result.measurements)
            if (m.skipped) s += fmt::format("  CH{} {} {}\n", m.channel, m.name, m.note);
            else if (!m.pass) s += fmt::format("  CH{} {}\n", m.channel, m.failure_text());
        if (!result.error.empty()) s += "  " + result.error + "\n";
        s += fmt::format("{}  board {}  station {}  plan \"{}\"  {:.1f} s", StationResult::outcome_name(result.outcome),
                         result.serial, result.station, result.plan_name, result.duration_s);
        return s;
    }
};

StationRun::StationRun(StationOptions options) : impl_(std::make_unique<Impl>(std::move(options), result_)) {}

StationRun::~StationRun() = default;

int StationRun::run()
{
    Impl& r = *impl_;
    const StationOptions& o = r.o;
    const long long start_ms = epoch_ms();
    result_.run_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    result_.station = o.plan.station;
    result_.serial = o.serial;
    result_.plan_name = o.plan.name;
    result_.plan_hash = o.plan.hash;
    result_.profile_hash = o.profile_hash;
    result_.touches = StationPlan::touches_name(o.plan.touches);
    result_.source = o.source == SourceType::SocketClient ? fmt::format("{}:{}", o.port, o.speed) : o.port;
    result_.start = StationResult::iso_time(start_ms);
    const std::string stem = o.plan.station + "_" + o.serial + "_" + StationResult::file_time(start_ms);

    std::string error;
    // Before the broker and the chip: a verdict that could not be kept is not worth a test.
    if (!r.spool.prepare(error)) {
        r.warn("ERROR: " + error + "; nothing was tested");
        return StationResult::exit_code(StationOutcome::error);
    }
    if (!o.broker.empty()) {
        MqttPublisher::Options mo;
        if (!MqttPublisher::parse_url(o.broker, mo, error)) {
            r.warn(error);
            return StationResult::exit_code(StationOutcome::error);
        }
        mo.ca_file = o.ca_file;
        mo.user = o.user;
        mo.password = o.password;
        mo.client_id = "senvik-station-" + o.plan.station;
        mo.will_topic = r.topic("state");
        mo.will_payload = "offline";
        r.mqtt = std::make_unique<MqttPublisher>(mo);
        if (!r.mqtt->start(error)) {
            r.warn(error);
            return StationResult::exit_code(StationOutcome::error);
        }
    }
    r.say(fmt::format("Station {}  board {}  plan \"{}\" ({})  {} channel(s), touches: {}", o.plan.station, o.serial,
                      o.plan.name, o.plan.hash.substr(0, 12), o.plan.channels.size(), result_.touches));

    ChipLink::Options lo;
    lo.source = o.source;
    lo.port = o.port;
    lo.speed = o.speed;
    lo.export_csv = true;
    lo.export_path = (std::filesystem::path(o.results) / stem).string();
    if (o.source == SourceType::serial) SerialProcess::offer_port(o.port);
    r.link = std::make_unique<ChipLink>(lo);
    r.set_state("testing");
    bool chip_open = false;
    try {
        if (!r.link->open(error)) throw Stop{StationOutcome::error, "no chip: " + error};
        chip_open = true;
        r.say("Connected to " + result_.source);
        r.prepare_chip();
        r.measure_noise();
        r.measure_touches();
        r.judge();
        result_.decide();
    } catch (const Stop& stop) {
        r.end_progress();
        result_.outcome = stop.outcome;
        result_.error = stop.reason;
        r.measurement.stop();
        if (stop.outcome == StationOutcome::aborted) r.say("Aborted by the operator");
        else r.warn("ERROR: " + stop.reason);
    }
    if (chip_open) {
        r.link->send(DeviceCommands::output(o.plan.samples_per_second, 0));
        if (result_.outcome == StationOutcome::aborted) r.restore_chip();
        r.settle();
    }
    // The stages stop first, so that the CSV file is whole and its fate known before the verdict
    // is written.
    r.link->close();
    const long long end_ms = epoch_ms();
    result_.end = StationResult::iso_time(end_ms);
    result_.duration_s = static_cast<double>(end_ms - start_ms) / 1000.0;
    const bool kept = r.keep_evidence(stem, r.link->export_counts(), chip_open);
    r.finish_broker();
    if (o.quiet)
        std::printf("%s %s %s\n", StationResult::outcome_name(result_.outcome), o.serial.c_str(),
                    kept ? (std::filesystem::path(o.results) / (stem + ".json")).string().c_str() : "(result not kept)");
    else
        r.say(r.summary());
    return StationResult::exit_code(result_.outcome);
}
