// The line's database on SQLite and on a PostgreSQL server of the test's own: a result is stored
// once however often it comes, with its measurements in the same transaction; the schema migrates
// from an older version and refuses a newer one; readers get runs, failures and one channel's
// values in test order, filtered by plan, station and time.
#include <gtest/gtest.h>

#include <algorithm>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "common/tempDir.h"
#include "senvik/core/line/lineStore.h"
#include "support/coreApp.h"
#include "support/lineResults.h"
#include "support/postgresServer.h"

using namespace testsupport;

namespace {

constexpr long long store_t0 = 1797408000000LL;  // 2026-12-16T08:00:00Z

class LineStoreTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string skip;
        target_ = line_database(GetParam(), dir_.path(), skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
    void open(LineStore& store)
    {
        std::string error;
        ASSERT_TRUE(store.open(target_, error)) << error;
    }

    TempWorkDir dir_;
    LineStore::Target target_;
};

}  // namespace

TEST_P(LineStoreTest, AResultIsStoredOnceWithOneRowPerMeasurement)
{
    LineStore store;
    open(store);
    EXPECT_EQ(store.schema_version(), LineStore::schema_version_current);
    std::mt19937 rng(7);
    const StationResult a = synthetic_result("st1", "SN1", store_t0, rng);
    const StationResult b = synthetic_result("st2", "SN2", store_t0 + 1000, rng);
    std::string error;
    EXPECT_EQ(store.store(a, error), LineStore::Stored::added) << error;
    EXPECT_EQ(store.store(a, error), LineStore::Stored::duplicate) << error;
    int added = 0, duplicates = 0;
    ASSERT_TRUE(store.store_all({a, b, b}, added, duplicates, error)) << error;
    EXPECT_EQ(added, 1);
    EXPECT_EQ(duplicates, 2);
    EXPECT_EQ(store.run_count(), 2);
    EXPECT_EQ(store.measurement_count(), 2 * 56);

    // A second store on the same database (a second collector) adds nothing either.
    LineStore other;
    open(other);
    EXPECT_EQ(other.store(b, error), LineStore::Stored::duplicate);

    const auto back = store.measurements(a.run_id);
    ASSERT_EQ(back.size(), 56u);
    const auto& first = back.front();  // channel 1, "baseline" sorts first
    EXPECT_EQ(first.channel, 1);
    EXPECT_EQ(first.name, "baseline");
    EXPECT_EQ(first.value, a.measurements[0].value);
    EXPECT_EQ(first.low, 1000.0);
    EXPECT_EQ(first.high, 2000.0);
    const auto noise = std::find_if(back.begin(), back.end(), [](const auto& m) { return m.name == "noise_pp"; });
    ASSERT_NE(noise, back.end());
    EXPECT_FALSE(noise->low);
    const auto run = store.run(a.run_id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->serial, "SN1");
    EXPECT_EQ(run->start, a.start);

    // A limit the run could not check is kept as skipped: neither a pass nor a failure.
    StationResult c = synthetic_result("st3", "SN3", store_t0 + 2000, rng);
    for (auto& m : c.measurements)
        if (m.name == "snr") {
            m.value.reset();
            m.pass = false;
            m.skipped = true;
        }
    c.decide();
    ASSERT_EQ(store.store(c, error), LineStore::Stored::added) << error;
    const auto skipped = store.measurements(c.run_id);
    EXPECT_EQ(std::count_if(skipped.begin(), skipped.end(), [](const auto& m) { return m.skipped && !m.pass; }), 14);
    LineStore::Filter st3;
    st3.station = "st3";
    const auto failures = store.failures(st3);
    EXPECT_TRUE(std::none_of(failures.begin(), failures.end(), [](const auto& f) { return f.name == "snr"; }));
}

TEST_P(LineStoreTest, TextIsStoredAsGivenNeverRunAsAStatement)
{
    LineStore store;
    open(store);
    std::mt19937 rng(7);
    StationResult r = synthetic_result("st1", "SN1", store_t0, rng);
    r.plan_name = "touch'); DROP TABLE runs; --";
    r.error = "\"; DELETE FROM measurements; --";
    std::string error;
    ASSERT_EQ(store.store(r, error), LineStore::Stored::added) << error;
    EXPECT_EQ(store.runs({})[0].plan_name, r.plan_name);
    EXPECT_EQ(store.runs({})[0].error, r.error);
    EXPECT_EQ(store.measurement_count(), 56);
    // A filter value is bound too.
    EXPECT_TRUE(store.runs({"x' OR '1'='1", "", "", ""}).empty());
}

TEST_P(LineStoreTest, AnOldSchemaIsMigratedAndANewerOneRefused)
{
    std::mt19937 rng(3);
    const StationResult r = synthetic_result("st1", "SN1", store_t0, rng);
    std::string error;
    {
        LineStore v1;  // as a program that knew only the first version left it
        ASSERT_TRUE(v1.open(target_, error, 1)) << error;
        EXPECT_EQ(v1.schema_version(), 1);
        ASSERT_EQ(v1.store(r, error), LineStore::Stored::added) << error;
    }
    {
        LineStore now;
        open(now);
        EXPECT_EQ(now.schema_version(), LineStore::schema_version_current);
        EXPECT_EQ(now.run_count(), 1);
        ASSERT_TRUE(now.store_state("st1", "idle", "2026-12-16T08:00:05.000Z", error)) << error;
        ASSERT_EQ(now.stations().size(), 1u);
        EXPECT_EQ(now.stations()[0].state, "idle");
        ASSERT_TRUE(now.stations()[0].last);
        EXPECT_EQ(now.stations()[0].last->run_id, r.run_id);
    }
    {
        // A newer program moved the schema on: this one refuses it and changes nothing.
        LineStore raw;
        open(raw);
        QSqlQuery query(QSqlDatabase::database(QString::fromStdString(raw.connection_name())));
        ASSERT_TRUE(query.exec("UPDATE senvik_schema SET version = 99"));
    }
    LineStore refused;
    EXPECT_FALSE(refused.open(target_, error));
    EXPECT_NE(error.find("schema version 99 is newer"), std::string::npos) << error;
}

