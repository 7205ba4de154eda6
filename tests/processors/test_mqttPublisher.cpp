// The station's MQTT client against a mosquitto broker of the test's own: a broker that is down
// at start is retried until it comes up, a QoS 1 message is reported acknowledged once, the last
// will stands in for a lost connection; broker addresses are read or refused.
#include <gtest/gtest.h>

#include "senvik/processors/mqttPublisher.h"
#include "support/mqttBroker.h"

using namespace testsupport;

TEST(MqttPublisherTest, ABrokerThatIsDownAtStartIsRetriedAndAcknowledgesWhatItGets)
{
    MqttBroker broker;  // not running yet
    MqttPublisher::Options options;
    options.port = broker.port();
    options.client_id = "senvik-test-publisher";
    options.will_topic = "senvik/t/state";
    options.will_payload = "offline";
    auto publisher = std::make_unique<MqttPublisher>(options);
    std::string error;
    ASSERT_TRUE(publisher->start(error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(publisher->connected());

    ASSERT_TRUE(broker.start());
    MqttSubscriber watch(broker.port(), "senvik/#");
    ASSERT_TRUE(watch.wait_subscribed());
    ASSERT_TRUE(wait_until([&] { return publisher->connected(); }, 10.0));
    std::vector<std::string> events;
    for (const auto& e : publisher->take_events()) events.push_back(e);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "broker connected");

    const int mid = publisher->publish("senvik/t/result", "{\"n\":1}", 1, false);
    ASSERT_GE(mid, 0);
    ASSERT_TRUE(wait_until([&] { return publisher->take_acknowledged(mid); }, 10.0));
    EXPECT_FALSE(publisher->take_acknowledged(mid));  // reported once
    ASSERT_TRUE(wait_until([&] { return !watch.on("senvik/t/result").empty(); }));
    EXPECT_EQ(watch.on("senvik/t/result")[0].payload, "{\"n\":1}");

    // A clean stop sends no last will; a client that vanishes would (covered by the broker).
    publisher->stop();
    publisher.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(watch.on("senvik/t/state").empty());
}

TEST(MqttPublisherTest, BrokerAddresses)
{
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
    } cases[] = {
        {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884, false},
        {"mqtt://broker.local", true, "broker.local", 1883, false},
        {"mqtts://broker.local/", true, "broker.local", 8883, true},
        {"mqtts://broker.local:9999", true, "broker.local", 9999, true},
        {"tcp://broker.local:1883", false, "", 0, false},
        {"mqtt://user:secret@broker.local", false, "", 0, false},
        {"mqtt://broker.local:0", false, "", 0, false},
        {"mqtt://broker.local:70000", false, "", 0, false},
        {"mqtt://broker.local:", false, "", 0, false},
        {"mqtt://:1883", false, "", 0, false},
    };
    for (const auto& c : cases) {
        MqttPublisher::Options o;
        std::string error;
        EXPECT_EQ(MqttPublisher::parse_url(c.url, o, error), c.ok) << c.url << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind("broker: ", 0), 0u) << c.url;
            continue;
        }
        EXPECT_EQ(o.host, c.host) << c.url;
        EXPECT_EQ(o.port, c.port) << c.url;
        EXPECT_EQ(o.tls, c.tls) << c.url;
    }
}
