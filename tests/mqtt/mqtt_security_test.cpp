// The publisher against a real mosquitto that checks who connects: a password
// file, the README's ACL (read from the README itself, so that it stays
// true), and TLS with a CA made by openssl for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/mqtt_publisher.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using kalvix::test::BrokerSecurity;
using kalvix::test::MosquittoBroker;
using kalvix::test::MqttLogin;
using kalvix::test::MqttSubscriber;
using State = MqttPublisher::BrokerState;

// The longest a single wait may last, both for a told state and for a received message.
constexpr auto PATIENCE = 90s;

// What the publisher told its listener, in order.
class ToldStates {
  public:
    // The returned function keeps a bare pointer to this object. A ToldStates must therefore
    // outlive its publisher, which the tests ensure by declaring it first.
    MqttPublisher::StateListener listener() {
        return [this](State state, const std::string& reason) {
            {
                // The lock ends with the inner block, so that a waiter woken by the notification
                // does not run straight into a mutex still held.
                std::lock_guard lock(_mutex);
                _told.emplace_back(state, reason);
            }
            _changed.notify_all();
        };
    }
    // The reason of the `nth` (from 1) time `state` was told, once it was.
    std::optional<std::string> waitFor(State state, int nth = 1) {
        std::unique_lock lock(_mutex);
        std::optional<std::string> reason;
        // The condition is checked before sleeping too, so a state told before the call counts as
        // well. Every wake-up counts again from the first entry; if the `nth` time never comes,
        // the result is empty after PATIENCE.
        _changed.wait_for(lock, PATIENCE, [&] {
            int seen = 0;
            for (const auto& [told, why] : _told)
                if (told == state && ++seen == nth) reason = why;
            return reason.has_value();
        });
        return reason;
    }
    std::vector<std::pair<State, std::string>> told() const {
        // The list is copied under the lock, so the caller can walk through it while the publisher
        // goes on adding states.
        std::lock_guard lock(_mutex);
        return _told;
    }

  private:
    // Guards _told.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::pair<State, std::string>> _told;
};

std::string describe(const std::vector<std::pair<State, std::string>>& told) {
    std::ostringstream text;
    for (const auto& [state, reason] : told)
        text << static_cast<int>(state) << " (" << reason << ")\n";
    return text.str();
}

// The lines of the README's example ACL, as an operator would copy them.
std::string readmeAcl() {
    // If the file cannot be opened, the loop never runs and the result is empty. The ACL test
    // checks for that before starting its broker.
    std::ifstream readme(KALVIX_README);
    std::string line;
    std::string acl;
    bool inside = false;
    while (std::getline(readme, line)) {
        // The marker must match exactly, indentation included. It only switches the copying on and
        // is not itself copied.
        if (line == "    # /etc/mosquitto/kalvix.acl") {
            inside = true;
            continue;
        }
        if (!inside) continue;
        // A search limited to position 0 asks whether the line starts with four blanks. The first
        // line that does not, an empty one included, ends the block.
        if (line.rfind("    ", 0) != 0) break;
        acl += line.substr(4) + "\n";
    }
    return acl;
}

// The same table fills the broker's password file and supplies the log-ins of the publishers, so
// the two cannot drift apart.
const std::vector<std::pair<std::string, std::string>> USERS = {
    {"lab1", "lab1-secret"}, {"dashboard", "dashboard-secret"}, {"ops-1", "ops-1-secret"}};

MqttSettings settingsFor(const MosquittoBroker& broker, const std::string& gateway,
                         const std::string& user, const std::string& password) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.gateway = gateway;
    settings.username = user;
    // An empty password leaves passwordFile unset instead of naming an empty file. The "no
    // password" and "no log-in at all" cases depend on this.
    if (!password.empty()) {
        settings.passwordFile = broker.folder() + "/" + user + "-password";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a publisher reads it. The newline only ends the line; the password known to the
        // broker does not contain it.
        std::ofstream(settings.passwordFile) << password << "\n";
    }
    return settings;
}

std::string passwordOf(const std::string& user) {
    for (const auto& [name, password] : USERS)
        if (name == user) return password;
    // An unknown user gets an empty text, which settingsFor() takes as no password.
    return {};
}

Measurement lct(double value) { return Measurement("LCT", std::nullopt, value, 3, 1.5); }

