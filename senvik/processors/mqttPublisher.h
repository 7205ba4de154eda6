#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

// A publishing MQTT client for the station, built on libmosquitto (the client library of the
// Mosquitto project, packaged by Debian: the same project and version as the broker the tests
// start; a small C API with its own network thread, QoS 1 with a callback when the broker has
// acknowledged a message, which the result spool needs before it marks a result sent, a last
// will, TLS and MQTT 5). No MQTT is written by hand here.
//
// start() begins connecting in the background and never waits for the broker. A broker that
// refuses the first attempt is tried again every second by a thread of this class (the library's
// network thread retries only a connection that once existed); once connected, the library's
// network thread takes over and reconnects every one to two seconds after a loss.
// The callbacks come on that thread; they only set flags and fill sets under a mutex, which the
// caller's loop reads (connected(), take_acknowledged(), take_events()).
class MqttPublisher {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 1883;
        bool tls = false;
        std::string ca_file;         // TLS: the CA certificate file
        std::string user, password;  // empty user: no authentication
        std::string client_id;
        std::string will_topic, will_payload;  // retained, QoS 1; no will when the topic is empty
        int keepalive_s = 10;
    };

    // Parses "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (ports 1883 and 8883 by default) into
    // `options`; false with `error` for anything else.
    static bool parse_url(const std::string& url, Options& options, std::string& error);
    // What every client of this program does before it connects, publisher or subscriber: the
    // library set up once (before the first client is made), the user and password, and TLS.
    static void init_library();
    static bool set_credentials(mosquitto* client, const Options& options, std::string& error);
    // The connect loop of a publisher or subscriber, run on its connector thread: connects
    // asynchronously, retrying every second (said once in `events`) until it succeeds or
    // `stopping` is set under `mutex`; then starts the network thread. Returns whether it runs.
    static bool connect_until_stopped(mosquitto* client, const Options& options, std::mutex& mutex,
                                      std::condition_variable& wake, const bool& stopping,
                                      std::vector<std::string>& events);
    // Ends the connection and joins the network thread started by connect_until_stopped().
    static void disconnect(mosquitto* client);

    explicit MqttPublisher(Options options);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Sets the client up and starts connecting; false with `error` only for a setup that can
    // never work (bad TLS file, no memory), not for a broker that is down.
    bool start(std::string& error);
    bool connected() const { return connected_.load(); }
    // Queues a message; the message id, or -1 when the library refused it.
    int publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Whether the broker acknowledged message `mid`; an acknowledged id is reported once.
    bool take_acknowledged(int mid);
    // Connection changes since the last call, as lines for the terminal ("connected", "lost ...").
    std::vector<std::string> take_events();
    // Disconnects cleanly (the last will is not sent) and stops the network thread.
    void stop();

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_publish(mosquitto*, void* self, int mid);

    void connect_loop();

    Options options_;
    mosquitto* client_ = nullptr;
    std::thread connector_;
    bool loop_running_ = false;  // written by the connector, read after it has been joined
    bool stopping_ = false;      // guarded by mutex_
    std::condition_variable wake_;
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    // Acknowledged ids not taken yet, bounded: an id comes round again only after 65535 further
    // messages, by which time an unclaimed one (live values, state) has long been dropped.
    std::set<int> acknowledged_;
    std::deque<int> ack_order_;
    std::vector<std::string> events_;
};
