/*
 * Keeps station results and station states in an SQLite or PostgreSQL database and reads them back
 * for the line's figures. open() connects, brings the schema up to the wanted version and prepares
 * the insert of a run; the reads and writes then look the connection up by its name. A run and its
 * measurements go in within one transaction, and the run id makes storing the same result twice
 * harmless. Writes report failure through their error argument, whereas reads return an empty or
 * negative result and leave the reason in last_error_. The SQL is kept to forms that both
 * databases accept, with the differences handled in open() and apply_migrations().
 */
#include "senvik/core/line/lineStore.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <filesystem>

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// A NULL column comes out as an empty string, so a station without a stored state has an empty
// state text.
std::string s(const QVariant& v) { return v.toString().toStdString(); }

QVariant optional_value(const std::optional<double>& v)
{
    // A null QVariant that still has the type double is bound as SQL NULL, which keeps "no value"
    // apart from a measured 0.
    return v ? QVariant(*v) : QVariant(QVariant::Double);
}

std::optional<double> optional_of(const QVariant& v)
{
    if (v.isNull()) return std::nullopt;
    return v.toDouble();
}

StationOutcome outcome_of(const std::string& text)
{
    // Reverses outcome_name() by trying the names in turn. Text that matches none of the three,
    // the name of an error outcome included, becomes error, so an unknown outcome is not taken for
    // a pass.
    for (const StationOutcome o : {StationOutcome::pass, StationOutcome::fail, StationOutcome::aborted})
        if (text == StationResult::outcome_name(o)) return o;
    return StationOutcome::error;
}

std::string error_text(const QSqlError& e)
{
    std::string t = e.text().trimmed().toStdString();
    return t.empty() ? "unknown database error" : t;
}

// The schema, one step per version. Types that both databases read alike: TEXT, INTEGER,
// DOUBLE PRECISION (a REAL in SQLite).
const std::vector<std::vector<const char*>>& migrations()
{
    // Entry i takes a database from version i to i + 1. A database that has passed a step does not
    // run it again, so a change to the schema belongs in a new entry at the end; editing an old
    // entry would reach new databases only.
    static const std::vector<std::vector<const char*>> steps = {
        // 1: runs and their measurements.
        {"CREATE TABLE runs (run_id TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT NULL, "
         "plan_name TEXT NOT NULL, plan_hash TEXT NOT NULL, profile_hash TEXT NOT NULL, touches TEXT NOT NULL, "
         "start_time TEXT NOT NULL, end_time TEXT NOT NULL, duration_s DOUBLE PRECISION NOT NULL, "
         "outcome TEXT NOT NULL, error TEXT NOT NULL, stored_at TEXT NOT NULL)",
         "CREATE TABLE measurements (run_id TEXT NOT NULL REFERENCES runs (run_id), serial TEXT NOT NULL, "
         "station TEXT NOT NULL, plan_name TEXT NOT NULL, plan_hash TEXT NOT NULL, profile_hash TEXT NOT NULL, "
         "start_time TEXT NOT NULL, channel INTEGER NOT NULL, name TEXT NOT NULL, value DOUBLE PRECISION, "
         "unit TEXT NOT NULL, low DOUBLE PRECISION, high DOUBLE PRECISION, outcome TEXT NOT NULL, "
         "note TEXT NOT NULL, PRIMARY KEY (run_id, channel, name))"},
        // 2: each station's last state, and the indexes the Line view reads by.
        {"CREATE TABLE station_states (station TEXT PRIMARY KEY, state TEXT NOT NULL, changed_at TEXT NOT NULL)",
         "CREATE INDEX runs_by_start ON runs (start_time, run_id)",
         "CREATE INDEX runs_by_station ON runs (station, start_time)",
         // One channel's measurement of one station in test order (the drift scan reads the newest
         // few hundred of each); all stations' of a series come from it merged and sorted.
         "CREATE INDEX measurements_by_series ON measurements (channel, name, station, start_time)",
         // Failures only: a small index, written for a failing measurement alone.
         "CREATE INDEX measurements_failed ON measurements (channel, name, start_time) WHERE outcome = 'FAIL'"},
    };
    return steps;
}

}  // namespace

