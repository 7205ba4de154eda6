// `senvik explore PLAN.json --port PORT [--results DIR]`: the settings experiment from a terminal.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "senvik/app/commandArguments.h"
#include "senvik/app/terminalCommand.h"
#include "senvik/common/fileManager.h"
#include "senvik/core/explore/exploreRun.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/core/station/stationResult.h"
#include "senvik/processors/Serial.h"

// Named, not anonymous: the unity build puts this file beside the station's.
namespace explore_command {

// The exit codes are written out here by hand while the code returns StationResult::exit_code(),
// so the two have to be changed together.
const char* const usage =
    "usage: senvik explore PLAN.json --port PORT [--speed N] [--results DIR] [--quiet]\n"
    "  Measures every point of the plan's grid on the chip and names the best one for its goal.\n"
    "  Results: DIR/NAME.json (read again to resume an interrupted experiment) and DIR/NAME.csv;\n"
    "  DIR is \"results\" by default.\n"
    "  Exit codes: 0 PASS (a point meets the goal), 1 FAIL (none does), 2 ERROR (no chip, chip\n"
    "  stopped reporting, bad plan), 3 ABORTED (Ctrl+C; the configuration is put back first).\n";

// Set by the signal handler and read once per pass of the measuring loop, which does the actual
// cancelling outside the handler.
std::atomic<bool> g_abort{false};
extern "C" void on_explore_abort(int) { g_abort.store(true); }

// For mistakes in the call: the usage text follows the message. Failures that the usage cannot
// help with, such as a bad plan or no chip, print their message alone.
int refuse(const std::string& message)
{
    std::fprintf(stderr, "senvik explore: %s\n%s", message.c_str(), usage);
    return StationResult::exit_code(StationOutcome::error);
}

std::string utc_now()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return StationResult::iso_time(ms);
}

// A file name from the plan's name: letters, digits, '-', '_' and '.', others as '_'.
std::string file_stem(const std::string& name)
{
    std::string out;
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    for (const char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    // "Grid 2/4" becomes "Grid_2_4", an empty name "experiment" and ".x" "experiment.x". The
    // prefix keeps results from becoming hidden files.
    return out.empty() || out[0] == '.' ? "experiment" + out : out;
}

// The first free name "STEM.earlier-N" (N from 1) for results kept aside.
std::string kept_name(const std::string& stem)
{
    for (int n = 1;; ++n) {
        const std::string name = stem + ".earlier-" + std::to_string(n);
        // Both names must be free so that a JSON file and its CSV stay together under one number:
        // if only "STEM.earlier-1.csv" exists, the answer is already "STEM.earlier-2".
        if (!std::filesystem::exists(name + ".json") && !std::filesystem::exists(name + ".csv")) return name;
    }
}

std::string figure(const std::optional<double>& v, const char* format = "{:.1f}")
{
    // A missing value prints as "-" instead of a number. fmt::runtime is needed because the format
    // is a parameter and cannot be checked at compile time.
    return v ? fmt::format(fmt::runtime(format), *v) : std::string("-");
}

}  // namespace explore_command

