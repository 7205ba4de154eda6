#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "senvik/processors/mqttPublisher.h"

struct mosquitto;
struct mosquitto_message;

// A subscribing MQTT client for the line's collector, on libmosquitto like the station's
// publisher. With a fixed client id and clean_session off, the broker keeps the subscription and
// queues QoS 1 messages while the client is away, and hands them over when it comes back; the
// subscription is renewed on every connection all the same (a broker that lost its state).
//
// start() connects in the background (a broker that is down is tried every second, as the
// publisher does); the library's network thread receives, and the callbacks only queue the
// messages under a mutex for the caller's loop (take_messages()). Messages longer than
// `max_payload` are dropped at once and counted, so a hostile peer cannot fill the memory.
class MqttSubscriber {
public:
    struct Message {
        std::string topic, payload;
        bool retained = false;
    };
    struct Options {
        MqttPublisher::Options connection;  // host, port, TLS, user and password, client id
        bool clean_session = false;
        std::vector<std::string> topics;    // filters, subscribed at QoS 1
        std::size_t max_payload = 1024 * 1024;
    };

    explicit MqttSubscriber(Options options);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    bool start(std::string& error);
    bool connected() const { return connected_.load(); }
    // True once the broker confirmed the subscriptions of the current connection.
    bool subscribed() const { return subscribed_.load(); }
    std::vector<Message> take_messages();
    // Waits up to `timeout_ms` for a message or an event.
    void wait(int timeout_ms);
    std::vector<std::string> take_events();
    // Disconnects cleanly and stops the network thread; nothing arrives after it returns.
    void stop();

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    void connect_loop();

    Options options_;
    mosquitto* client_ = nullptr;
    std::thread connector_;
    bool loop_running_ = false;
    bool stopping_ = false;  // guarded by mutex_
    std::atomic<bool> connected_{false}, subscribed_{false};
    std::mutex mutex_;
    std::condition_variable wake_, arrived_;
    std::deque<Message> messages_;
    std::vector<std::string> events_;
};