// The password is left out because this text goes into error messages.
std::string LineStore::Target::text() const
{
    if (kind == Kind::sqlite) return "sqlite:" + path;
    return "postgresql://" + (user.empty() ? "" : user + "@") + host + ":" + std::to_string(port) + "/" + database;
}

bool LineStore::parse_target(const std::string& text, Target& target, std::string& error)
{
    target = Target{};
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (text.rfind("sqlite:", 0) == 0) {
        target.kind = Target::Kind::sqlite;
        target.path = text.substr(7);
        if (target.path.empty()) {
            error = "database: sqlite:PATH needs a file";
            return false;
        }
        return true;
    }
    const std::string head = "postgresql://";
    if (text.rfind(head, 0) != 0) {
        error = "database: expected sqlite:PATH or postgresql://USER@HOST[:PORT]/DB, got \"" + text + "\"";
        return false;
    }
    std::string rest = text.substr(head.size());
    const auto slash = rest.find('/');
    // The second test refuses an address that ends with the slash, where the database name would
    // be empty.
    if (slash == std::string::npos || slash + 1 >= rest.size()) {
        error = "database: no database name in \"" + text + "\"";
        return false;
    }
    target.kind = Target::Kind::postgresql;
    target.database = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    // The last '@' separates user and host, so a user name may itself contain one.
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        target.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // A colon here means that user:password was typed. It is refused before the target can be
        // used, and the message does not repeat the address.
        if (target.user.find(':') != std::string::npos) {
            error = "database: no password in the address; use --db-auth FILE or SENVIK_DB_PASSWORD";
            return false;
        }
    }
    if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        // At most five digits keep std::stoi within range. Anything that is not a plain number
        // becomes 0, which the range test then refuses along with values such as 70000.
        bool ok = !port.empty() && port.size() <= 5;
        for (const char c : port) ok = ok && c >= '0' && c <= '9';
        const int value = ok ? std::stoi(port) : 0;
        if (value < 1 || value > 65535) {
            error = "database: bad port \"" + port + "\"";
            return false;
        }
        target.port = value;
    }
    target.host = rest;
    if (target.host.empty()) {
        error = "database: no host in \"" + text + "\"";
        return false;
    }
    return true;
}

LineStore::LineStore()
{
    // Qt keeps connections in one table for the whole process, by name, so two stores must not
    // share a name. The counter is atomic because stores may be made on different threads.
    static std::atomic<int> counter{0};
    connection_ = "senvik-line-" + std::to_string(++counter);
}

LineStore::~LineStore()
{
    // The prepared statements belong to the connection and have to go before it is removed.
    insert_run_.reset();
    measurement_inserts_.clear();
    if (QSqlDatabase::contains(q(connection_))) {
        {
            // The handle lives in a block of its own, since removeDatabase() expects no
            // QSqlDatabase object for the connection to be left. The false argument keeps the
            // look-up from opening a closed connection.
            QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
            db.close();
        }
        QSqlDatabase::removeDatabase(q(connection_));
    }
}