int run_explore_command(const QStringList& arguments)
{
    using namespace explore_command;
    std::string plan_path, port, results_dir = "results";
    double speed = Constants::serial_default_speed;
    bool quiet = false;
    CommandArguments args(arguments);
    for (std::string a; args.next(a);) {
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--port") {
            if (!args.value(port)) return refuse("--port needs a port");
        } else if (a == "--speed") {
            if (!args.number(speed) || speed <= 0) return refuse("--speed needs a number");
        } else if (a == "--results") {
            if (!args.value(results_dir)) return refuse("--results needs a folder");
        } else if (a == "--quiet" || a == "-q") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            // Anything starting with "-" is taken for an option, so a plan file with such a name
            // has to be given as "./-name.json".
            return refuse("unknown option " + a);
        } else if (plan_path.empty()) {
            plan_path = a;
        } else {
            return refuse("more than one plan: " + a);
        }
    }
    if (plan_path.empty()) return refuse("no plan given");
    if (port.empty()) return refuse("no --port given: the experiment sends commands to the chip");

    std::string text, error;
    // A plan is a few hundred bytes; a device or a huge file given by mistake is not read whole.
    if (!FileManager::read_small_file(plan_path, 1024 * 1024, "a plan", "", text, error))
        return refuse("cannot read the plan: " + error);
    auto plan = Explore::parse_plan(text, error);
    if (!plan) {
        std::fprintf(stderr, "senvik explore: bad plan %s: %s\n", plan_path.c_str(), error.c_str());
        return StationResult::exit_code(StationOutcome::error);
    }
    // A folder that already exists is not an error here.
    std::error_code dir_error;
    std::filesystem::create_directories(results_dir, dir_error);
    if (dir_error) return refuse("cannot make the results folder " + results_dir + ": " + dir_error.message());
    const std::string stem = (std::filesystem::path(results_dir) / file_stem(plan->name)).string();
    const std::string json_path = stem + ".json", csv_path = stem + ".csv";

    const auto say = [&](const std::string& line) {
        if (!quiet) std::printf("%s\n", line.c_str());
        // Flushed after each message, so a reader behind a pipe sees it at once.
        std::fflush(stdout);
    };

    // An unfinished experiment of the same plan resumes from its results.
    Explore::Results results(*plan);
    if (std::filesystem::exists(json_path)) {
        std::string load_error;
        auto saved = Explore::Results::load(json_path, load_error);
        // The plans are compared through the text plan_json makes of them, so spacing in the plan
        // file does not matter. All four conditions must hold; a saved file with no point done has
        // nothing to resume and is set aside like the others.
        if (saved && !saved->finished && Explore::plan_json(saved->plan()) == Explore::plan_json(*plan) &&
            saved->done_count() > 0) {
            results = std::move(*saved);
            say(fmt::format("Resuming {}: {} of {} points done", json_path, results.done_count(), results.points().size()));
        } else {
            // Results this run does not resume (finished, of another plan, or unreadable) are kept
            // under a name of their own, never overwritten.
            const std::string kept = kept_name(stem);
            std::error_code moved;
            // Failing to move the old file ends the command, because the save further down writes
            // to this same path.
            std::filesystem::rename(json_path, kept + ".json", moved);
            if (moved) {
                std::fprintf(stderr, "senvik explore: cannot keep the earlier results %s aside: %s\n", json_path.c_str(),
                             moved.message().c_str());
                return StationResult::exit_code(StationOutcome::error);
            }
            if (std::filesystem::exists(csv_path)) std::filesystem::rename(csv_path, kept + ".csv", moved);
            // The order of the tests picks the reason: `saved` has to be checked before it is
            // dereferenced, and "of another plan" is what remains once the other causes are ruled
            // out.
            const std::string why = !saved                  ? "is not read (" + load_error + ")"
                                    : saved->finished        ? std::string("is a finished experiment")
                                    : saved->done_count() == 0 ? std::string("has no point measured yet")
                                                             : std::string("is of another plan");
            say(fmt::format("{} {}; kept as {}.json, starting afresh", json_path, why, kept));
        }
    }
    // A resumed experiment that carries its start time keeps it; the source is set to the port of
    // the current run either way.
    if (results.started_utc.empty()) results.started_utc = utc_now();
    results.source = port;
    // Results that cannot be kept are found before the chip is touched, not after the experiment.
    if (std::string save_error; !results.save(json_path, save_error)) {
        std::fprintf(stderr, "senvik explore: cannot keep the results: %s\n", save_error.c_str());
        return StationResult::exit_code(StationOutcome::error);
    }

    // The time left scales the whole estimate by the points still to do: 60 s for 12 points with 3
    // done gives 60 * 9 / 12 = 45 s. The max() keeps an empty grid from dividing by zero.
    say(fmt::format("Experiment \"{}\": {} points over {}, {} channel(s), touches: {}; about {:.0f} s", plan->name,
                    plan->point_count(), [&] {
                        std::string s;
                        for (const auto& a : plan->axes) s += (s.empty() ? "" : " x ") + a.label() + fmt::format(" ({})", a.values.size());
                        return s;
                    }(),
                    plan->channels.size(), Explore::touches_name(plan->touches),
                    plan->estimate_s() * static_cast<double>(plan->point_count() - results.done_count()) /
                        static_cast<double>(std::max<std::size_t>(1, plan->point_count()))));

    // Installed before the link opens, so that Ctrl+C during the experiment does not end the
    // process with the chip still in a trial configuration.
    struct sigaction sa {};
    sa.sa_handler = on_explore_abort;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    ChipLink::Options lo;
    lo.port = port;
    lo.speed = speed;
    SerialProcess::offer_port(port);
    ChipLink link(lo);
    if (!link.open(error)) {
        std::fprintf(stderr, "senvik explore: no chip: %s\n", error.c_str());
        return StationResult::exit_code(StationOutcome::error);
    }
    say("Connected to " + port);

    // A steady clock, in seconds from this moment, so changes of the system time do not disturb
    // the run's timing.
    const auto t0 = std::chrono::steady_clock::now();
    const auto clock = [t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const bool tty = ::isatty(STDOUT_FILENO) != 0;
    // True while the cursor stands at the end of a progress line that has no newline yet.
    // end_progress() must run before other output, or the text would be appended to that line.
    bool progress_open = false;
    const auto end_progress = [&] {
        if (progress_open) std::printf("\n");
        progress_open = false;
    };
    // Both files are rewritten after each point, so an interruption costs at most the point in
    // progress. A failed write is reported and the experiment goes on.
    const auto save = [&] {
        std::string save_error;
        if (!results.save(json_path, save_error)) std::fprintf(stderr, "cannot write %s: %s\n", json_path.c_str(), save_error.c_str());
        std::ofstream csv(csv_path, std::ios::binary | std::ios::trunc);
        csv << results.to_csv();
    };
    // The hooks are needed to construct the run, yet point_done asks the run for its progress. The
    // pointer bridges this: it is null until the run exists, and point_done checks it.
    Explore::Run* run_ptr = nullptr;
    Explore::Run::Hooks hooks;
    hooks.send = [&](const std::string& c) { link.send(c); };
    hooks.clock = clock;
    hooks.say = [&](const std::string& line) {
        // Point headers are shown by the progress line; everything else is said.
        if (line.rfind("Point ", 0) == 0 && line.find("skipped") == std::string::npos) return;
        end_progress();
        say(line);
    };
    hooks.point_done = [&](std::size_t) {
        save();
        if (quiet || !run_ptr) return;
        const double share = run_ptr->progress();
        constexpr int width = 24;
        // Rounds to the nearest mark: a share of 0.4 gives int(9.6 + 0.5) = 10 marks and 14
        // dashes. The share has to stay within 0 to 1, or one of the two string lengths would go
        // negative.
        const int filled = static_cast<int>(share * width + 0.5);
        const std::string line =
            fmt::format("[explore] {}{} {:3.0f}%  point {}/{}  {:.1f} s left", std::string(filled, '#'),
                        std::string(width - filled, '-'), share * 100, results.done_count(), results.points().size(),
                        run_ptr->time_left_s());
        // On a terminal the line is redrawn in place: \r goes back to its start and \033[K clears
        // what a longer earlier line left. Elsewhere, as in a log file, each point gets a line of
        // its own.
        if (tty) {
            std::printf("\r%s\033[K", line.c_str());
            progress_open = true;
        } else {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    };
    Explore::Run run(results, *link.session(), hooks);
    run_ptr = &run;
    run.start();
    bool aborted = false, lost = false;
    // One thread does everything in turn: incoming samples and records are fed to the run, then
    // abort, link loss and operator input are handled, and tick() comes last, after the newest
    // data.
    while (!run.finished()) {
        link.poll([&](const FreshSamples::Sample& s) { run.feed_sample(s); }, [&](const Fields& f) { run.feed_record(f); });
        // Cancelling does not leave the loop. It keeps polling and ticking until the run reports
        // itself finished, which gives the restoring of the configuration time to happen;
        // `aborted` makes cancel() happen once.
        if (g_abort.load() && !aborted) {
            aborted = true;
            end_progress();
            say("Aborted by the operator; putting the configuration back");
            run.cancel();
        }
        // Here the loop is left at once, since no chip remains to answer.
        if (!link.running() && !lost) {
            lost = true;
            run.lost();
            break;
        }
        // Operator touches: Enter skips the channel awaited.
        if (plan->touches == Explore::Touches::operator_ && run.awaited_touch()) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            char buf[256];
            // The zero timeout keeps the wait for input from stalling the measurement. The read
            // consumes what was typed, so one Enter does not skip the next channel too; end of
            // input, where read returns 0, counts as a skip.
            if (::poll(&p, 1, 0) > 0 && ::read(STDIN_FILENO, buf, sizeof buf) >= 0) run.skip_touch();
        }
        run.tick();
        // Limits the loop to about 200 passes a second instead of using a whole core.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end_progress();
    // With a lost link there is nobody to send to, so the last command and its wait are left out.
    if (!lost) {
        link.send(DeviceCommands::output(plan->samples_per_second, 0));
        // The chip takes the last command before the port closes.
        link.poll_until([] { return false; }, std::chrono::milliseconds(200), {}, {});
    }
    // Saved once more because the run's state may have changed since the last finished point, for
    // example by an abort.
    save();
    link.close();

    // Summary: the points by score, best first (ten at most), the front and the answer.
    std::vector<const Explore::Point*> ranked;
    // Points without a score are left out, which is what allows the sort to dereference both
    // scores. The pointers refer into `results`, so it must not be modified until the summary is
    // built.
    for (const auto& p : results.points())
        if (results.score(p)) ranked.push_back(&p);
    std::sort(ranked.begin(), ranked.end(),
              [&](const Explore::Point* a, const Explore::Point* b) { return *results.score(*a) > *results.score(*b); });
    const auto front = results.pareto_front();
    const auto best = results.best();
    std::string summary = fmt::format("\n{:>5}  {:<56} {:>9} {:>10}  {}\n", "point", "settings", "scan ms",
                                      results.by_snr() ? "worst SNR" : "worst p-p", "");
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) {
        const Explore::Point& p = *ranked[i];
        const bool on_front = std::find(front.begin(), front.end(), p.index) != front.end();
        // Indices count from 0 but are shown from 1, so index 0 prints as point 1. The column
        // widths repeat those of the heading and have to change with them.
        summary += fmt::format("{:>5}  {:<56} {:>9} {:>10}  {}{}\n", p.index + 1, plan->point_text(p.values),
                               figure(p.scan_ms, "{:.2f}"), figure(results.by_snr() ? p.worst_snr() : p.worst_noise()),
                               on_front ? "front" : "", best && *best == p.index ? " BEST" : "");
    }
    std::size_t skipped = 0;
    for (const auto& p : results.points()) skipped += p.status == Explore::PointStatus::skipped;
    summary += fmt::format("{} of {} points measured, {} skipped (not confirmed by the chip)\n", results.measured_count(),
                           results.points().size(), skipped);
    StationOutcome outcome = StationOutcome::pass;
    // The order sets the precedence: an abort is reported as ABORTED even when some measured point
    // already meets the goal, and a failed run as ERROR. Only a run with neither is judged by its
    // best point.
    if (aborted) {
        outcome = StationOutcome::aborted;
    } else if (run.state() == Explore::Run::State::failed) {
        outcome = StationOutcome::error;
        summary += "ERROR: " + run.error() + "\n";
    } else if (best) {
        summary += fmt::format("Best for the goal: point {}: {}\n", *best + 1, plan->point_text(results.points()[*best].values));
    } else {
        outcome = StationOutcome::fail;
        summary += "No point meets the goal: " + results.no_best_reason() + "\n";
    }
    summary += fmt::format("{}  results {} and {}", StationResult::outcome_name(outcome), json_path, csv_path);
    // The quiet form prints one line, such as the outcome followed by the JSON path, for scripts
    // to read; `say` would print nothing here.
    if (quiet)
        std::printf("%s %s\n", StationResult::outcome_name(outcome), json_path.c_str());
    else
        say(summary);
    return StationResult::exit_code(outcome);
}
