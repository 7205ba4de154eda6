/*
 * Turns the command line of a station test into a filled StationOptions and hands it to
 * StationRun, whose return value becomes the exit code. Arguments are read first, then the plan
 * and its optional profile are loaded, the chip's source and the broker credentials are settled,
 * and the results folder is prepared. Only then is a missing board serial asked for. A bad input
 * ends the command at the step that finds it, before the abort handler is installed and before
 * StationRun is built.
 */
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "senvik/app/commandArguments.h"
#include "senvik/app/stationRun.h"
#include "senvik/app/terminalCommand.h"
#include "senvik/common/fileManager.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/station/resultSpool.h"
#include "senvik/core/station/stationResult.h"

namespace {

// This build carries the configuration profiles, so a plan may name one.
constexpr bool profiles_supported = true;

const char* const usage =
    "usage: senvik station PLAN.json (--port PORT | --host HOST:PORT) [--speed N] [--serial SN]\n"
    "                      [--results DIR] [--broker mqtt://HOST:PORT | mqtts://HOST:PORT [--ca-file FILE]]\n"
    "                      [--broker-auth FILE] [--broker-wait S] [--quiet]\n"
    "  Broker user and password: --broker-auth FILE (user on the first line, password on the second)\n"
    "  or the environment variables SENVIK_MQTT_USER and SENVIK_MQTT_PASSWORD.\n"
    "  Exit codes: 0 PASS, 1 FAIL, 2 ERROR (no chip, chip stopped reporting, bad plan, results folder\n"
    "  or result files that cannot be written), 3 ABORTED.\n";

// Callers return this result directly, so a usage mistake ends with the same code 2 that the usage
// text lists for ERROR. The message and the usage go to stderr, which keeps stdout free for
// results.
int refuse(const std::string& message)
{
    std::fprintf(stderr, "senvik station: %s\n%s", message.c_str(), usage);
    return 2;
}


}  // namespace

