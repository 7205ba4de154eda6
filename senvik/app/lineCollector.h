#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "senvik/core/line/lineStore.h"
#include "senvik/processors/mqttPublisher.h"

// `senvik collect`: every station's results and states from the broker into the line's database.
//
// The collector subscribes to senvik/+/result and senvik/+/state at QoS 1 with a fixed client id
// and a persistent session, so the broker queues what the stations publish while the collector is
// down and hands it over when it returns. Each message is checked (LineMessage): a refused one is
// told in a log line and stored nowhere. Results that arrive together are stored in one
// transaction (one every 50 ms at most), each once by its run id; a database that fails keeps them in memory and is tried
// again every second. A stop (SIGINT, SIGTERM) disconnects first, then stores what had arrived.
//
// The client library acknowledges a message to the broker as it hands it over, before it is
// stored: a collector killed outright (not stopped) can lose the results of that instant; the
// stations' results folders are the record to import again from (`--import DIR`).
class LineCollector {
public:
    struct Options {
        MqttPublisher::Options broker;  // host, port, TLS, credentials, client id
        LineStore::Target database;
        bool quiet = false;
    };
    struct Counts {
        long long stored = 0, duplicates = 0, refused = 0, states = 0;
    };
    using Say = std::function<void(const std::string& line)>;

    static constexpr const char* default_client_id = "senvik-collector";

    LineCollector(Options options, Say say);

    // Runs until `stop` is set; 0 after a stop, 2 when the database or the broker setup cannot
    // work at all.
    int run(const std::atomic<bool>& stop);
    // True while the broker has confirmed the subscriptions (tests wait for it).
    bool subscribed() const { return subscribed_.load(); }
    Counts counts() const;

    // Stores every *.json result of `folder` (a station's results folder); refused files are
    // told. False when the folder cannot be read or the database fails.
    static bool import_folder(const std::string& folder, LineStore& store, Counts& counts, const Say& say);

private:
    Options options_;
    Say say_;
    std::atomic<bool> subscribed_{false};
    std::atomic<long long> stored_{0}, duplicates_{0}, refused_{0}, states_{0};
};
