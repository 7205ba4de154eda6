/*
 * Receives messages from an MQTT broker and passes them to the caller's loop through two queues,
 * messages and events, guarded by one mutex. start() prepares the client and leaves connecting to
 * a connector thread; after that the callbacks subscribe, track the connection state and fill the
 * queues. The caller sleeps in wait() and empties the queues with take_messages() and
 * take_events(). stop() ends the connector first, then the connection.
 */
#include "senvik/processors/mqttSubscriber.h"

#include <mosquitto.h>

#include <chrono>
#include <utility>

MqttSubscriber::MqttSubscriber(Options options) : options_(std::move(options)) {}

MqttSubscriber::~MqttSubscriber()
{
    // The threads must have ended before the client is destroyed, since the callbacks use this
    // object.
    stop();
    if (client_) mosquitto_destroy(client_);
}

bool MqttSubscriber::start(std::string& error)
{
    MqttPublisher::init_library();
    const auto& o = options_.connection;
    // The broker finds a persistent session again by its client id, so a generated one would not
    // do.
    if (!options_.clean_session && o.client_id.empty()) {
        error = "broker: a persistent session needs a client id";
        return false;
    }
    client_ = mosquitto_new(o.client_id.empty() ? nullptr : o.client_id.c_str(), options_.clean_session, this);
    if (!client_) {
        error = "broker: cannot create the MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttSubscriber::on_connect);
    mosquitto_disconnect_callback_set(client_, &MqttSubscriber::on_disconnect);
    mosquitto_subscribe_callback_set(client_, &MqttSubscriber::on_subscribe);
    mosquitto_message_callback_set(client_, &MqttSubscriber::on_message);
    mosquitto_reconnect_delay_set(client_, 1, 2, false);
    if (!MqttPublisher::set_credentials(client_, o, error)) return false;
    connector_ = std::thread([this] { connect_loop(); });
    return true;
}

void MqttSubscriber::connect_loop()
{
    loop_running_ = MqttPublisher::connect_until_stopped(client_, options_.connection, mutex_, wake_, stopping_, events_);
}

std::vector<MqttSubscriber::Message> MqttSubscriber::take_messages()
{
    std::lock_guard lock(mutex_);
    std::vector<Message> out(std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
    messages_.clear();
    return out;
}

void MqttSubscriber::wait(int timeout_ms)
{
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock: anything queued before the call ends the wait at
    // once, and a spurious wake-up does not.
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return !messages_.empty() || !events_.empty() || stopping_; });
}

std::vector<std::string> MqttSubscriber::take_events()
{
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void MqttSubscriber::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    arrived_.notify_all();
    // The connector writes loop_running_ without the mutex, so it is read only after the join. A
    // second stop() finds it false and returns.
    if (connector_.joinable()) connector_.join();
    if (!client_ || !loop_running_) return;
    MqttPublisher::disconnect(client_);
    loop_running_ = false;
    connected_ = false;
    subscribed_ = false;
}

void MqttSubscriber::on_connect(mosquitto* m, void* self, int rc)
{
    auto* s = static_cast<MqttSubscriber*>(self);
    {
        std::lock_guard lock(s->mutex_);
        if (rc != 0) {
            s->events_.push_back(std::string("broker refused the connection: ") + mosquitto_connack_string(rc));
            s->arrived_.notify_all();
            return;
        }
        s->connected_ = true;
        s->events_.push_back("broker connected");
    }
    s->arrived_.notify_all();
    for (const std::string& topic : s->options_.topics) mosquitto_subscribe(m, nullptr, topic.c_str(), 1);
}

void MqttSubscriber::on_disconnect(mosquitto*, void* self, int rc)
{
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->subscribed_ = false;
    // exchange() reads and clears the flag in one step, so one loss gives one event, and only
    // after an accepted connection. rc is 0 when the client itself asked to disconnect.
    const bool was = s->connected_.exchange(false);
    if (rc != 0 && was) s->events_.push_back("broker connection lost; retrying");
    s->arrived_.notify_all();
}

void MqttSubscriber::on_subscribe(mosquitto*, void* self, int, int count, const int* granted)
{
    auto* s = static_cast<MqttSubscriber*>(self);
    bool refused = false;
    // Values 0 to 2 are the granted QoS; a broker answers 128 for a filter it refuses.
    for (int i = 0; i < count; ++i) refused = refused || granted[i] > 2;
    std::lock_guard lock(s->mutex_);
    if (refused) s->events_.push_back("broker refused a subscription");
    else s->subscribed_ = true;
    s->arrived_.notify_all();
}

void MqttSubscriber::on_message(mosquitto*, void* self, const mosquitto_message* m)
{
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard lock(s->mutex_);
    // The sign is tested before the cast, which would turn a negative length into a huge one. With
    // the default limit, 1048576 bytes pass and 1048577 are refused.
    if (m->payloadlen < 0 || static_cast<std::size_t>(m->payloadlen) > s->options_.max_payload) {
        s->events_.push_back("refused a message of " + std::to_string(m->payloadlen) + " bytes on " + m->topic +
                             ": longer than " + std::to_string(s->options_.max_payload));
    } else {
        s->messages_.push_back({m->topic,
                                std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                                m->retain});
    }
    s->arrived_.notify_all();
}