// Checks the file when it must exist already, then the driver, connects, sets up the session,
// migrates and prepares the insert of a run. With create_missing false, a missing SQLite file is
// refused before Qt gets to see the path. If a step after connecting fails, open_ ends up false
// and the writing methods refuse to work.
bool LineStore::open(const Target& target, std::string& error, int version, bool create_missing)
{
    target_ = target;
    const bool sqlite = target.kind == Target::Kind::sqlite;
    if (sqlite && !create_missing) {
        // SQLite makes an empty file for a path that is not there: a viewer must not.
        std::error_code ec;
        // The overload with an error code reports a bad path through the status instead of
        // throwing.
        const auto status = std::filesystem::status(target.path, ec);
        if (!std::filesystem::exists(status)) {
            error = "there is no database " + target.path + " (no such file; senvik collect makes it)";
            return false;
        }
        if (std::filesystem::is_directory(status)) {
            error = target.path + " is a folder, not a database";
            return false;
        }
    }
    const QString driver = sqlite ? "QSQLITE" : "QPSQL";
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = "database: the Qt " + std::string(sqlite ? "SQLite" : "PostgreSQL") +
                " driver is not installed (Debian: " + (sqlite ? "libqt5sql5-sqlite" : "libqt5sql5-psql") + ")";
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, q(connection_));
        if (sqlite) {
            db.setDatabaseName(q(target.path));
            // A writer that finds the database locked waits up to 10 seconds for the other one to
            // finish before it gets an error.
            db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
        } else {
            db.setHostName(q(target.host));
            db.setPort(target.port);
            db.setDatabaseName(q(target.database));
            // A user or password that is not given is left unset, so that the PostgreSQL client
            // library applies its own defaults.
            if (!target.user.empty()) db.setUserName(q(target.user));
            if (!target.password.empty()) db.setPassword(q(target.password));
            db.setConnectOptions("connect_timeout=10");
        }
        if (!db.open()) {
            error = "database " + target.text() + ": cannot open: " + error_text(db.lastError());
            return false;
        }
        if (sqlite) {
            // Write-ahead log: readers (the Line view) never wait for the collector, and a commit
            // need not wait for the disk twice. With synchronous=NORMAL a commit is in the log
            // file before it returns, so a crash of the program loses nothing committed; only a
            // power loss can take back the last commits since the log was last synced (the
            // database stays whole, and the stations' results folders import them again).
            QSqlQuery pragma(db);
            pragma.exec("PRAGMA journal_mode=WAL");
            pragma.exec("PRAGMA synchronous=NORMAL");
            // SQLite checks foreign keys only on connections that ask for it; without this line,
            // measurements could be stored for a run that does not exist.
            pragma.exec("PRAGMA foreign_keys=ON");
            // The indexes' pages stay in memory between bursts instead of being read back.
            pragma.exec("PRAGMA cache_size=-65536");
            // The log is copied into the database every 8192 pages (32 MiB) instead of 1000: the
            // index pages that every burst changes are then copied once per checkpoint rather
            // than about once per burst.
            pragma.exec("PRAGMA wal_autocheckpoint=8192");
        } else {
            // "relation already exists, skipping" and the like are not worth the console.
            QSqlQuery quiet(db);
            quiet.exec("SET client_min_messages TO warning");
        }
    }
    open_ = true;
    if (!apply_migrations(version, error)) {
        open_ = false;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
    insert_run_ = std::make_unique<QSqlQuery>(db);
    // Statements kept from an earlier open() were prepared on the connection of that time and must
    // not be used on this one.
    measurement_inserts_.clear();
    // Prepared once and run again for each result. The conflict clause turns a repeated run id
    // into an insert of zero rows, which store_one() reads as a duplicate.
    const bool prepared =
        insert_run_->prepare("INSERT INTO runs (run_id, serial, station, plan_name, plan_hash, profile_hash, touches, "
                             "start_time, end_time, duration_s, outcome, error, stored_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (run_id) DO NOTHING");
    if (!prepared) {
        error = "database " + target.text() + ": " + error_text(insert_run_->lastError());
        open_ = false;
        return false;
    }
    return true;
}

// Returns the insert statement for this many rows, prepared at the first request and kept under
// its row count. The store keeps ownership of the statement, so the caller must not delete it.
QSqlQuery* LineStore::measurement_insert(std::size_t rows, std::string& error)
{
    auto& slot = measurement_inserts_[rows];
    if (slot) return slot.get();
    std::string text = "INSERT INTO measurements (run_id, serial, station, plan_name, plan_hash, profile_hash, "
                       "start_time, channel, name, value, unit, low, high, outcome, note) VALUES ";
    // One group of 15 placeholders per row, in the order of the column list above. store_one()
    // binds seven fields of the run and eight of the measurement to match; a new column has to be
    // added in all three places.
    for (std::size_t i = 0; i < rows; ++i) text += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    text += " ON CONFLICT (run_id, channel, name) DO NOTHING";
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(q(connection_), false));
    if (!query->prepare(q(text))) {
        error = "database " + target_.text() + ": " + error_text(query->lastError());
        return nullptr;
    }
    // The slot is filled after a successful prepare, so a failed one leaves it empty and the next
    // call tries again.
    slot = std::move(query);
    return slot.get();
}

