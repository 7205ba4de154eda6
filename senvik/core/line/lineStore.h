#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "senvik/core/station/stationResult.h"

class QSqlQuery;

// The line's database: every station's results, one row per run and one per measurement, and each
// station's last state. SQLite in a file for one line PC, PostgreSQL for a site where several
// collectors and viewers share one; both through Qt's SQL drivers, with the same statements.
//
// The schema carries a version number (table senvik_schema); open() applies the migrations that a
// database lacks, in order, each in its own transaction (PostgreSQL: under an advisory lock, so
// two collectors starting together do not both migrate), and refuses a database of a newer version
// than this program knows. Every statement is prepared, with the values bound: nothing from a
// result is ever part of a statement's text.
//
// A result is stored once: the run id is the key of the runs table, and the insert does nothing on
// a run id that is already there ("on conflict do nothing", in SQLite and PostgreSQL alike), so a
// result delivered twice, or by two collectors on one broker, is one row. The run and its
// measurements go in one transaction: a reader sees all of a run or none of it.
//
// The measurement rows repeat the run's serial, station, plan, profile hash and start, so that the
// Line view's filters and charts read one table by its indexes. Times are ISO 8601 UTC text, which
// sorts as time does.
class LineStore {
public:
    static constexpr int schema_version_current = 2;

    struct Target {
        enum class Kind { sqlite, postgresql } kind = Kind::sqlite;
        std::string path;  // SQLite: the file
        std::string user, password, host, database;
        int port = 5432;
        std::string text() const;  // for messages; never the password
    };
    // "sqlite:PATH" or "postgresql://USER@HOST[:PORT]/DB"; false with `error` for anything else.
    static bool parse_target(const std::string& text, Target& target, std::string& error);

    // What a run looks like to a reader.
    struct Run {
        std::string run_id, serial, station, plan_name, plan_hash, profile_hash, start;
        StationOutcome outcome = StationOutcome::error;
        std::string error;
    };
    // One measurement of one board, for the charts: in test order.
    struct Value {
        std::string run_id, serial, station, start;
        double value = 0;
        std::optional<double> low, high;
        bool pass = false;
    };
    struct FailureCount {
        int channel = 0;
        std::string name;
        long long count = 0;
    };
    struct StationState {
        std::string station, state, changed_at;  // state empty: never reported one
        std::optional<Run> last;
    };
    // Which runs a reader wants; an empty field does not filter. `from` is inclusive, `to` not.
    struct Filter {
        std::string plan, station, from, to;
    };
    enum class Stored { added, duplicate, failed };

    LineStore();
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Connects, creates or migrates the schema up to `version` (the current one but in tests of an
    // old database); false with `error` (nothing changed on a refusal). `create_missing` false (a
    // viewer): a SQLite file that is not there is refused, not made.
    bool open(const Target& target, std::string& error, int version = schema_version_current,
              bool create_missing = true);
    bool is_open() const { return open_; }
    const Target& target() const { return target_; }
    // The name of the Qt SQL connection (its thread alone may use it).
    const std::string& connection_name() const { return connection_; }
    // The version the database is at (0 when it has no schema yet).
    int schema_version() const;

    Stored store(const StationResult& result, std::string& error);
    // Many results in one transaction (an import, a burst from the broker); counts into `added`
    // and `duplicates`. False with `error` when the transaction failed: then nothing was stored.
    bool store_all(const std::vector<StationResult>& results, int& added, int& duplicates, std::string& error);
    bool store_state(const std::string& station, const std::string& state, const std::string& at, std::string& error);

    long long run_count() const;
    long long measurement_count() const;
    // Runs in test order (start time, then run id). `brief`: serial, station, plan name and outcome
    // only (what yield needs, read faster).
    std::vector<Run> runs(const Filter& filter, bool brief = false) const;
    std::optional<Run> run(const std::string& run_id) const;
    std::vector<StationMeasurement> measurements(const std::string& run_id) const;
    // Failed measurements counted by channel and measurement (unordered).
    std::vector<FailureCount> failures(const Filter& filter) const;
    // One channel's measurement over the boards, in test order; boards without a value are left out.
    // `last`: only the newest so many (0: all).
    std::vector<Value> values(const Filter& filter, int channel, const std::string& name, std::size_t last = 0) const;
    // Every station that sent a result or a state, by name, with its last run.
    std::vector<StationState> stations() const;
    std::vector<std::string> plan_names() const;
    // The (channel, measurement) pairs present, by channel then name.
    std::vector<std::pair<int, std::string>> series() const;
    // Changes when a run or a state is stored: the Line view polls it to update.
    std::string change_mark() const;
    // The last error of a read (reads return empty results on failure).
    const std::string& last_error() const { return last_error_; }

private:
    bool apply_migrations(int up_to, std::string& error);
    Stored store_one(const StationResult& result, std::string& error);
    bool begin(std::string& error);
    bool commit(std::string& error);
    void rollback();
    std::string where(const Filter& filter, const char* prefix, std::vector<std::string>& binds) const;

    std::string connection_;
    Target target_;
    bool open_ = false;
    // Measurements go in up to this many rows a statement (15 values each: within every
    // database's limit of bound values). PostgreSQL: many, one round trip for a board's rows.
    // SQLite: one, since a statement of many rows that may fail midway keeps a statement journal
    // (a copy of every page it changes, spilled to a file), which cost more than the statement
    // itself; a row at a time through the one prepared statement needs none.
    std::size_t rows_per_insert() const { return target_.kind == Target::Kind::sqlite ? 1 : 64; }
    QSqlQuery* measurement_insert(std::size_t rows, std::string& error);

    std::unique_ptr<QSqlQuery> insert_run_;
    std::map<std::size_t, std::unique_ptr<QSqlQuery>> measurement_inserts_;
    mutable std::string last_error_;
};
