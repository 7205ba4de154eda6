/*
 * Moves station results and states into a LineStore, either live from the broker or from a folder
 * of JSON files. In run(), one loop takes messages from the subscriber, handle() checks them, and
 * good results wait in a list until flush() stores them as one batch; states go to the store at
 * once. A failed batch stays in the list for the next try. After a stop the subscriber is shut
 * down first, then what it still holds goes through the same two steps. import_folder() uses the
 * same parser and batch storing without a broker, on a store its caller has opened.
 */
#include "senvik/app/lineCollector.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/core/line/lineMessage.h"
#include "senvik/processors/mqttSubscriber.h"

namespace {

constexpr const char* tag = "Collect";

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LineCollector::LineCollector(Options options, Say say) : options_(std::move(options)), say_(std::move(say)) {}

// The four counters are read one after another, so while run() is working the figures can come
// from slightly different moments.
LineCollector::Counts LineCollector::counts() const
{
    return {stored_.load(), duplicates_.load(), refused_.load(), states_.load()};
}

int LineCollector::run(const std::atomic<bool>& stop)
{
    LineStore store;
    std::string error;
    if (!store.open(options_.database, error)) {
        say_(error);
        return 2;
    }
    if (!options_.quiet) say_("storing into " + options_.database.text());

    MqttSubscriber::Options so;
    so.connection = options_.broker;
    // The broker ties a persistent session to the client id, so the id has to be the same at the
    // next start for queued messages to be handed over.
    if (so.connection.client_id.empty()) so.connection.client_id = default_client_id;
    so.clean_session = false;
    so.topics = {"senvik/+/result", "senvik/+/state"};
    // Somewhat longer ones still reach the check and are refused there with the others.
    so.max_payload = 4 * LineMessage::max_bytes;
    MqttSubscriber subscriber(so);
    if (!subscriber.start(error)) {
        say_(error);
        return 2;
    }

    std::vector<StationResult> pending;
    bool database_failing = false;
    auto last_try = std::chrono::steady_clock::now() - std::chrono::seconds(10);

    const auto refuse = [&](const std::string& topic, const std::string& why) {
        ++refused_;
        const std::string line = "refused a message on " + topic + ": " + why;
        Logger::w(tag, line);
        say_(line);
    };
    const auto handle = [&](const MqttSubscriber::Message& m) {
        std::string station, kind;
        if (!LineMessage::split_topic(m.topic, station, kind)) return refuse(m.topic, "not a station's topic");
        if (kind == "state") {
            // An empty retained message clears a state: nothing to keep.
            if (m.payload.empty()) return;
            if (!LineMessage::is_state(m.payload)) return refuse(m.topic, "not a station state");
            std::string e;
            // A state is written straight away instead of joining `pending`; its time is when the
            // collector handled it, not a time from the station.
            if (!store.store_state(station, m.payload, StationResult::iso_time(now_ms()), e)) say_(e);
            else ++states_;
            return;
        }
        std::string why;
        auto result = LineMessage::parse(m.payload, why);
        if (!result) return refuse(m.topic, why);
        // The payload has to name the station of its topic: a result naming B that arrives on
        // senvik/A/result is refused.
        if (result->station != station)
            return refuse(m.topic, "the result names station " + result->station + ", the topic " + station);
        pending.push_back(std::move(*result));
    };
    // `pending` is emptied only after store_all() succeeds, so results that arrive during an
    // outage join the kept ones and go in with the next try.
    const auto flush = [&] {
        if (pending.empty()) return;
        if (database_failing && std::chrono::steady_clock::now() - last_try < std::chrono::seconds(1)) return;
        last_try = std::chrono::steady_clock::now();
        int added = 0, duplicates = 0;
        std::string e;
        if (!store.store_all(pending, added, duplicates, e)) {
            // Said on the first failure of an outage only; the flag then silences the retries
            // until a batch is stored.
            if (!database_failing) say_(e + "; keeping " + std::to_string(pending.size()) + " results, retrying");
            database_failing = true;
            return;
        }
        if (database_failing) say_("database back: stored the kept results");
        database_failing = false;
        stored_ += added;
        duplicates_ += duplicates;
        pending.clear();
    };

    // Results that come in a burst are stored together: a transaction every flush_interval at most.
    constexpr auto flush_interval = std::chrono::milliseconds(50);
    auto last_flush = std::chrono::steady_clock::now();
    while (!stop.load()) {
        subscriber.wait(static_cast<int>(flush_interval.count()));
        for (const std::string& e : subscriber.take_events()) {
            // These messages were turned away inside the subscriber and do not reach handle(), so
            // they are counted here.
            if (e.rfind("refused a message", 0) == 0) {
                ++refused_;
                Logger::w(tag, e);
            }
            if (!options_.quiet || e.rfind("broker connected", 0) != 0) say_(e);
        }
        subscribed_ = subscriber.subscribed();
        for (const auto& m : subscriber.take_messages()) handle(m);
        // Whichever comes first: 50 ms since the last flush, or 1000 waiting results, which keeps
        // a burst from growing one batch without limit.
        if (std::chrono::steady_clock::now() - last_flush >= flush_interval || pending.size() >= 1000) {
            flush();
            last_flush = std::chrono::steady_clock::now();
        }
    }
    // Nothing arrives after the disconnect; what had arrived is stored before the end.
    subscriber.stop();
    subscribed_ = false;
    for (const auto& m : subscriber.take_messages()) handle(m);
    // The sleep matches the one-second gap flush() demands while the database fails, so a pass
    // after it really tries again. Ten passes bound the wait to about ten seconds plus the store
    // calls.
    for (int tries = 0; !pending.empty() && tries < 10; ++tries) {
        flush();
        if (!pending.empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!pending.empty()) say_("stopped with " + std::to_string(pending.size()) + " results not stored");
    if (!options_.quiet)
        say_("stopped: " + std::to_string(stored_.load()) + " results stored, " + std::to_string(duplicates_.load()) +
             " duplicates dropped, " + std::to_string(refused_.load()) + " messages refused");
    return 0;
}

// Adds to `counts` without resetting it, so a caller can sum several folders.
bool LineCollector::import_folder(const std::string& folder, LineStore& store, Counts& counts, const Say& say)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        say("cannot read the folder " + folder);
        return false;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    // A folder that cannot be opened gives an empty loop and sets `ec`, hence the check after it.
    if (ec) {
        say("cannot read the folder " + folder + ": " + ec.message());
        return false;
    }
    // Directory order is unspecified; sorting makes the order of storing repeatable.
    std::sort(files.begin(), files.end());
    std::vector<StationResult> batch;
    const auto flush = [&] {
        int added = 0, duplicates = 0;
        std::string error;
        if (!store.store_all(batch, added, duplicates, error)) {
            say(error);
            return false;
        }
        counts.stored += added;
        counts.duplicates += duplicates;
        batch.clear();
        return true;
    };
    for (const fs::path& file : files) {
        const auto size = fs::file_size(file, ec);
        std::string why;
        std::optional<StationResult> result;
        // The size is checked before reading, so an oversized file is not loaded into memory.
        if (ec || size > LineMessage::max_bytes) {
            why = ec ? ec.message() : "larger than " + std::to_string(LineMessage::max_bytes) + " bytes";
        } else {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (!in && !in.eof()) why = "cannot read it";
            else result = LineMessage::parse(text.str(), why);
        }
        if (!result) {
            ++counts.refused;
            const std::string line = "refused " + file.string() + ": " + why;
            Logger::w(tag, line);
            say(line);
            continue;
        }
        batch.push_back(std::move(*result));
        // 1200 good files are stored as 500, 500 and 200. If a later batch fails, the earlier ones
        // stay stored and counted.
        if (batch.size() >= 500 && !flush()) return false;
    }
    return batch.empty() || flush();
}