// Gives 0 when the store is closed, the version table is missing or empty, or the read fails; 0 is
// also where a new database starts.
int LineStore::schema_version() const
{
    if (!open_) return 0;
    QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
    // Looking for the table first avoids a failing SELECT on a database that has no schema yet.
    if (!db.tables().contains("senvik_schema")) return 0;
    QSqlQuery query(db);
    if (!query.exec("SELECT version FROM senvik_schema") || !query.next()) return 0;
    return query.value(0).toInt();
}

// Runs one step per transaction until the version reaches up_to. A new database with up_to 2 takes
// three passes: from 0 to 1, from 1 to 2, and one that finds nothing left to do. The statements of
// a step and its new version number are committed together, so an interrupted step leaves the
// version before it. up_to must not exceed the number of steps, as the version is used as an index
// into them.
bool LineStore::apply_migrations(int up_to, std::string& error)
{
    QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
    const bool postgres = target_.kind == Target::Kind::postgresql;
    // Builds the message before rolling back, while the query still holds its own error.
    const auto fail = [&](const QSqlQuery& query, const std::string& what) {
        error = "database " + target_.text() + ": " + what + ": " + error_text(query.lastError());
        db.rollback();
        return false;
    };
    for (;;) {
        if (!db.transaction()) {
            error = "database " + target_.text() + ": cannot begin: " + error_text(db.lastError());
            return false;
        }
        QSqlQuery query(db);
        // Programs that start at the same moment wait here for each other. The version is read
        // after the lock is held, so the second one sees the step already done. PostgreSQL
        // releases this lock at the end of the transaction, whether committed or rolled back.
        if (postgres && !query.exec("SELECT pg_advisory_xact_lock(736584)")) return fail(query, "cannot lock");
        if (!query.exec("CREATE TABLE IF NOT EXISTS senvik_schema (version INTEGER NOT NULL)"))
            return fail(query, "cannot create the version table");
        if (!query.exec("SELECT version FROM senvik_schema")) return fail(query, "cannot read the version");
        int version = 0;
        // A version table that was just created has no row. That counts as version 0, and the
        // first step then has to INSERT its number where later ones UPDATE it.
        const bool has_row = query.next();
        if (has_row) version = query.value(0).toInt();
        // Ends the SELECT before the schema changes and the commit, so that no half-read result
        // stays open on the connection.
        query.finish();
        const int known = static_cast<int>(migrations().size());
        // A newer program may have changed tables in ways this one does not know, so the database
        // is refused before anything is written to it.
        if (version > known) {
            db.rollback();
            error = "database " + target_.text() + ": schema version " + std::to_string(version) +
                    " is newer than this program's (" + std::to_string(known) + "); update Senvik";
            return false;
        }
        // The commit also keeps a version table created in this pass. If it fails, the comma
        // expression sets the error and yields false.
        if (version >= up_to) return db.commit() || (error = error_text(db.lastError()), false);
        for (const char* statement : migrations()[static_cast<std::size_t>(version)])
            if (!query.exec(statement))
                return fail(query, "migration to version " + std::to_string(version + 1) + " failed");
        query.prepare(has_row ? "UPDATE senvik_schema SET version = ?" : "INSERT INTO senvik_schema (version) VALUES (?)");
        query.addBindValue(version + 1);
        if (!query.exec()) return fail(query, "cannot write the version");
        if (!db.commit()) {
            error = "database " + target_.text() + ": " + error_text(db.lastError());
            return false;
        }
    }
}

bool LineStore::begin(std::string& error)
{
    QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
    if (db.transaction()) return true;
    error = "database " + target_.text() + ": cannot begin: " + error_text(db.lastError());
    return false;
}

// After a failed commit the transaction is rolled back, so that the connection can begin another
// one. The error is read first, since the rollback may replace it.
bool LineStore::commit(std::string& error)
{
    QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
    if (db.commit()) return true;
    error = "database " + target_.text() + ": cannot commit: " + error_text(db.lastError());
    db.rollback();
    return false;
}

