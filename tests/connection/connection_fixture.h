#pragma once
// A connection layer against the in-process simulator, with a receiver for its
// events and a loop to pump them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/connections.h"
#include "event_pump.h"
#include "sim/simulator.h"
#include "support/sim_traffic.h"

namespace kalvix::test {

// The map form of the watch list: each command at each address, address by address.
inline std::vector<WatchItem> watchList(const std::vector<int>& addresses,
                                        const std::vector<std::string>& commands) {
    std::vector<WatchItem> items;
    for (int address : addresses)
        for (const std::string& command : commands)
            items.push_back(WatchEntry{command, std::nullopt, address});
    return items;
}

class ConnectionTest : public testing::Test {
  protected:
    void startSim(sim::SimConfig config) {
        sim = std::make_unique<sim::Simulator>(std::move(config));
    }
    static sim::SimConfig paced(sim::SimConfig config, int baud) {
        config.paceBaud = baud;
        return config;
    }

    Connection& open(std::optional<std::vector<int>> addresses,
                     std::optional<std::vector<WatchItem>> watch = std::nullopt) {
        return openPort(sim->slavePath(), std::move(addresses), std::move(watch));
    }
    Connection& openPort(const std::string& port, std::optional<std::vector<int>> addresses,
                         std::optional<std::vector<WatchItem>> watch = std::nullopt) {
        ConnectionOptions options;
        options.addresses = std::move(addresses);
        options.watcherCommands = std::move(watch);
        options.eventReceiver = &receiver;
        options.measurementReceiver = &receiver;
        return registry.open_connection(port, std::move(options));
    }

    std::vector<StateEvent> states() const { return receiver.all<StateEvent>(); }
    bool waitForStates(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        return pump.until([&] { return receiver.count<StateEvent>() >= count; }, timeout);
    }
    // Opens and waits for the connect command's announcement.
    Connection& openConnected(std::optional<std::vector<int>> addresses,
                              std::optional<std::vector<WatchItem>> watch = std::nullopt) {
        const std::size_t before = receiver.count<StateEvent>();
        Connection& connection = open(std::move(addresses), std::move(watch));
        EXPECT_TRUE(waitForStates(before + 1));
        EXPECT_TRUE(connection.is_connected());
        return connection;
    }

    // Declared in this order so that the connections (and their threads) end
    // first, while the loop, the receiver and the simulator still exist.
    std::unique_ptr<sim::Simulator> sim;
    EventRecorder receiver;
    EventPump pump;
    Connections registry;
};

}  // namespace kalvix::test
