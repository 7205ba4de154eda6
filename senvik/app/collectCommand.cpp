/*
 * Runs `senvik collect`, which fills the line's database either from a broker until a signal stops
 * it, or once from a folder. The argument loop only gathers texts; afterwards the database target
 * and its password are settled for both modes, then the import branch returns early. Only the
 * broker mode goes on to parse the URL, read the broker's credentials and install the signal
 * handlers. Usage errors return 2 with the usage text, and messages go to stderr, so stdout holds
 * just the help or the import's count.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "senvik/app/commandArguments.h"
#include "senvik/app/lineCollector.h"
#include "senvik/app/terminalCommand.h"
#include "senvik/common/dataDir.h"

namespace {

// Shared between the signal handler and the collector's run, which receives it as its stop flag.
// The handler does nothing but this store, because little else is allowed inside a signal handler.
std::atomic<bool> g_collect_stop{false};
extern "C" void on_stop_signal(int) { g_collect_stop.store(true); }

const char* const collect_usage =
    "usage: senvik collect --broker mqtt://HOST:PORT | mqtts://HOST:PORT [--ca-file FILE] [--broker-auth FILE]\n"
    "                      [--client-id ID] [--db sqlite:PATH | postgresql://USER@HOST[:PORT]/DB] [--db-auth FILE]\n"
    "                      [--quiet]\n"
    "       senvik collect --import DIR [--db ...] [--db-auth FILE]\n"
    "  Stores every station's results (senvik/STATION/result) and states (senvik/STATION/state) in the\n"
    "  line's database, each result once by its run id; --import stores a results folder's files.\n"
    "  Database: sqlite:DATA_FOLDER/line.db by default. PostgreSQL password: --db-auth FILE (first line)\n"
    "  or SENVIK_DB_PASSWORD (or libpq's own PGPASSWORD and ~/.pgpass).\n"
    "  Broker user and password: --broker-auth FILE (user on the first line, password on the second)\n"
    "  or SENVIK_MQTT_USER and SENVIK_MQTT_PASSWORD. The client id (senvik-collector by default) names\n"
    "  the collector's session at the broker: give each collector of one broker its own.\n";

int refuse_collect(const std::string& message)
{
    std::fprintf(stderr, "senvik collect: %s\n%s", message.c_str(), collect_usage);
    return 2;
}

void say_line(const std::string& line)
{
    // Local time, taken for each line as it is printed.
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

}  // namespace

int run_collect_command(const QStringList& arguments)
{
    LineCollector::Options options;
    std::string broker, import, db, db_auth, broker_auth;
    CommandArguments args(arguments);
    // An option's value is the next argument whatever it looks like, so "--db --quiet" takes
    // "--quiet" as the database.
    for (std::string a; args.next(a);) {
        if (a == "--help" || a == "-h") {
            std::fputs(collect_usage, stdout);
            return 0;
        } else if (a == "--broker") {
            if (!args.value(broker)) return refuse_collect("--broker needs mqtt://HOST:PORT");
        } else if (a == "--ca-file") {
            if (!args.value(options.broker.ca_file)) return refuse_collect("--ca-file needs a file");
        } else if (a == "--broker-auth") {
            if (!args.value(broker_auth)) return refuse_collect("--broker-auth needs a file");
        } else if (a == "--client-id") {
            if (!args.value(options.broker.client_id) || options.broker.client_id.empty())
                return refuse_collect("--client-id needs a name");
        } else if (a == "--db") {
            if (!args.value(db)) return refuse_collect("--db needs sqlite:PATH or postgresql://USER@HOST/DB");
        } else if (a == "--db-auth") {
            if (!args.value(db_auth)) return refuse_collect("--db-auth needs a file");
        } else if (a == "--import") {
            if (!args.value(import)) return refuse_collect("--import needs a folder");
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else {
            return refuse_collect("unknown argument " + a);
        }
    }
    // The two sides are equal when both options are given and when neither is, so exactly one mode
    // passes.
    if (broker.empty() == import.empty()) return refuse_collect("give either --broker URL or --import DIR");
    if (db.empty()) db = "sqlite:" + DataDir::get() + "/line.db";
    std::string error;
    if (!LineStore::parse_target(db, options.database, error)) return refuse_collect(error);
    if (options.database.kind == LineStore::Target::Kind::sqlite) {
        // The default folder may not exist yet.
        std::error_code ec;
        const auto folder = std::filesystem::path(options.database.path).parent_path();
        // A bare file name such as "line.db" has an empty parent and needs no folder. A failure
        // here is not reported at this point; opening the database comes later.
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    }
    if (!db_auth.empty()) {
        std::ifstream in(db_auth);
        // An empty file is refused like an unreadable one, since getline then fails. The file wins
        // over the environment variable, which is looked up only without --db-auth.
        if (!in || !std::getline(in, options.database.password)) return refuse_collect("cannot read the password from " + db_auth);
    } else if (const char* password = std::getenv("SENVIK_DB_PASSWORD")) {
        options.database.password = password;
    }

    if (!import.empty()) {
        LineStore store;
        if (!store.open(options.database, error)) {
            say_line(error);
            return 2;
        }
        LineCollector::Counts counts;
        // Refused files are counted in the printed line but leave the exit status at 0; a false
        // return gives 2.
        if (!LineCollector::import_folder(import, store, counts, say_line)) return 2;
        std::printf("imported %lld results into %s (%lld already stored, %lld files refused)\n", counts.stored,
                    options.database.text().c_str(), counts.duplicates, counts.refused);
        return 0;
    }

    // The credentials below are assigned after this call, so they replace any user or password it
    // may have put into options.broker.
    if (!MqttPublisher::parse_url(broker, options.broker, error)) return refuse_collect(error);
    if (!broker_auth.empty()) {
        std::ifstream in(broker_auth);
        if (!in || !std::getline(in, options.broker.user)) return refuse_collect("cannot read the user from " + broker_auth);
        // Only the user line is required; a file without a second line is accepted.
        std::getline(in, options.broker.password);
    } else {
        // Each variable is taken on its own, so a user without a password is possible. Neither is
        // read when --broker-auth is given.
        if (const char* user = std::getenv("SENVIK_MQTT_USER")) options.broker.user = user;
        if (const char* password = std::getenv("SENVIK_MQTT_PASSWORD")) options.broker.password = password;
    }
    if (options.broker.client_id.empty()) options.broker.client_id = LineCollector::default_client_id;

    // Installed only for the broker mode: during an import Ctrl+C keeps its default effect and
    // ends the process at once. From here on, SIGINT and SIGTERM merely set the flag.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    LineCollector collector(options, say_line);
    return collector.run(g_collect_stop);
}