void LineStore::rollback() { QSqlDatabase::database(q(connection_), false).rollback(); }

// Inserts one run and its measurements inside a transaction that the caller has begun. On failed,
// some rows may already be in that transaction, so the caller has to roll back. The store must be
// open, because the prepared insert is used without a check.
LineStore::Stored LineStore::store_one(const StationResult& r, std::string& error)
{
    // The time of storing, not of the test; a result imported late has a stored_at well after its
    // end time.
    const QString stored_at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QSqlQuery& run = *insert_run_;
    // The values are bound by position, so this order has to follow the column list of the insert
    // prepared in open().
    for (const QVariant& v : {QVariant(q(r.run_id)), QVariant(q(r.serial)), QVariant(q(r.station)),
                              QVariant(q(r.plan_name)), QVariant(q(r.plan_hash)), QVariant(q(r.profile_hash)),
                              QVariant(q(r.touches)), QVariant(q(r.start)), QVariant(q(r.end)), QVariant(r.duration_s),
                              QVariant(StationResult::outcome_name(r.outcome)), QVariant(q(r.error)),
                              QVariant(stored_at)})
        run.addBindValue(v);
    if (!run.exec()) {
        error = "database " + target_.text() + ": cannot store run " + r.run_id + ": " + error_text(run.lastError());
        return Stored::failed;
    }
    // Zero rows mean that the run id is there already. Its measurements were committed together
    // with it, so there is nothing left to add, and the stored run stays as it was.
    if (run.numRowsAffected() == 0) return Stored::duplicate;
    // Many rows to one statement: a prepared statement per row count, kept (a plan has one).
    const QVariant run_fields[] = {QVariant(q(r.run_id)),    QVariant(q(r.serial)),       QVariant(q(r.station)),
                                   QVariant(q(r.plan_name)), QVariant(q(r.plan_hash)),    QVariant(q(r.profile_hash)),
                                   QVariant(q(r.start))};
    const std::size_t per_insert = rows_per_insert();
    for (std::size_t from = 0; from < r.measurements.size(); from += per_insert) {
        // The last statement takes what is left. If rows_per_insert() were 100, then 250
        // measurements would go in as 100, 100 and 50, using two prepared statements.
        const std::size_t rows = std::min(per_insert, r.measurements.size() - from);
        QSqlQuery* m = measurement_insert(rows, error);
        if (!m) return Stored::failed;
        for (std::size_t i = from; i < from + rows; ++i) {
            const StationMeasurement& x = r.measurements[i];
            // The run's fields are repeated in every measurement row, so that the filters of
            // values() and failures() work on the measurements table without a join.
            for (const QVariant& v : run_fields) m->addBindValue(v);
            for (const QVariant& v : {QVariant(x.channel), QVariant(q(x.name)), optional_value(x.value),
                                      QVariant(q(x.unit)), optional_value(x.low), optional_value(x.high),
                                      QVariant(x.outcome_name()), QVariant(q(x.note))})
                m->addBindValue(v);
        }
        if (!m->exec()) {
            error = "database " + target_.text() + ": cannot store the measurements of run " + r.run_id + ": " +
                    error_text(m->lastError());
            return Stored::failed;
        }
    }
    return Stored::added;
}

// Added means that the run is committed: if the commit fails after a successful insert, the answer
// is failed. A duplicate also goes through the commit, which then closes a transaction without
// changes.
LineStore::Stored LineStore::store(const StationResult& result, std::string& error)
{
    if (!open_) {
        error = "database not open";
        return Stored::failed;
    }
    if (!begin(error)) return Stored::failed;
    const Stored stored = store_one(result, error);
    if (stored == Stored::failed) {
        rollback();
        return stored;
    }
    return commit(error) ? stored : Stored::failed;
}

