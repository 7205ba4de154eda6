// The collector's MQTT client against a mosquitto broker of the test's own: with a fixed client id
// and a persistent session, what is published while it is stopped arrives when it starts again;
// a message longer than its limit is dropped with an event instead of queued.
#include <gtest/gtest.h>

#include "senvik/processors/mqttSubscriber.h"
#include "support/mqttBroker.h"

// (qualified: the broker fixture has a subscriber class of the same name)

using testsupport::MqttBroker;
using testsupport::wait_until;

namespace {

::MqttSubscriber::Options subscriber_options(int port)
{
    ::MqttSubscriber::Options o;
    o.connection.port = port;
    o.connection.client_id = "senvik-test-subscriber";
    o.topics = {"senvik/+/result"};
    o.max_payload = 1000;
    return o;
}

std::vector<std::string> payloads(::MqttSubscriber& s)
{
    std::vector<std::string> out;
    for (const auto& m : s.take_messages()) out.push_back(m.payload);
    return out;
}

}  // namespace

TEST(MqttSubscriberTest, APersistentSessionGetsWhatCameWhileItWasAway)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    MqttPublisher::Options po;
    po.port = broker.port();
    po.client_id = "senvik-test-station";
    MqttPublisher station(po);
    std::string error;
    ASSERT_TRUE(station.start(error)) << error;
    ASSERT_TRUE(wait_until([&] { return station.connected(); }));

    auto subscriber = std::make_unique<::MqttSubscriber>(subscriber_options(broker.port()));
    ASSERT_TRUE(subscriber->start(error)) << error;
    ASSERT_TRUE(wait_until([&] { return subscriber->subscribed(); }));
    station.publish("senvik/st1/result", "one", 1, false);
    station.publish("senvik/st1/live/3", "not subscribed", 1, false);
    std::vector<std::string> got;
    ASSERT_TRUE(wait_until([&] {
        for (auto& p : payloads(*subscriber)) got.push_back(p);
        return !got.empty();
    }));
    subscriber->stop();
    subscriber.reset();

    // Away: the broker keeps these for the session.
    const int a = station.publish("senvik/st1/result", "two", 1, false);
    const int b = station.publish("senvik/st2/result", std::string(2000, 'x'), 1, false);
    const int c = station.publish("senvik/st2/result", "three", 1, false);
    ASSERT_TRUE(wait_until([&] { return station.take_acknowledged(a); }));
    ASSERT_TRUE(wait_until([&] { return station.take_acknowledged(b); }));
    ASSERT_TRUE(wait_until([&] { return station.take_acknowledged(c); }));

    subscriber = std::make_unique<::MqttSubscriber>(subscriber_options(broker.port()));
    ASSERT_TRUE(subscriber->start(error)) << error;
    ASSERT_TRUE(wait_until([&] {
        for (auto& p : payloads(*subscriber)) got.push_back(p);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    bool told = false;
    for (const auto& e : subscriber->take_events())
        told = told || e == "refused a message of 2000 bytes on senvik/st2/result: longer than 1000";
    EXPECT_TRUE(told);
    station.stop();
}

TEST(MqttSubscriberTest, APersistentSessionNeedsAClientId)
{
    ::MqttSubscriber::Options o;
    o.topics = {"senvik/+/result"};
    ::MqttSubscriber s(o);
    std::string error;
    EXPECT_FALSE(s.start(error));
    EXPECT_EQ(error, "broker: a persistent session needs a client id");
}
