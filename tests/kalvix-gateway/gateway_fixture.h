#pragma once
// kalvix-gateway as a service runs it: a child process polling a simulated
// bus (units at 3 and 7) on a pseudo-terminal and publishing to a real
// mosquitto, watched by a real subscriber.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_folder.h"

namespace kalvix::gateway::fixture {

using namespace std::chrono_literals;
using kalvix::test::ChildProcess;
using kalvix::test::MosquittoBroker;
using kalvix::test::MqttMessage;
using kalvix::test::MqttSubscriber;
using kalvix::test::TempFolder;

// Generous: two cores shared by several builds, and the publisher's
// reconnect delay doubles up to 30 s.
constexpr auto PATIENCE = 60s;
const std::string ROOT = "kalvix/v1/gw-test/";

class GatewayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KALVIX_SKIP_WITHOUT_MOSQUITTO();
        _broker = std::make_unique<MosquittoBroker>();
        _folder.write("ventaro.conf",
                      "[mqtt]\nhost = 127.0.0.1\nport = " + std::to_string(_broker->port()) +
                          "\ngateway = gw-test\n");
        _sim = std::make_unique<sim::Simulator>(sim::SimConfig::bus({3, 7}));
        // Subscribed before the gateway starts: the events are not retained.
        _watcher = subscribe();
    }

    std::unique_ptr<MqttSubscriber> subscribe() {
        return std::make_unique<MqttSubscriber>(_broker->port(), ROOT + "#");
    }

    // `more`: further options, after the port, interval and configuration.
    void startGateway(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"--port", _sim->slavePath(), "--interval",
                                      "0.1",    "--config",        _folder.path().string()};
        args.insert(args.end(), more.begin(), more.end());
        _gateway = std::make_unique<ChildProcess>(KALVIX_GATEWAY_PATH, args);
    }

    // Waits for both units' first fresh state.
    void awaitBothUnits(MqttSubscriber& subscriber) {
        ASSERT_TRUE(subscriber.waitFor(ROOT + "3/state", "\"stale\":false", PATIENCE));
        ASSERT_TRUE(subscriber.waitFor(ROOT + "7/state", "\"stale\":false", PATIENCE));
    }

    TempFolder _folder{"kalvix-gateway-test"};
    std::unique_ptr<MosquittoBroker> _broker;
    std::unique_ptr<sim::Simulator> _sim;
    std::unique_ptr<MqttSubscriber> _watcher;
    std::unique_ptr<ChildProcess> _gateway;
};

}  // namespace kalvix::gateway::fixture
