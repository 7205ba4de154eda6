/*
 * Publishes messages to an MQTT broker through libmosquitto without making the caller wait for the
 * connection. start prepares the client and launches a connector thread, which retries until a
 * connect call succeeds and then starts the library's network thread. The callbacks record
 * connection changes and acknowledgements under mutex_, and the owner collects them with
 * take_events and take_acknowledged. stop ends the connector before the network thread, and the
 * destructor frees the client last.
 */
#include "senvik/processors/mqttPublisher.h"

#include <mosquitto.h>

#include <chrono>
#include <mutex>
#include <utility>

// The flag is static, so the library is set up once per process however many publishers start.
void MqttPublisher::init_library()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool MqttPublisher::set_credentials(mosquitto* client, const Options& o, std::string& error)
{
    if (!o.user.empty()) {
        const int rc = mosquitto_username_pw_set(client, o.user.c_str(), o.password.empty() ? nullptr : o.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("broker: user: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    if (o.tls) {
        const int rc = mosquitto_tls_set(client, o.ca_file.empty() ? nullptr : o.ca_file.c_str(),
                                         o.ca_file.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("broker: TLS: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    return true;
}

// The scheme picks TLS and the default port, which an explicit port replaces: after mqtts,
// "host:9000" gives 9000 in place of 8883. On failure tls and port may already be changed, while
// host is written only on success.
bool MqttPublisher::parse_url(const std::string& url, Options& options, std::string& error)
{
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        options.tls = false;
        options.port = 1883;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        options.tls = true;
        options.port = 8883;
        rest = url.substr(8);
    } else {
        error = "broker: expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT], got \"" + url + "\"";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        error = "broker: no user or password in the address; use --broker-auth FILE or the environment";
        return false;
    }
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']') == std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        int value = 0;
        for (const char c : port) {
            // The size test comes before the multiplication, so value cannot pass 655359 or
            // overflow. 70000 gets through the loop and is refused by the range check below.
            if (c < '0' || c > '9' || value > 65535) {
                value = -1;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (port.empty() || value < 1 || value > 65535) {
            error = "broker: bad port \"" + port + "\"";
            return false;
        }
        options.port = value;
    }
    if (rest.empty()) {
        error = "broker: no host in \"" + url + "\"";
        return false;
    }
    options.host = rest;
    return true;
}

MqttPublisher::MqttPublisher(Options options) : options_(std::move(options)) {}

MqttPublisher::~MqttPublisher()
{
    stop();
    if (client_) mosquitto_destroy(client_);
}

bool MqttPublisher::start(std::string& error)
{
    init_library();
    // A null id makes the library generate one, which it allows only with a clean session (the
    // true here). The last argument comes back as self in the callbacks.
    client_ = mosquitto_new(options_.client_id.empty() ? nullptr : options_.client_id.c_str(), true, this);
    if (!client_) {
        error = "broker: cannot create the MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttPublisher::on_connect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::on_disconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::on_publish);
    mosquitto_reconnect_delay_set(client_, 1, 2, false);
    // The will travels in the connect packet, so it has to be set before the connector starts; it
    // is registered with QoS 1 and retained.
    if (!options_.will_topic.empty()) {
        const int rc = mosquitto_will_set(client_, options_.will_topic.c_str(),
                                          static_cast<int>(options_.will_payload.size()), options_.will_payload.data(), 1,
                                          true);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("broker: last will: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    if (!set_credentials(client_, options_, error)) return false;
    connector_ = std::thread([this] { connect_loop(); });
    return true;
}

// Returns true only when the network thread is running. stopping is a reference guarded by mutex,
// so it is read only with the lock held. A run of failures adds a single event, and the one-second
// pause ends early on a stop.
bool MqttPublisher::connect_until_stopped(mosquitto* client, const Options& options, std::mutex& mutex,
                                         std::condition_variable& wake, const bool& stopping,
                                         std::vector<std::string>& events)
{
    bool told = false;
    for (;;) {
        // Called without the mutex, since resolving the host can block and stop needs the mutex to
        // set its flag.
        const int rc = mosquitto_connect_async(client, options.host.c_str(), options.port, options.keepalive_s);
        std::unique_lock lock(mutex);
        if (stopping) return false;
        if (rc == MOSQ_ERR_SUCCESS) {
            lock.unlock();
            const bool running = mosquitto_loop_start(client) == MOSQ_ERR_SUCCESS;
            if (!running) {
                lock.lock();
                events.push_back("broker: cannot start the network thread");
            }
            return running;
        }
        if (!told) events.push_back(std::string("broker not reachable (") + mosquitto_strerror(rc) + "); retrying");
        told = true;
        if (wake.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) return false;
    }
}

void MqttPublisher::disconnect(mosquitto* client)
{
    // The order matters: an unforced loop stop waits for the network thread, which ends only after
    // the disconnect.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
}

void MqttPublisher::connect_loop()
{
    loop_running_ = connect_until_stopped(client_, options_, mutex_, wake_, stopping_, events_);
}

// Returns the message id to pass to take_acknowledged later, or -1 when there is no client or the
// library refuses the message.
int MqttPublisher::publish(const std::string& topic, const std::string& payload, int qos, bool retain)
{
    if (!client_) return -1;
    int mid = 0;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                     retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

bool MqttPublisher::take_acknowledged(int mid)
{
    std::lock_guard lock(mutex_);
    // Erasing makes the answer one-time: asking again for the same id gives false unless it is
    // acknowledged anew.
    return acknowledged_.erase(mid) > 0;
}

std::vector<std::string> MqttPublisher::take_events()
{
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void MqttPublisher::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex released, because the connector needs it to see the flag. The join
    // also makes the connector's unlocked write of loop_running_ visible to the test below.
    if (connector_.joinable()) connector_.join();
    if (!client_ || !loop_running_) return;
    disconnect(client_);
    loop_running_ = false;
    connected_ = false;
}

void MqttPublisher::on_connect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p->mutex_);
    if (rc == 0) {
        p->connected_ = true;
        p->events_.push_back("broker connected");
    } else {
        p->events_.push_back(std::string("broker refused the connection: ") + mosquitto_connack_string(rc));
    }
}

void MqttPublisher::on_disconnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p->mutex_);
    const bool was = p->connected_.exchange(false);
    // rc is 0 for a disconnect that was asked for; testing the old value limits the message to one
    // per lost connection.
    if (rc != 0 && was) p->events_.push_back("broker connection lost; retrying");
}

void MqttPublisher::on_publish(mosquitto*, void* self, int mid)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p->mutex_);
    // Bounds the memory for ids nobody asks about: the 4097th acknowledgement drops the oldest. An
    // id already taken stays in the order list, and erasing it again does nothing.
    constexpr std::size_t keep = 4096;
    p->acknowledged_.insert(mid);
    p->ack_order_.push_back(mid);
    if (p->ack_order_.size() > keep) {
        p->acknowledged_.erase(p->ack_order_.front());
        p->ack_order_.pop_front();
    }
}
