// The collector between a mosquitto broker and a database of the test's own (SQLite, and a
// PostgreSQL server the test starts): eight stations of 50 boards each, with a collector restart
// and a broker restart during the run, lose and duplicate nothing; a result delivered twice is
// stored once; hostile messages are refused with a log line and stored nowhere; a results folder
// is imported once per run id. The stations here publish synthetic results (the station's own
// JSON, as the station writes it) instead of running 400 boards against virtual chips.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <nlohmann/json.hpp>
#include <QSqlQuery>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "common/tempDir.h"
#include "senvik/app/lineCollector.h"
#include "senvik/core/line/lineMessage.h"
#include "support/coreApp.h"
#include "support/lineResults.h"
#include "support/logCapture.h"
#include "support/mqttBroker.h"
#include "support/postgresServer.h"

using namespace testsupport;

namespace {

constexpr long long collector_t0 = 1797408000000LL;

// A station as the broker sees it: results at QoS 1, kept until the broker acknowledged them and
// sent again when it did not (as the station's results folder does after an outage).
class FakeStation {
public:
    // The will makes the broker publish "offline" if this client drops without a proper
    // disconnect. A successful `start` does not yet mean a connection, so tests wait for
    // `connected()` separately.
    FakeStation(const std::string& name, int port) : name_(name)
    {
        MqttPublisher::Options o;
        o.port = port;
        o.client_id = "senvik-test-" + name;
        o.will_topic = "senvik/" + name + "/state";
        o.will_payload = "offline";
        publisher_ = std::make_unique<MqttPublisher>(o);
        std::string error;
        started_ = publisher_->start(error);
    }
    bool started() const { return started_; }
    bool connected() const { return publisher_->connected(); }
    // Each payload is kept with the id of its latest publish until `settle()` sees that id
    // acknowledged.
    void publish_result(const std::string& payload)
    {
        inflight_.push_back({publisher_->publish("senvik/" + name_ + "/result", payload, 1, false), payload});
    }
    // States are not put in `inflight_`, so `settle()` does not wait for them and `resend()` does
    // not repeat them.
    void publish_state(const std::string& state) { publisher_->publish("senvik/" + name_ + "/state", state, 1, true); }
    // Drops what the broker acknowledged; true when nothing is left in flight.
    bool settle()
    {
        // A negative id never counts as acknowledged; such a payload stays in the list until
        // `resend()` gives it a new id.
        std::erase_if(inflight_, [&](const auto& m) { return m.first >= 0 && publisher_->take_acknowledged(m.first); });
        return inflight_.empty();
    }
    // The new id replaces the old one, so a late acknowledgement of the first attempt no longer
    // counts. A result may thus reach the collector more than once, which is why the restart test
    // sets only a lower bound on duplicates.
    void resend()
    {
        for (auto& m : inflight_) m.first = publisher_->publish("senvik/" + name_ + "/result", m.second, 1, false);
    }

private:
    std::string name_;
    std::unique_ptr<MqttPublisher> publisher_;
    bool started_ = false;
    std::vector<std::pair<int, std::string>> inflight_;
};

// A collector on a thread of its own, stopped (as by SIGTERM) when it goes out of scope.
class RunningCollector {
public:
    RunningCollector(int port, const LineStore::Target& db)
    {
        LineCollector::Options o;
        o.broker.port = port;
        o.broker.client_id = "senvik-test-collector";
        o.database = db;
        // This callback can run on the collector's thread while a test reads `lines()`, so both
        // sides take the mutex.
        collector_ = std::make_unique<LineCollector>(o, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        // Started last, when `collector_` is already set. `status_` is plain data written by this
        // thread, so read it only after `stop()` has joined.
        thread_ = std::thread([this] { status_ = collector_->run(stop_); });
    }
    ~RunningCollector() { stop(); }
    // May be called more than once: a test stops the collector to read its counts, and the
    // destructor then finds nothing left to join.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    LineCollector& collector() { return *collector_; }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int status() const { return status_; }

private:
    std::unique_ptr<LineCollector> collector_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int status_ = -1;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class LineCollectorTest : public ::testing::TestWithParam<const char*> {
protected:
    // `line_database` fills `skip` with a reason when the requested database cannot be used, and
    // the test is then skipped rather than failed.
    void SetUp() override
    {
        std::string skip;
        target_ = line_database(GetParam(), dir_.path(), skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
    // Opens the target through a store of its own, so the checks read what is in the database and
    // not what the collector believes it stored.
    std::unique_ptr<LineStore> reader()
    {
        auto store = std::make_unique<LineStore>();
        std::string error;
        EXPECT_TRUE(store->open(target_, error)) << error;
        return store;
    }

    TempWorkDir dir_;
    LineStore::Target target_;
};

bool settle_all(std::vector<std::unique_ptr<FakeStation>>& stations, double timeout_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    auto next_resend = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        bool all = true;
        // `settle()` stands first so that it runs for every station; the other way round, the
        // first unsettled station would keep the rest from being looked at.
        for (auto& s : stations) all = s->settle() && all;
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Results still unacknowledged after 3 seconds are sent again, and then every 3 seconds,
        // which carries them over a broker outage.
        if (std::chrono::steady_clock::now() > next_resend) {
            for (auto& s : stations) s->resend();
            next_resend = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST_P(LineCollectorTest, EightStationsThroughACollectorAndABrokerRestartLoseAndDuplicateNothing)
{
    MqttBroker broker(true);
    ASSERT_TRUE(broker.start());
    constexpr int station_count = 8, boards = 50;
    std::vector<std::unique_ptr<FakeStation>> stations;
    for (int s = 0; s < station_count; ++s) {
        stations.push_back(std::make_unique<FakeStation>("line1-st" + std::to_string(s + 1), broker.port()));
        ASSERT_TRUE(stations.back()->started());
    }
    ASSERT_TRUE(wait_until([&] {
        return std::all_of(stations.begin(), stations.end(), [](const auto& s) { return s->connected(); });
    }));
    std::mt19937 rng(5);
    // Station index 1 and board 3 give serial SN01003 and an offset of (3 * 8 + 1) * 5000 =
    // 125000. The offsets are distinct and grow with the board number, so board 49 is the latest
    // of each station.
    std::vector<std::vector<std::string>> payloads(station_count);
    for (int s = 0; s < station_count; ++s)
        for (int b = 0; b < boards; ++b)
            payloads[s].push_back(synthetic_result("line1-st" + std::to_string(s + 1), fmt::format("SN{:02}{:03}", s, b),
                                                   collector_t0 + (b * station_count + s) * 5000LL, rng)
                                      .json());
    const auto publish = [&](int from, int to) {
        for (int b = from; b < to; ++b)
            for (int s = 0; s < station_count; ++s) {
                stations[s]->publish_state("testing");
                stations[s]->publish_result(payloads[s][b]);
                stations[s]->publish_state("idle");
            }
    };

    auto collector = std::make_unique<RunningCollector>(broker.port(), target_);
    // The first subscription has to be in place before anything is published, as the broker queues
    // only for a session it already knows.
    ASSERT_TRUE(wait_until([&] { return collector->collector().subscribed(); }, 15.0));
    publish(0, 15);
    ASSERT_TRUE(settle_all(stations, 20.0));

    // The collector stops; the broker keeps its session and queues what comes meanwhile.
    collector.reset();
    publish(15, 30);
    ASSERT_TRUE(settle_all(stations, 20.0));
    // Uses the same client id as the collector before it, which is how the broker matches it to
    // the session with the queued results.
    collector = std::make_unique<RunningCollector>(broker.port(), target_);

    // The broker goes down with results still queued for the collector; the stations keep
    // theirs until the broker is back and acknowledges them.
    broker.stop();
    publish(30, 40);
    ASSERT_TRUE(broker.start());
    publish(40, boards);
    // A result delivered twice: twenty of them again.
    for (int b = 0; b < 20; ++b) stations[b % station_count]->publish_result(payloads[b % station_count][b]);
    ASSERT_TRUE(settle_all(stations, 30.0));

    auto store = reader();
    const long long total = station_count * boards;
    EXPECT_TRUE(wait_until([&] { return store->run_count() >= total; }, 30.0)) << store->run_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // anything late would show now
    collector->stop();
    // These counts belong to the second collector only; the first one's went with it. The total is
    // therefore checked in the database.
    const auto counts = collector->collector().counts();
    std::printf("collector after restarts (%s): %lld runs, %lld measurements stored; this collector stored %lld, "
                "dropped %lld duplicates, refused %lld\n",
                GetParam(), store->run_count(), store->measurement_count(), counts.stored, counts.duplicates,
                counts.refused);
    EXPECT_EQ(store->run_count(), total);
    // 400 runs of 56 measurements each make 22400, so a run stored without all its measurements
    // would show here.
    EXPECT_EQ(store->measurement_count(), total * 56);
    EXPECT_GE(counts.duplicates, 20);
    EXPECT_EQ(counts.refused, 0);
    for (int s = 0; s < station_count; ++s)
        EXPECT_EQ(store->runs({"", "line1-st" + std::to_string(s + 1), "", ""}).size(), std::size_t(boards));
    const auto states = store->stations();
    ASSERT_EQ(states.size(), std::size_t(station_count));
    for (const auto& st : states) {
        EXPECT_EQ(st.state, "idle") << st.station;
        ASSERT_TRUE(st.last);
        // Serials are "SN", two digits of station and three of board, so SN07049 leaves "049", the
        // last board published.
        EXPECT_EQ(st.last->serial.substr(4), "049") << st.station;
    }
}

TEST_P(LineCollectorTest, HostileMessagesAreRefusedWithALogLineAndStoredNowhere)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    LogCapture log;
    RunningCollector collector(broker.port(), target_);
    ASSERT_TRUE(wait_until([&] { return collector.collector().subscribed(); }, 15.0));
    FakeStation st("st1", broker.port());
    ASSERT_TRUE(wait_until([&] { return st.connected(); }));
    std::mt19937 rng(9);
    // Two of the bad messages are copies of this valid result with one field changed, so the
    // refusal can only come from that field.
    const StationResult good = synthetic_result("st1", "SN1", collector_t0, rng);
    nlohmann::json wrong_types = nlohmann::json::parse(good.json());
    wrong_types["measurements"][0]["value"] = "1500";
    nlohmann::json sql = nlohmann::json::parse(good.json());
    sql["serial"] = "SN1'); DROP TABLE runs; --";
    const StationResult other = synthetic_result("st2", "SN2", collector_t0, rng);
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"not JSON", "<result>PASS</result>"},
        {"wrong types", wrong_types.dump()},
        {"huge", std::string(LineMessage::max_bytes + 10, 'x')},
        {"SQL in a string", sql.dump()},
        {"another station's result", other.json()},
    };
    for (const auto& [what, payload] : hostile) st.publish_result(payload);
    st.publish_state("'; DELETE FROM station_states; --");
    // Five bad results and one bad state make six. Waiting for them first means that the good
    // result below is handled by a collector that has already met them all.
    ASSERT_TRUE(wait_until([&] { return collector.collector().counts().refused >= 6; }, 15.0))
        << collector.collector().counts().refused;
    st.publish_result(good.json());  // the collector goes on with good results
    ASSERT_TRUE(wait_until([&] { return collector.collector().counts().stored == 1; }, 15.0));
    collector.stop();

    EXPECT_EQ(collector.collector().counts().refused, 6);
    auto store = reader();
    EXPECT_EQ(store->run_count(), 1);
    EXPECT_EQ(store->measurement_count(), 56);
    // The station is listed because of its one good run, while its state stays empty since the
    // only state it sent was refused.
    EXPECT_TRUE(store->stations().size() == 1 && store->stations()[0].state.empty());
    const auto lines = collector.lines();
    // The prefix ends at the station's name, so it covers both the result and the state topic.
    const auto refused = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("refused a message on senvik/st1/", 0) == 0;
    });
    EXPECT_EQ(refused, 6);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("not JSON") != std::string::npos; }));
    // The same refusals also go to the program's log as warnings; the SQL text is refused because
    // of its `serial` field.
    const auto logged = log.messages("Collect", Loggerlevel::warning);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
        return l.rfind("refused a message on senvik/st1/result: serial:", 0) == 0;
    }));
}