// Stores all the results in one transaction, or none of them. This spares a commit per result, and
// on failure both counts are 0, as nothing was kept. A run id that occurs twice in the batch
// counts once as added and once as a duplicate, since the second insert meets the row of the
// first.
bool LineStore::store_all(const std::vector<StationResult>& results, int& added, int& duplicates, std::string& error)
{
    added = duplicates = 0;
    if (!open_) {
        error = "database not open";
        return false;
    }
    if (!begin(error)) return false;
    for (const StationResult& r : results) {
        switch (store_one(r, error)) {
        case Stored::added: ++added; break;
        case Stored::duplicate: ++duplicates; break;
        case Stored::failed:
            rollback();
            added = duplicates = 0;
            return false;
        }
    }
    if (commit(error)) return true;
    added = duplicates = 0;
    return false;
}

bool LineStore::store_state(const std::string& station, const std::string& state, const std::string& at,
                            std::string& error)
{
    if (!open_) {
        error = "database not open";
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    // One row per station: a new state replaces the old one, and excluded refers to the row that
    // could not be inserted. The row written last wins, without a comparison of the times. As a
    // single statement it needs no transaction of its own.
    query.prepare("INSERT INTO station_states (station, state, changed_at) VALUES (?, ?, ?) "
                  "ON CONFLICT (station) DO UPDATE SET state = excluded.state, changed_at = excluded.changed_at");
    query.addBindValue(q(station));
    query.addBindValue(q(state));
    query.addBindValue(q(at));
    if (query.exec()) return true;
    error = "database " + target_.text() + ": cannot store the state of " + station + ": " + error_text(query.lastError());
    return false;
}

namespace {

// Runs a prepared read with its values bound; false (and the error kept) when it fails.
bool run_query(QSqlQuery& query, const QString& text, const std::vector<std::string>& binds, std::string& last_error)
{
    // Rows are read once from first to last, so Qt need not cache them for going back. This has to
    // be set before the query is executed.
    query.setForwardOnly(true);
    if (!query.prepare(text)) {
        last_error = error_text(query.lastError());
        return false;
    }
    // All values are bound as text, so a statement that needs a number has to cast its
    // placeholder, as values() does. On success last_error stays untouched and may still hold an
    // earlier failure.
    for (const std::string& b : binds) query.addBindValue(q(b));
    if (!query.exec()) {
        last_error = error_text(query.lastError());
        return false;
    }
    return true;
}

// run_of() reads these columns by position, so the two have to change together.
const char* const run_columns = "run_id, serial, station, plan_name, plan_hash, profile_hash, start_time, outcome, error";

// The query must stand on a row, after a next() that returned true.
LineStore::Run run_of(const QSqlQuery& query)
{
    LineStore::Run r;
    r.run_id = s(query.value(0));
    r.serial = s(query.value(1));
    r.station = s(query.value(2));
    r.plan_name = s(query.value(3));
    r.plan_hash = s(query.value(4));
    r.profile_hash = s(query.value(5));
    r.start = s(query.value(6));
    r.outcome = outcome_of(s(query.value(7)));
    r.error = s(query.value(8));
    return r;
}

}  // namespace

// Builds the condition for the filter fields that are set and appends their values to binds in the
// same order. Plan A and station S1 with the prefix " WHERE " give " WHERE plan_name = ? AND
// station = ?", while an empty filter gives an empty string. The placeholders are positional, so
// values for earlier ones must be in binds before the call and values for later ones are added
// after it.
std::string LineStore::where(const Filter& f, const char* prefix, std::vector<std::string>& binds) const
{
    std::string clause = prefix;
    const auto add = [&](const std::string& value, const char* condition) {
        if (value.empty()) return;
        clause += clause == prefix ? "" : " AND ";
        clause += condition;
        binds.push_back(value);
    };
    add(f.plan, "plan_name = ?");
    add(f.station, "station = ?");
    // The start belongs to the period and the end does not, so a board on the border of two
    // adjoining periods is counted once. The times are compared as text, which sorts like time as
    // long as they share one ISO 8601 UTC format.
    add(f.from, "start_time >= ?");
    add(f.to, "start_time < ?");
    return clause == prefix ? std::string() : clause;
}

long long LineStore::run_count() const
{
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    // A failed read gives -1, which keeps it apart from an empty table with 0.
    if (!run_query(query, "SELECT COUNT(*) FROM runs", {}, last_error_) || !query.next()) return -1;
    return query.value(0).toLongLong();
}

long long LineStore::measurement_count() const
{
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query, "SELECT COUNT(*) FROM measurements", {}, last_error_) || !query.next()) return -1;
    return query.value(0).toLongLong();
}