TEST_P(LineStoreTest, ReadersGetRunsFailuresAndValuesInTestOrderFiltered)
{
    LineStore store;
    open(store);
    std::mt19937 rng(11);
    std::vector<StationResult> all;
    // Stored out of order: readers sort by start time.
    for (int i : {3, 0, 2, 1, 4, 5}) {
        StationResult r = synthetic_result(i % 2 ? "st2" : "st1", "SN" + std::to_string(i), store_t0 + i * 60000, rng, 0, 3,
                                           i < 4 ? "plan-a" : "plan-b");
        if (i == 2) {
            // channel 3 noise fails on this board
            for (auto& m : r.measurements)
                if (m.channel == 3 && m.name == "noise_pp") m.value = 45, m.pass = false;
            r.decide();
        }
        all.push_back(r);
    }
    int added = 0, dup = 0;
    std::string error;
    ASSERT_TRUE(store.store_all(all, added, dup, error)) << error;

    const auto runs = store.runs({});
    ASSERT_EQ(runs.size(), 6u);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].serial, "SN" + std::to_string(i));
    EXPECT_EQ(runs[2].outcome, StationOutcome::fail);

    EXPECT_EQ(store.runs({"plan-b", "", "", ""}).size(), 2u);
    EXPECT_EQ(store.runs({"", "st2", "", ""}).size(), 3u);
    // from inclusive, to exclusive
    EXPECT_EQ(store.runs({"", "", StationResult::iso_time(store_t0 + 60000), StationResult::iso_time(store_t0 + 180000)}).size(), 2u);

    const auto failures = store.failures({});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].channel, 3);
    EXPECT_EQ(failures[0].name, "noise_pp");
    EXPECT_EQ(failures[0].count, 1);
    EXPECT_TRUE(store.failures({"plan-b", "", "", ""}).empty());

    const auto values = store.values({}, 3, "noise_pp");
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[2].serial, "SN2");
    EXPECT_EQ(values[2].value, 45);
    EXPECT_FALSE(values[2].pass);
    EXPECT_EQ(values[2].high, 30);
    EXPECT_EQ(store.values({"", "st1", "", ""}, 3, "noise_pp").size(), 3u);

    const auto series = store.series();
    EXPECT_EQ(series.size(), 56u);
    EXPECT_EQ(store.plan_names(), (std::vector<std::string>{"plan-a", "plan-b"}));
    const std::string mark = store.change_mark();
    ASSERT_TRUE(store.store_state("st9", "testing", "2026-12-16T09:00:00.000Z", error)) << error;
    EXPECT_NE(store.change_mark(), mark);
    const auto stations = store.stations();
    ASSERT_EQ(stations.size(), 3u);
    EXPECT_EQ(stations[0].station, "st1");
    EXPECT_EQ(stations[0].state, "");
    ASSERT_TRUE(stations[0].last);
    EXPECT_EQ(stations[0].last->serial, "SN4");
    EXPECT_EQ(stations[2].station, "st9");
    EXPECT_EQ(stations[2].state, "testing");
    EXPECT_FALSE(stations[2].last);
}

TEST(LineStoreTargetTest, DatabaseAddresses)
{
    const struct {
        const char* text;
        bool ok;
        LineStore::Target::Kind kind;
        const char* user;
        const char* host;
        int port;
        const char* db;
    } cases[] = {
        {"sqlite:line.db", true, LineStore::Target::Kind::sqlite, "", "", 5432, ""},
        {"postgresql://senvik@db.local/line", true, LineStore::Target::Kind::postgresql, "senvik", "db.local", 5432,
         "line"},
        {"postgresql://senvik@127.0.0.1:5433/line", true, LineStore::Target::Kind::postgresql, "senvik", "127.0.0.1",
         5433, "line"},
        {"postgresql://db.local/line", true, LineStore::Target::Kind::postgresql, "", "db.local", 5432, "line"},
        {"sqlite:", false, {}, "", "", 0, ""},
        {"mysql://x/y", false, {}, "", "", 0, ""},
        {"postgresql://senvik:secret@db.local/line", false, {}, "", "", 0, ""},
        {"postgresql://senvik@db.local", false, {}, "", "", 0, ""},
        {"postgresql://senvik@db.local:99999/line", false, {}, "", "", 0, ""},
        {"postgresql://senvik@/line", false, {}, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        LineStore::Target t;
        std::string error;
        EXPECT_EQ(LineStore::parse_target(c.text, t, error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind("database: ", 0), 0u) << c.text;
            continue;
        }
        EXPECT_EQ(t.kind, c.kind) << c.text;
        EXPECT_EQ(t.user, c.user) << c.text;
        if (c.kind == LineStore::Target::Kind::postgresql) {
            EXPECT_EQ(t.host, c.host) << c.text;
            EXPECT_EQ(t.port, c.port) << c.text;
            EXPECT_EQ(t.database, c.db) << c.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, LineStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return std::string(p.param); });