TEST_P(LineCollectorTest, AResultsFolderIsImportedOncePerRunId)
{
    const auto folder = dir_.path() / "results";
    std::filesystem::create_directories(folder);
    std::mt19937 rng(4);
    for (int b = 0; b < 5; ++b) {
        const StationResult r = synthetic_result("st1", "SN" + std::to_string(b), collector_t0 + b * 1000, rng);
        std::ofstream(folder / ("st1_SN" + std::to_string(b) + ".json")) << r.json();
        // The same result under a second file name: the run id decides what is a duplicate, not
        // the name.
        if (b == 2) std::ofstream(folder / "copy_of_SN2.json") << r.json();
    }
    std::ofstream(folder / "broken.json") << "{\"run_id\": ";
    std::ofstream(folder / "st1_SN0.xml") << "<testsuites/>";  // not a result file: left alone

    auto store = reader();
    std::vector<std::string> said;
    const auto say = [&](const std::string& l) { said.push_back(l); };
    LineCollector::Counts counts;
    ASSERT_TRUE(LineCollector::import_folder(folder.string(), *store, counts, say));
    // The seven JSON files split into 5 stored, 1 duplicate and 1 refused; the XML file appears in
    // none of the counts.
    EXPECT_EQ(counts.stored, 5);
    EXPECT_EQ(counts.duplicates, 1);
    EXPECT_EQ(counts.refused, 1);
    // Only the refused file gets a line; the duplicate is counted without one.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("broken.json: not JSON"), std::string::npos) << said[0];

    LineCollector::Counts again;
    ASSERT_TRUE(LineCollector::import_folder(folder.string(), *store, again, say));
    EXPECT_EQ(again.stored, 0);
    // The five results and the copy are all known by now, so all 6 count as duplicates and the run
    // count stays at 5.
    EXPECT_EQ(again.duplicates, 6);
    EXPECT_EQ(store->run_count(), 5);
    // A folder that does not exist makes the import fail, unlike a bad file inside one, which is
    // only counted.
    EXPECT_FALSE(LineCollector::import_folder((dir_.path() / "none").string(), *store, again, say));
}

// The parameter is both the argument to `line_database` and the suffix of the test's name, so it
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Databases, LineCollectorTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return std::string(p.param); });