// Returns the runs in test order, which yield() relies on to find a serial's first run; the run id
// settles equal start times. A brief read fetches the four fields that the yield figures need and
// leaves the others empty, the run id among them. An empty result can also mean a failed read.
std::vector<LineStore::Run> LineStore::runs(const Filter& filter, bool brief) const
{
    std::vector<Run> out;
    std::vector<std::string> binds;
    const std::string text = std::string("SELECT ") + (brief ? "serial, station, plan_name, outcome" : run_columns) +
                             " FROM runs" + where(filter, " WHERE ", binds) + " ORDER BY start_time, run_id";
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query, q(text), binds, last_error_)) return out;
    while (query.next()) {
        if (!brief) {
            out.push_back(run_of(query));
            continue;
        }
        // These positions follow the short column list above, not run_columns.
        Run r;
        r.serial = s(query.value(0));
        r.station = s(query.value(1));
        r.plan_name = s(query.value(2));
        r.outcome = outcome_of(s(query.value(3)));
        out.push_back(std::move(r));
    }
    return out;
}

// An unknown run id and a failed read both give nothing; only the failure sets last_error_.
std::optional<LineStore::Run> LineStore::run(const std::string& run_id) const
{
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query, q(std::string("SELECT ") + run_columns + " FROM runs WHERE run_id = ?"), {run_id},
                   last_error_) ||
        !query.next())
        return std::nullopt;
    return run_of(query);
}

std::vector<StationMeasurement> LineStore::measurements(const std::string& run_id) const
{
    std::vector<StationMeasurement> out;
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query,
                   "SELECT channel, name, value, unit, low, high, outcome, note FROM measurements WHERE run_id = ? "
                   "ORDER BY channel, name",
                   {run_id}, last_error_))
        return out;
    while (query.next()) {
        StationMeasurement m;
        m.channel = query.value(0).toInt();
        m.name = s(query.value(1));
        m.value = optional_of(query.value(2));
        m.unit = s(query.value(3));
        m.low = optional_of(query.value(4));
        m.high = optional_of(query.value(5));
        // A failed measurement has neither flag set, so pass == false alone does not tell a
        // failure from a skipped one.
        m.pass = s(query.value(6)) == "PASS";
        m.skipped = s(query.value(6)) == "SKIPPED";
        m.note = s(query.value(7));
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<LineStore::FailureCount> LineStore::failures(const Filter& filter) const
{
    std::vector<FailureCount> out;
    std::vector<std::string> binds;
    // The prefix is " AND " because the statement already has a condition. The groups come back in
    // no promised order; pareto() sorts them.
    const std::string rest = where(filter, " AND ", binds);
    // The outcome as written in the statement, so that the partial index of failures applies.
    const std::string text = "SELECT channel, name, COUNT(*) FROM measurements WHERE outcome = 'FAIL'" + rest +
                             " GROUP BY channel, name";
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query, q(text), binds, last_error_)) return out;
    while (query.next()) out.push_back({query.value(0).toInt(), s(query.value(1)), query.value(2).toLongLong()});
    return out;
}