TEST(MqttSecurity, APasswordFileLetsInTheRightPasswordAndSaysWhyOthersAreRefused) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    MosquittoBroker broker(BrokerSecurity{USERS});
    MqttSubscriber dashboard(broker.port(), "kalvix/v1/#",
                             MqttLogin{"dashboard", "dashboard-secret"});
    {
        // The inner scope ends this publisher before the refused ones start under the same gateway
        // name.
        ToldStates states;
        MqttPublisher publisher(settingsFor(broker, "lab1", "lab1", "lab1-secret"),
                                states.listener());
        ASSERT_TRUE(states.waitFor(State::Connected)) << describe(states.told());
        publisher.publishPass(3, {lct(1.5)});
        EXPECT_TRUE(dashboard.waitFor("kalvix/v1/lab1/3/state", "\"LCT\":1.5", PATIENCE));
    }
    // mosquitto 2.0 answers a wrong password as it answers none.
    struct Case {
        const char* name;
        const char* user;
        const char* password;
    };
    for (const Case& refused : {
             Case{"wrong password", "lab1", "guessed"},
             Case{"no password", "lab1", ""},
             Case{"no log-in at all", "", ""},
         }) {
        SCOPED_TRACE(refused.name);
        ToldStates states;
        MqttPublisher publisher(settingsFor(broker, "lab1", refused.user, refused.password),
                                states.listener());
        ASSERT_TRUE(states.waitFor(State::Refused)) << describe(states.told());
        EXPECT_FALSE(publisher.connected());
        // The broker hangs up after refusing: that is no "connecting" as if
        // it were away, the refusal stays what the listener last heard.
        publisher.stop();
        // The whole list is compared, so a repeated refusal or a second Connecting would fail too.
        // It is read after stop(), when the attempts are over.
        const std::vector<std::pair<State, std::string>> expected = {
            {State::Connecting, ""}, {State::Refused, "Not authorized"}};
        EXPECT_EQ(states.told(), expected) << describe(states.told());
    }
}

TEST(MqttSecurity, TheReadmeAclLetsAGatewayWriteItsTreeAndReportsWhatItDenies) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    const std::string acl = readmeAcl();
    // Catches a README whose example was moved or renamed: the extracted text would be empty, and
    // the broker would then be tested with the wrong rules.
    ASSERT_NE(acl.find("user lab1\n"), std::string::npos) << acl;
    MosquittoBroker broker(BrokerSecurity{USERS, acl});
    MqttSubscriber dashboard(broker.port(), "kalvix/v1/#",
                             MqttLogin{"dashboard", "dashboard-secret"});

    ToldStates lab1States;
    MqttPublisher lab1(settingsFor(broker, "lab1", "lab1", "lab1-secret"), lab1States.listener());
    ASSERT_TRUE(lab1States.waitFor(State::Connected)) << describe(lab1States.told());
    // One message for each kind of topic in the gateway's own tree. The "$state" awaited below is
    // sent by the publisher itself on connecting.
    lab1.publishPass(3, {lct(2.5)});
    lab1.publishEvent(3, "detected");
    EXPECT_TRUE(dashboard.waitFor("kalvix/v1/lab1/$state", "online", PATIENCE));
    EXPECT_TRUE(dashboard.waitFor("kalvix/v1/lab1/3/state", "\"LCT\":2.5", PATIENCE));
    EXPECT_TRUE(dashboard.waitFor("kalvix/v1/lab1/3/event", "detected", PATIENCE));

    struct Case {
        const char* name;
        const char* user;
        const char* gateway;
    };
    for (const Case& denied : {
             Case{"a gateway outside its own tree", "lab1", "lab2"},
             Case{"a reader", "dashboard", "dashboard"},
             Case{"a commander writing a gateway's tree", "ops-1", "lab1"},
         }) {
        SCOPED_TRACE(denied.name);
        ToldStates states;
        const std::string root = std::string("kalvix/v1/") + denied.gateway + "/";
        // The user's name and password are right in every row; only the tree written to is not the
        // user's. That is why the publisher first reports Connected and the denials follow for
        // each topic.
        MqttPublisher publisher(
            settingsFor(broker, denied.gateway, denied.user, passwordOf(denied.user)),
            states.listener());
        ASSERT_TRUE(states.waitFor(State::Connected)) << describe(states.told());
        publisher.publishEvent(3, "detected");
        std::vector<std::string> reasons;
        // Three denials are due: for "$state" and "$meta", which the publisher sends unasked, and
        // for the event. They are collected first and searched afterwards, so their order does not
        // matter.
        for (int nth = 1; nth <= 3; ++nth) {
            const auto reason = states.waitFor(State::Denied, nth);
            ASSERT_TRUE(reason) << describe(states.told());
            reasons.push_back(*reason);
        }
        for (const std::string topic : {"$state", "$meta", "3/event"})
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), root + topic + ": Not authorized"),
                      reasons.end())
                << topic << "\n"
                << describe(states.told());
        EXPECT_TRUE(publisher.connected()) << "a denial is no reason to hang up";
    }
}

