// The broker publisher's texts, and what it keeps while the broker is away,
// against a real mosquitto.
#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_publisher.h"
#include "support/locale_scope.h"
#include "support/mosquitto_broker.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using kalvix::test::LocaleScope;
using kalvix::test::MosquittoBroker;
using kalvix::test::MqttMessage;
using kalvix::test::MqttSubscriber;

// The longest any single wait for a message may last in these tests.
constexpr auto PATIENCE = 90s;

// The reading always belongs to unit 3, which is why the topics below contain "3/". The default
// time of 1.5 s after the epoch appears as 1970-01-01T00:00:01.500Z.
Measurement at3(const std::string& command, ReplyValue value, double time = 1.5) {
    return Measurement(command, std::nullopt, std::move(value), 3, time);
}

TEST(MqttMessages, AStateIsJsonWhateverTheLocale) {
    // German writes a decimal comma, which would break the JSON if numbers were formatted by the
    // locale. The values also cover what JSON makes difficult: NaN becomes null, the quote is
    // escaped, and an integer stays without a decimal point.
    LocaleScope german("de_DE.UTF-8");
    UnitSnapshot unit;
    EXPECT_EQ(
        unit.fold({at3("LCT", 1.5), at3("L", true), at3("GE", std::int64_t{1500}),
                   at3("LPET", 1e20), at3("1TA", std::nan("")), at3("GVN", std::string("a\"b"))}),
        R"({"ts":"1970-01-01T00:00:01.500Z","stale":false,"LCT":1.5,"L":true,"GE":1500,)"
        R"("LPET":1.0e+20,"1TA":null,"GVN":"a\"b"})");
}

// The three folds go to one UnitSnapshot, which carries values from pass to pass. A missing
// reading is an empty entry in its usual place. The time stamp follows the readings that did
// arrive, and the next complete pass clears the stale mark.
TEST(MqttMessages, AStateKeepsTheLastValueOfWhatDidNotAnswer) {
    UnitSnapshot unit;
    EXPECT_EQ(unit.fold({at3("LCT", 1.5), at3("L", true)}),
              R"({"ts":"1970-01-01T00:00:01.500Z","stale":false,"LCT":1.5,"L":true})");
    // LCT reached no driver this time: its old value stays, marked stale.
    EXPECT_EQ(unit.fold({std::nullopt, at3("L", false, 2.0)}),
              R"({"ts":"1970-01-01T00:00:02.000Z","stale":true,"LCT":1.5,"L":false})");
    EXPECT_EQ(unit.fold({at3("LCT", 2.5, 3.0), at3("L", false, 3.0)}),
              R"({"ts":"1970-01-01T00:00:03.000Z","stale":false,"LCT":2.5,"L":false})");
}

TEST(MqttMessages, MetaDescribesEveryRowOfTheQuantityTable) {
    const std::string meta = metaPayload();
    // The delimiter x is needed because the labels contain )" as in "(Actual)", which would end a
    // plain raw string. Looking for fragments lets the table gain other rows without touching this
    // test.
    for (const std::string row :
         {R"x("LCA":{"label":"Laser Current (Actual)","unit":"A","factor":1000.0,"range":null,)x"
          R"x("writable":false})x",
          R"x("1TA":{"label":"Laser Temperature (Actual)","unit":"°C","factor":1.0,"range":null,)x"
          R"x("writable":false})x",
          R"x("L":{"label":"Laser On","unit":"","factor":1.0,"range":null,"writable":true})x"})
        EXPECT_NE(meta.find(row), std::string::npos) << row << "\n" << meta;
}

// While the broker is away: the newest state of each unit and the newest
// EVENT_RING events, handed over as soon as it is back.
TEST(MqttPublisher, KeepsTheNewestStateAndABoundedRingWhileTheBrokerIsAway) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    MosquittoBroker broker;
    const std::string root = "kalvix/v1/ring/";
    MqttSubscriber subscriber(broker.port(), root + "#");
    // A broker that takes connections but answers none: the publisher cannot
    // be connected before resume(), and the subscriber stays subscribed.
    broker.pause();
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.gateway = "ring";
    MqttPublisher publisher(settings);
    // The subscriber was set up with this root before the publisher existed, so the two must agree
    // or nothing would be received.
    ASSERT_EQ(publisher.root(), root);

    // More events than the ring holds. With room for 1000, e0 to e499 are pushed out and e500 to
    // e1499 remain.
    constexpr int EVENTS = 1500;
    for (int i = 0; i < EVENTS; ++i) {
        publisher.publishEvent(3, std::string("e") += std::to_string(i));
        publisher.publishPass(3, {at3("LCT", static_cast<double>(i))});
    }
    EXPECT_FALSE(publisher.connected());
    EXPECT_EQ(publisher.waitingEvents(), MqttPublisher::EVENT_RING);

    broker.resume();
    // The newest event is the last one out, so once it has arrived the ring must be empty and the
    // earlier events are already in the subscriber's list.
    ASSERT_TRUE(subscriber.waitFor(root + "3/event", "\"e1499\"", PATIENCE));
    EXPECT_EQ(publisher.waitingEvents(), 0u);
    const auto state = subscriber.waitFor(
        [&](const MqttMessage& message) { return message.topic == root + "3/state"; }, PATIENCE);
    ASSERT_TRUE(state);
    // The closing brace belongs to the search: it ends the value, so only the last of the 1500
    // passes fits.
    EXPECT_NE(state->payload.find("\"LCT\":1499.0}"), std::string::npos) << state->payload;

    std::vector<std::string> events;
    std::size_t states = 0;
    for (const MqttMessage& message : subscriber.messages()) {
        if (message.topic == root + "3/event") events.push_back(message.payload);
        if (message.topic == root + "3/state") ++states;
    }
    // Must hold before events.front() is used, which is undefined on an empty vector.
    ASSERT_EQ(events.size(), MqttPublisher::EVENT_RING);
    EXPECT_NE(events.front().find("\"e500\""), std::string::npos) << events.front();
    // 1500 passes were published for the unit but only one state goes out, as each new one
    // replaced the one waiting.
    EXPECT_EQ(states, 1u);

    publisher.stop();
    // This subscriber joins only after the stop, so it can see the offline notice only if the
    // broker retained it.
    const auto offline = MqttSubscriber(broker.port(), root + "$state")
                             .waitFor([](const MqttMessage&) { return true; }, PATIENCE);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->payload, "\"offline\"");
    // Nothing goes out after the stop.
    publisher.publishPass(3, {at3("LCT", 1.0)});
}

TEST(MqttPublisher, RefusesAPasswordFileItCannotRead) {
    // No broker is needed: the unreadable file already makes the constructor throw, before any
    // connection matters.
    MqttSettings settings;
    settings.username = "gateway";
    settings.passwordFile = "/nonexistent/kalvix-password";
    EXPECT_THROW(MqttPublisher publisher(settings), MqttSetupError);
}

}  // namespace
}  // namespace kalvix