// Reads one series in test order, oldest first; last = 0 takes all of it. Rows without a value are
// left out, as they would otherwise come back as 0 and distort the figures. The binds follow the
// placeholders: channel, name, the filter's values, then the row limit.
std::vector<LineStore::Value> LineStore::values(const Filter& filter, int channel, const std::string& name,
                                               std::size_t last) const
{
    std::vector<Value> out;
    std::vector<std::string> binds{std::to_string(channel), name};
    std::string text = "SELECT run_id, serial, station, start_time, value, low, high, outcome FROM measurements "
                       "WHERE channel = CAST(? AS INTEGER) AND name = ? AND value IS NOT NULL" +
                       where(filter, " AND ", binds);
    // With last = 300 and 1000 matching rows, the inner query picks the newest 300 and the outer
    // ORDER BY turns them round to start with the oldest.
    if (last > 0) {
        // The newest, read from the end of the index, then put back in test order.
        binds.push_back(std::to_string(last));
        // (by start time alone, which the index gives in order; equal times are rare and kept)
        text = "SELECT * FROM (" + text + " ORDER BY start_time DESC LIMIT CAST(? AS INTEGER)) newest";
    }
    text += " ORDER BY start_time, run_id";
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query, q(text), binds, last_error_)) return out;
    while (query.next()) {
        Value v;
        v.run_id = s(query.value(0));
        v.serial = s(query.value(1));
        v.station = s(query.value(2));
        v.start = s(query.value(3));
        v.value = query.value(4).toDouble();
        // The limits are read with each value, since each run stores those it was tested against.
        v.low = optional_of(query.value(5));
        v.high = optional_of(query.value(6));
        v.pass = s(query.value(7)) == "PASS";
        out.push_back(std::move(v));
    }
    return out;
}

// A station is listed if it has sent a state or has a run. The left join keeps one that has runs
// but no state, with empty state fields, and one that has a state but no runs keeps an empty last
// run.
std::vector<LineStore::StationState> LineStore::stations() const
{
    std::vector<StationState> out;
    QSqlDatabase db = QSqlDatabase::database(q(connection_), false);
    QSqlQuery query(db);
    // Names from both tables; the last run of each by its own indexed look-up.
    if (!run_query(query,
                   "SELECT n.station, s.state, s.changed_at FROM (SELECT station FROM station_states UNION "
                   "SELECT DISTINCT station FROM runs) n LEFT JOIN station_states s ON s.station = n.station "
                   "ORDER BY n.station",
                   {}, last_error_))
        return out;
    while (query.next()) out.push_back({s(query.value(0)), s(query.value(1)), s(query.value(2)), std::nullopt});
    // A second query per station, made after the list has been read in full. If it fails, that
    // station is still listed, without its last run.
    for (StationState& st : out) {
        QSqlQuery last(db);
        if (run_query(last,
                      q(std::string("SELECT ") + run_columns +
                        " FROM runs WHERE station = ? ORDER BY start_time DESC LIMIT 1"),
                      {st.station}, last_error_) &&
            last.next())
            st.last = run_of(last);
    }
    return out;
}

std::vector<std::string> LineStore::plan_names() const
{
    std::vector<std::string> out;
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query, "SELECT DISTINCT plan_name FROM runs ORDER BY plan_name", {}, last_error_)) return out;
    while (query.next()) out.push_back(s(query.value(0)));
    return out;
}

// The newest run of the whole line decides, whatever its station or plan, so a measurement that
// this run lacks is not offered or scanned. Without runs the list is empty.
std::vector<std::pair<int, std::string>> LineStore::series() const
{
    std::vector<std::pair<int, std::string>> out;
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    // The newest run names what is measured; older plans rarely measure other things.
    if (!run_query(query,
                   "SELECT channel, name FROM measurements WHERE run_id = (SELECT run_id FROM runs ORDER BY "
                   "start_time DESC, run_id DESC LIMIT 1) ORDER BY channel, name",
                   {}, last_error_))
        return out;
    while (query.next()) out.emplace_back(query.value(0).toInt(), s(query.value(1)));
    return out;
}

// Joins the number of runs, the latest time of a state change and the number of stations with a
// state, so a new run or a later state gives a different text. A duplicate result adds no run and
// leaves it as it was. The text is meant to be compared, not taken apart, and it is empty when the
// read fails.
std::string LineStore::change_mark() const
{
    QSqlQuery query(QSqlDatabase::database(q(connection_), false));
    if (!run_query(query,
                   "SELECT (SELECT COUNT(*) FROM runs), (SELECT MAX(changed_at) FROM station_states), "
                   "(SELECT COUNT(*) FROM station_states)",
                   {}, last_error_) ||
        !query.next())
        return {};
    return s(query.value(0)) + "|" + s(query.value(1)) + "|" + s(query.value(2));
}
