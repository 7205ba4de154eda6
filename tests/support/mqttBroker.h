#pragma once

// Test helpers around MQTT: a mosquitto broker of the test's own on a free loopback port (with a
// config file in a temporary folder; stopped and started again on the same port for outage
// tests), and a subscriber on libmosquitto that keeps every message it receives. Header-only.

#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "loopbackListener.h"
#include "virtualChipProcess.h"

extern char** environ;

namespace testsupport {

// Milliseconds since the epoch, for logs that say when something happened.
inline long long wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline bool port_accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A mosquitto broker listening on 127.0.0.1 only. `persistent`: the broker keeps sessions and
// queued messages in its folder across a stop and start (for a subscriber that must not miss a
// message published while it reconnects).
class MqttBroker {
public:
    explicit MqttBroker(bool persistent = false)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "senvik-broker-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        const int fd = listen_on_loopback(1, port_);
        ::close(fd);
        std::ofstream conf(dir_ / "mosquitto.conf");
        // Started by root, the broker would drop to its own user, which cannot write this folder.
        const passwd* me = ::getpwuid(::getuid());
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "user " << (me ? me->pw_name : "root") << "\n";
        if (persistent)
            conf << "persistence true\npersistence_location " << dir_.string() << "/\nautosave_interval 0\n";
        else
            conf << "persistence false\n";
        conf << "log_dest file " << (dir_ / "broker.log").string() << "\n";
    }
    ~MqttBroker()
    {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    // Starts the broker and waits until it accepts connections; false when it does not.
    bool start()
    {
        if (pid_ > 0) return true;
        const std::string conf = (dir_ / "mosquitto.conf").string();
        std::vector<std::string> all{"mosquitto", "-c", conf};
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return false;
        }
        return wait_until([&] { return port_accepts(port_); }, 10.0);
    }
    // Stops the broker (it saves its state when persistent) and reaps it.
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A subscriber that keeps every message of its topic filter. It reconnects by itself after a
// broker outage; with `persistent` its session (and the messages queued for it) survives.
class MqttSubscriber {
public:
    struct Message {
        std::string topic, payload;
        bool retained = false;
        long long at_ms = 0;
    };

    MqttSubscriber(int port, std::string filter, bool persistent = false, const std::string& id = "senvik-test-watcher")
        : filter_(std::move(filter))
    {
        mosquitto_lib_init();
        client_ = mosquitto_new(persistent ? id.c_str() : nullptr, !persistent, this);
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<MqttSubscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<MqttSubscriber*>(self);
            std::lock_guard lock(s->mutex_);
            ++s->subscribed_;
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<MqttSubscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload),
                                                          static_cast<std::size_t>(m->payloadlen)),
                                    m->retain, wall_ms()});
        });
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect(client_, "127.0.0.1", port, 10);
        mosquitto_loop_start(client_);
    }
    ~MqttSubscriber()
    {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    bool wait_subscribed(double timeout_s = 10.0)
    {
        return wait_until([&] { std::lock_guard lock(mutex_); return subscribed_ > 0; }, timeout_s);
    }
    std::vector<Message> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> on(const std::string& topic)
    {
        std::vector<Message> out;
        for (auto& m : messages())
            if (m.topic == topic) out.push_back(std::move(m));
        return out;
    }

private:
    std::string filter_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    int subscribed_ = 0;
    std::vector<Message> messages_;
};

}  // namespace testsupport