// A commander's set topic reaches the gateway; nothing else of the
// commander's does.
TEST(MqttSecurity, TheReadmeAclLetsACommanderWriteOnlySetTopics) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    MosquittoBroker broker(BrokerSecurity{USERS, readmeAcl()});
    MqttSubscriber gateway(broker.port(), "kalvix/v1/lab1/#", MqttLogin{"lab1", "lab1-secret"});
    // QoS 1 makes the broker acknowledge each message, and MQTT 5 lets that acknowledgement carry
    // a reason. At QoS 0 a denied message would vanish without a word.
    const auto publish = [&](const std::string& topic) {
        return test::runProgram(
            "/usr/bin/mosquitto_pub",
            {"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-V", "mqttv5", "-q", "1",
             "-u", "ops-1", "-P", "ops-1-secret", "-t", topic, "-m", "1.5"});
    };
    const auto denied = publish("kalvix/v1/lab1/3/state");
    // Both output streams are searched, so it does not matter on which one the program reports the
    // denial.
    EXPECT_NE((denied.out + denied.err).find("Not authorized"), std::string::npos)
        << denied.out << denied.err;
    const auto allowed = publish("kalvix/v1/lab1/3/set/LCT");
    EXPECT_EQ(allowed.exitStatus, 0) << allowed.out << allowed.err;
    // The forbidden message was sent first. Once the allowed one has arrived, a state message let
    // through by the broker should be in the list as well, which makes the loop below meaningful.
    ASSERT_TRUE(gateway.waitFor("kalvix/v1/lab1/3/set/LCT", "1.5", PATIENCE));
    for (const auto& message : gateway.messages())
        EXPECT_NE(message.topic, "kalvix/v1/lab1/3/state") << "the broker let the commander write";
}

TEST(MqttSecurity, TlsConnectsWithTheBrokersCaAndSaysWhenTheCertificateIsNotTrusted) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    // No users and no ACL, only TLS, so that a refusal here can have nothing to do with passwords
    // or topics.
    MosquittoBroker broker(BrokerSecurity{{}, {}, true});
    // The watcher uses the broker's plain port and needs no CA; only the publishers go through
    // tlsPort().
    MqttSubscriber watcher(broker.port(), "kalvix/v1/#");
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.tlsPort();
    settings.gateway = "lab1";
    {
        settings.tlsCa = broker.caFile();
        ToldStates states;
        MqttPublisher publisher(settings, states.listener());
        ASSERT_TRUE(states.waitFor(State::Connected)) << describe(states.told());
        publisher.publishPass(3, {lct(3.5)});
        EXPECT_TRUE(watcher.waitFor("kalvix/v1/lab1/3/state", "\"LCT\":3.5", PATIENCE));
    }
    // Nothing but the CA changes from the connection that worked, so the refusal must come from
    // checking the broker's certificate.
    settings.tlsCa = broker.unrelatedCaFile();
    ToldStates states;
    MqttPublisher publisher(settings, states.listener());
    const auto reason = states.waitFor(State::Refused);
    // The reason is empty if no refusal was told in time, so this must stop the test before it is
    // dereferenced.
    ASSERT_TRUE(reason) << describe(states.told());
    EXPECT_EQ(*reason, MqttPublisher::UNTRUSTED_CERTIFICATE);
    EXPECT_FALSE(publisher.connected());
}

}  // namespace
}  // namespace kalvix