int run_station_command(const QStringList& arguments)
{
    StationOptions options;
    std::string plan_path, port, host, auth_file;
    bool have_speed = false;
    CommandArguments args(arguments);
    // An option that takes a value consumes the next argument inside its branch, so the loop sees
    // only option names and the plan path. The plan may be given once.
    for (std::string a; args.next(a);) {
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--port") {
            if (!args.value(port)) return refuse("--port needs a port");
        } else if (a == "--host") {
            if (!args.value(host)) return refuse("--host needs HOST:PORT");
        } else if (a == "--speed") {
            if (!args.number(options.speed) || options.speed <= 0) return refuse("--speed needs a number");
            // Remembered separately so that the serial default further down replaces only a speed
            // that was not given.
            have_speed = true;
        } else if (a == "--serial") {
            if (!args.value(options.serial)) return refuse("--serial needs a serial number");
        } else if (a == "--results") {
            if (!args.value(options.results)) return refuse("--results needs a folder");
        } else if (a == "--broker") {
            if (!args.value(options.broker)) return refuse("--broker needs mqtt://HOST:PORT");
        } else if (a == "--ca-file") {
            if (!args.value(options.ca_file)) return refuse("--ca-file needs a file");
        } else if (a == "--broker-auth") {
            if (!args.value(auth_file)) return refuse("--broker-auth needs a file");
        } else if (a == "--broker-wait") {
            if (!args.number(options.broker_wait_s) || options.broker_wait_s < 0)
                return refuse("--broker-wait needs seconds");
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a == "--user" || a == "--password") {
            // Refused by name rather than as unknown options, because command-line arguments can
            // be seen in process listings. The message names the two accepted ways instead.
            return refuse(a + ": credentials are not taken from the command line; use --broker-auth FILE or "
                              "SENVIK_MQTT_USER and SENVIK_MQTT_PASSWORD");
        } else if (!a.empty() && a[0] == '-') {
            return refuse("unknown option " + a);
        } else if (plan_path.empty()) {
            plan_path = a;
        } else {
            return refuse("more than one plan: " + a);
        }
    }
    if (plan_path.empty()) return refuse("no plan given");
    // The two are equal both when neither was given and when both were, so one comparison refuses
    // either case.
    if (port.empty() == host.empty()) return refuse("give either --port PORT or --host HOST:PORT");

    std::string text, error, where;
    // A plan is a few hundred bytes; a device or a huge file given by mistake is not read whole.
    if (!FileManager::read_small_file(plan_path, 1024 * 1024, "a plan", "", text, error))
        return refuse("cannot read the plan: " + error);
    auto plan = StationPlan::parse(text, error, profiles_supported, &where);
    if (!plan) {
        std::fprintf(stderr, "senvik station: bad plan %s%s: %s\n", plan_path.c_str(),
                     where.empty() ? "" : (", " + where).c_str(), error.c_str());
        return StationResult::exit_code(StationOutcome::error);
    }
    options.plan = std::move(*plan);
    if (!options.plan.profile.empty()) {
        // A relative profile path is taken from the plan's folder, where the two are kept together;
        // the message names the full path that was tried.
        std::filesystem::path path = options.plan.profile;
        // For example, plan "plans/a.json" with profile "p.json" gives "plans/p.json". A plan
        // named without a folder has an empty parent path, so the profile is then looked up in the
        // working directory.
        if (path.is_relative()) path = std::filesystem::path(plan_path).parent_path() / path;
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
        // If the absolute path cannot be formed, the joined path is kept and still tried.
        if (!ec) path = full;
        std::string profile_text;
        if (!Profile::read_text(path.string(), profile_text, error)) {
            std::fprintf(stderr, "senvik station: bad plan %s: profile: %s\n", plan_path.c_str(), error.c_str());
            return StationResult::exit_code(StationOutcome::error);
        }
        Profile::LoadResult loaded = Profile::parse(profile_text);
        if (!loaded.data) {
            std::fprintf(stderr, "senvik station: bad profile %s: %s\n", path.string().c_str(), loaded.error.c_str());
            return StationResult::exit_code(StationOutcome::error);
        }
        options.profile = std::move(loaded.data);
        // The hash covers the text as read, not the parsed values, so a mere change of spacing in
        // the profile gives a different hash in the result.
        options.profile_hash = QCryptographicHash::hash(QByteArray::fromStdString(profile_text), QCryptographicHash::Sha256)
                                   .toHex()
                                   .toStdString();
    }

    if (!host.empty()) {
        // The last colon separates the port: "bench:9000" gives host "bench" and port 9000.
        // ":9000" is refused for its empty host.
        const auto colon = host.rfind(':');
        double tcp = 0;
        if (colon == std::string::npos || colon == 0 || !CommandArguments::to_number(host.substr(colon + 1), tcp) || tcp < 1 ||
            tcp > 65535)
            return refuse("--host needs HOST:PORT");
        options.source = SourceType::SocketClient;
        options.port = host.substr(0, colon);
        // For a socket the speed field carries the TCP port, so a --speed given along with --host
        // is overwritten here.
        options.speed = tcp;
        // A socket source only listens: commands reach the chip through a serial port alone.
        bool commands = options.plan.restart;
        // Presence counts, not the value: a ratio of 0 is still a command to the chip.
        for (const auto& ratio : options.plan.threshold_ratio) commands = commands || ratio.has_value();
        if (commands)
            return refuse("--host: the chip gets no commands over a socket, so the plan's restart and "
                          "threshold_ratio need --port");
    } else {
        options.source = SourceType::serial;
        options.port = port;
        if (!have_speed) options.speed = Constants::serial_default_speed;
    }

    if (!auth_file.empty()) {
        std::ifstream in(auth_file);
        // Only the user line is required. A failed read of the second line is not an error, so a
        // file with the user alone is accepted.
        if (!in || !std::getline(in, options.user)) return refuse("cannot read the user from " + auth_file);
        std::getline(in, options.password);
    } else {
        // The environment is consulted only without --broker-auth, so the file's user is never
        // combined with a password from the environment.
        if (const char* user = std::getenv("SENVIK_MQTT_USER")) options.user = user;
        if (const char* password = std::getenv("SENVIK_MQTT_PASSWORD")) options.password = password;
    }

    // The results folder must take files before a board is asked for (and before the chip is
    // touched): a verdict that cannot be kept is no verdict.
    if (!ResultSpool(options.results).prepare(error)) {
        std::fprintf(stderr, "senvik station: ERROR: %s; nothing was tested\n", error.c_str());
        return StationResult::exit_code(StationOutcome::error);
    }

    if (options.serial.empty()) {
        // Typed, or scanned: a scanner types the code and Enter.
        std::fputs("Board serial: ", stdout);
        // The prompt has no newline, so without the flush it could stay in the buffer while the
        // read below waits.
        std::fflush(stdout);
        std::string line;
        if (!std::getline(std::cin, line)) return refuse("no board serial given");
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // "SN12 \r" becomes "SN12"; leading spaces stay. An empty line is stored as it is and left
        // to the name check.
        options.serial = line;
    }
    // Checks typed and --serial values alike. The serial becomes part of the result file names, so
    // a path separator in it would change where they are written.
    if (!StationResult::is_safe_name(options.serial))
        return refuse("serial \"" + options.serial + "\": use 1 to 64 letters, digits, '-', '_' or '.'");

    // Installed after the prompt, so Ctrl+C there still ends the program at once. From here on the
    // signal only sets a flag, which the run's wait loops poll so that the chip can be restored.
    station_install_abort_handler();
    // The options are moved from here and must not be read afterwards.
    StationRun run(std::move(options));
    return run.run();
}
