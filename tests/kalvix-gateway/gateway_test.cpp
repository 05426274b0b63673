// kalvix-gateway publishing: what a subscriber gets, how the gateway ends, and
// a broker or unit that goes away.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "gateway_fixture.h"
#include "gateway_options.h"
#include "sim/simulator.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_folder.h"

namespace kalvix::gateway {
namespace {

using fixture::GatewayTest;
using fixture::PATIENCE;
using fixture::ROOT;
using namespace std::chrono_literals;
using kalvix::test::ChildProcess;
using kalvix::test::MosquittoBroker;
using kalvix::test::MqttMessage;
using kalvix::test::TempFolder;

TEST_F(GatewayTest, PublishesEveryUnitRetainedAndFollowsItsValues) {
    startGateway();
    awaitBothUnits(*_watcher);
    const auto detected = _watcher->waitFor(ROOT + "3/event", "\"event\":\"detected\"", PATIENCE);
    ASSERT_TRUE(detected);
    // By default a broker sets the retain flag only on what it had kept for a new subscription, so
    // a clear flag means the event arrived live.
    EXPECT_FALSE(detected->retained);

    // A value the unit takes shows in the next state of that unit.
    _sim->setValue(3, "LCT", sim::SimValue{1234.5});
    // The comma after the number ends the match, so a value such as 1234.56 would not pass for
    // 1234.5.
    const auto changed = _watcher->waitFor(ROOT + "3/state", "\"LCT\":1234.5,", PATIENCE);
    ASSERT_TRUE(changed);
    // The anchor fixes the order of the keys too: the UTC time with exactly three decimals comes
    // first and stale directly after it.
    EXPECT_TRUE(std::regex_search(
        changed->payload,
        std::regex(R"(^\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","stale":false,)")))
        << changed->payload;
    EXPECT_NE(changed->payload.find("\"L\":false"), std::string::npos) << changed->payload;

    // A reader that comes later finds the newest of everything kept by the broker.
    auto late = subscribe();
    // States carry device units. The factor of 1000 in $meta turns them into the unit shown, so
    // 1234.5 is 1.2345 A, and the range there is in device units as well.
    for (const auto& [topic, part] : std::vector<std::pair<std::string, std::string>>{
             {"$state", "\"online\""},
             {"$meta",
              "\"LCT\":{\"label\":\"Laser Current Target\",\"unit\":\"A\",\"factor\":"
              "1000.0,\"range\":[0.0,100000000.0],\"writable\":true}"},
             {"3/state", "\"LCT\":1234.5,"},
             {"7/state", "\"stale\":false"}}) {
        const auto kept = late->waitFor(ROOT + topic, part, PATIENCE);
        ASSERT_TRUE(kept) << topic;
        EXPECT_TRUE(kept->retained) << topic;
    }
}

TEST_F(GatewayTest, AUnitThatFallsSilentIsLostAndFoundAgain) {
    startGateway();
    awaitBothUnits(*_watcher);
    // The fault comes only after both units were fresh, so the gateway already holds values of
    // unit 7 that it can go on showing as stale.
    _sim->setFault(7, sim::FaultSpec::afterLines(sim::FaultKind::StopAnswering, 0));
    ASSERT_TRUE(_watcher->waitFor(ROOT + "7/event", "\"event\":\"lost\"", PATIENCE));
    // Its last values stay, marked as old; the other unit goes on as before.
    const auto stale = _watcher->waitFor(ROOT + "7/state", "\"stale\":true", PATIENCE);
    ASSERT_TRUE(stale);
    EXPECT_NE(stale->payload.find("\"LCT\":"), std::string::npos) << stale->payload;
    // A new value, set after unit 7 was lost, proves that unit 3 is still polled; its earlier
    // states could not contain 77.0.
    _sim->setValue(3, "LCT", sim::SimValue{77.0});
    ASSERT_TRUE(_watcher->waitFor(ROOT + "3/state", "\"LCT\":77.0,", PATIENCE));

    _sim->clearFaults(7);
    // A unit that was known before comes back as found, not as detected.
    ASSERT_TRUE(_watcher->waitFor(ROOT + "7/event", "\"event\":\"found\"", PATIENCE));
}

// How the gateway ends decides what the broker keeps: "offline" from a clean
// stop, the will "lost" from a gateway that vanished.
TEST_F(GatewayTest, TheWayItEndsIsTheStateKept) {
    struct Case {
        int signal;
        std::string kept;
    };
    // SIGTERM lets the gateway say goodbye itself. SIGKILL cannot be caught, so nothing more is
    // sent and the broker publishes the will in its place.
    for (const Case& c : {Case{SIGTERM, "\"offline\""}, Case{SIGKILL, "\"lost\""}}) {
        SCOPED_TRACE(c.kept);
        auto watcher = subscribe();
        startGateway();
        // Waiting for online matters twice: the will exists at the broker only once the gateway
        // has connected, and in the second round the subscriber first gets the offline kept from
        // the round before.
        ASSERT_TRUE(watcher->waitFor(ROOT + "$state", "\"online\"", PATIENCE));
        _gateway->signal(c.signal);
        ASSERT_TRUE(watcher->waitFor(ROOT + "$state", c.kept, PATIENCE));
        const int status = _gateway->finish(PATIENCE).exitStatus;
        // A process ended by SIGKILL has no exit status of its own choosing, so only the clean
        // stop is held to 0.
        if (c.signal == SIGTERM) {
            EXPECT_EQ(status, 0);
        }
        // A new subscriber matching on the topic alone takes whatever the broker kept; asking for
        // the expected payload here would hide a wrong one behind a timeout.
        const auto kept = subscribe()->waitFor(
            [](const MqttMessage& message) { return message.topic == ROOT + "$state"; }, PATIENCE);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->payload, c.kept);
    }
}

TEST_F(GatewayTest, RepublishesEverythingToABrokerThatCameBack) {
    startGateway();
    awaitBothUnits(*_watcher);
    // The old subscriber's connection ends with the broker, so a new one takes over after the
    // restart.
    _watcher.reset();
    _broker->kill();
    ASSERT_TRUE(_gateway->waitForError(
        [](const std::string& err) {
            // True once the last "connecting" comes after the first "connected", that is, once the
            // gateway tries again after losing the broker. The first test is needed because a
            // missing "connecting" gives npos, which is larger than any position found.
            return err.find("connecting") != std::string::npos &&
                   err.rfind("connecting") > err.find("connected");
        },
        PATIENCE));
    // The unit changes while nobody can hear of it.
    _sim->setValue(3, "LCT", sim::SimValue{4321.0});

    // The new broker keeps nothing of the old one: all it holds comes anew.
    _broker->start();
    auto watcher = subscribe();
    // The configuration still names the port from SetUp and the gateway was not restarted, so
    // online here means it found the returned broker by itself.
    ASSERT_TRUE(watcher->waitFor(ROOT + "$state", "\"online\"", PATIENCE));
    // 4321.0 was set during the outage, so this state cannot be a replay of one published before
    // it.
    ASSERT_TRUE(watcher->waitFor(ROOT + "3/state", "\"LCT\":4321.0,", PATIENCE));
    // Unit 7 is republished after unit 3: a subscriber that came before it
    // would get it live, not as kept by the broker.
    for (const std::string topic : {"$meta", "7/state"})
        ASSERT_TRUE(watcher->waitFor(
            [&](const MqttMessage& message) { return message.topic == ROOT + topic; }, PATIENCE))
            << topic;
    auto late = subscribe();
    for (const std::string topic : {"$state", "$meta", "3/state", "7/state"}) {
        const auto kept = late->waitFor(
            [&](const MqttMessage& message) { return message.topic == ROOT + topic; }, PATIENCE);
        ASSERT_TRUE(kept) << topic;
        EXPECT_TRUE(kept->retained) << topic;
    }
}

TEST_F(GatewayTest, StopsPromptlyWhileTheBrokerIsAway) {
    startGateway();
    // Makes sure the gateway was connected once, so the signal meets it with a lost broker and not
    // during its start.
    ASSERT_TRUE(_watcher->waitFor(ROOT + "$state", "\"online\"", PATIENCE));
    _watcher.reset();
    _broker->kill();
    _gateway->signal(SIGTERM);
    // With no broker to take the offline message, the stop must still end by itself and count as
    // clean.
    EXPECT_EQ(_gateway->finish(PATIENCE).exitStatus, 0);
}

// The log says why the broker turned the gateway away, and which message it
// dropped when the ACL keeps the gateway out of the tree it publishes.
TEST(GatewaySecurity, TheLogSaysWhatTheBrokerRefusedOrDropped) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    // The broker knows one user, whose ACL covers only kalvix/v1/lab1/. The gateway is named
    // gw-test and publishes under kalvix/v1/gw-test/, so even a correct login leaves it outside
    // its tree.
    MosquittoBroker broker(test::BrokerSecurity{{{"lab1", "lab1-secret"}},
                                                "user lab1\ntopic readwrite kalvix/v1/lab1/#\n"});
    const std::string port = std::to_string(broker.port());
    struct Case {
        const char* name;
        const char* password;
        const char* logged;
    };
    // The two rows fail at different stages: the first when connecting, the second only when the
    // logged-in gateway publishes its $state.
    for (const Case& c : {
             Case{"a wrong password", "guessed", "refused (Not authorized)"},
             Case{"a tree the ACL keeps it out of", "lab1-secret",
                  "did not take a message (kalvix/v1/gw-test/$state: Not authorized)"},
         }) {
        SCOPED_TRACE(c.name);
        // Locals are destroyed in reverse order, so at the end of a round the gateway goes before
        // the simulator and the folder it uses.
        TempFolder folder{"kalvix-gateway-test"};
        // The line break at the end of the file is not part of the password, or the second row
        // could not log in.
        const std::string password = folder.write("password", std::string(c.password) + "\n");
        folder.write("ventaro.conf", "[mqtt]\nhost = 127.0.0.1\nport = " + port +
                                         "\ngateway = gw-test\nusername = lab1\npassword_file = " +
                                         password + "\n");
        sim::Simulator sim(sim::SimConfig::bus({3}));
        ChildProcess gateway(KALVIX_GATEWAY_PATH, {"--port", sim.slavePath(), "--interval", "0.1",
                                                   "--config", folder.path().string()});
        // The closing line break is part of the match, so nothing may follow the reason on that
        // line.
        const std::string line =
            "kalvix-gateway: broker 127.0.0.1:" + port + ": " + c.logged + "\n";
        EXPECT_TRUE(gateway.waitForError(
            [&](const std::string& log) { return log.find(line) != std::string::npos; }, PATIENCE))
            << line;
        gateway.signal(SIGTERM);
        const auto result = gateway.finish(PATIENCE);
        // A refusal by the broker does not end the gateway; it runs on until SIGTERM and then
        // stops cleanly.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
    }
}

TEST(GatewayStart, WithoutABrokerToPublishToItDoesNotStart) {
    TempFolder folder("kalvix-gateway-nomqtt");
    struct Case {
        std::string conf;
        std::string said;
    };
    // A gateway that cannot know what others may write takes no writes at all.
    const std::string noLimits = (folder / "no-such-limits.conf").string();
    for (const Case& c :
         {Case{"[communication]\nport = 1\n", "no [mqtt] section"},
          Case{"[mqtt]\nport = 99999\n", "ventaro.conf:2:"},
          Case{"[mqtt]\nport = 1\n[safety]\nlimits = " + noLimits + "\n", "cannot be read"}}) {
        folder.write("ventaro.conf", c.conf);
        const auto result = kalvix::test::runProgram(
            KALVIX_GATEWAY_PATH, {"--port", "sim", "--config", folder.path().string()});
        EXPECT_EQ(result.exitStatus, 1) << c.conf;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

TEST(GatewayOptions, ReadsThePortFormsAndRefusesWhatItCannotUse) {
    const GatewayOptions options =
        parseGatewayOptions({"--port", "sim", "--single", "--interval", "0.5", "--config",
                             "/etc/kalvix", "--limits", "l.conf", "--audit-log", "a.log"});
    EXPECT_EQ(options.limitsFile, "l.conf");
    EXPECT_EQ(options.auditLogFile, "a.log");
    EXPECT_EQ(options.port, "sim");
    EXPECT_TRUE(options.single);
    EXPECT_DOUBLE_EQ(options.intervalSeconds, 0.5);
    EXPECT_EQ(options.configFolder, "/etc/kalvix");
    // The first list spells out its type because the bare braces after it give the compiler
    // nothing to deduce one from. The rows cover a decimal comma, options left without their value
    // and a stray word.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--interval", "1,5"},
                                                  {"--port"},
                                                  {"--baud", "fast"},
                                                  {"poll"},
                                                  {"--limits"}})
        EXPECT_THROW(parseGatewayOptions(wrong), UsageError) << wrong.front();
}

}  // namespace
}  // namespace kalvix::gateway
