// The connection and its driver thread against the simulator: opening,
// connect failures, queued sends beside polling, broadcasts, disconnecting,
// losing the drivers, and text replies.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "connection_fixture.h"
#include "link/comm.h"
#include "support/port_lock_holder.h"

namespace kalvix {
namespace {

using namespace test;

bool portRegistered(const std::string& port) {
    const auto used = Comm::usedPorts();
    return std::find(used.begin(), used.end(), port) != used.end();
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& prefixes) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        for (const std::string& prefix : prefixes)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

TEST_F(ConnectionTest, OpeningReturnsAtOnceAndTheConnectCommandAnnouncesTheConnection) {
    startSim(paced(sim::SimConfig::bus(busAddresses(20)), 115200));
    Connection& connection = open(busAddresses(20));

    // Connecting 20 units takes some 40 exchanges; none of that has happened yet.
    EXPECT_FALSE(connection.is_connected());
    EXPECT_FALSE(connection.send_cmd_async("LCT", 1.5, 3));
    EXPECT_FALSE(connection.send_text_cmd("GVN"));
    EXPECT_EQ(sim->log().received().find("20GMS8"), std::string::npos);

    ASSERT_TRUE(waitForStates(1));
    ASSERT_EQ(states().size(), 1u);
    EXPECT_TRUE(states()[0].connected);
    EXPECT_FALSE(states()[0].error);
    EXPECT_TRUE(connection.is_connected());
    // The first bytes on the line are the probe of address 1; every unit was
    // switched to binary mode.
    const std::string received = sim->log().received();
    EXPECT_EQ(received.rfind("\x1b"
                             "01"
                             "\x1b",
                             0),
              0u);
    for (int address : {1, 7, 20}) EXPECT_TRUE(sim->binaryMode(address)) << address;
}

TEST_F(ConnectionTest, APortWithoutUnitsGivesOneStateEventNotConnected) {
    startSim(sim::SimConfig::bus({30}));
    Connection& connection = open(busAddresses(2));
    ASSERT_TRUE(waitForStates(1));
    EXPECT_FALSE(states()[0].connected);
    EXPECT_FALSE(states()[0].error);

    // Disconnecting ends every thread before it posts its own event, so that
    // event is the last one: nothing else came from the connect command.
    connection.disconnect();
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(states().size(), 2u);
    EXPECT_FALSE(states()[1].connected);
}

TEST_F(ConnectionTest, DisconnectCutsShortTheReconnectOfAnEmptyBus) {
    startSim(sim::SimConfig::bus({30}));
    Connection& connection = open(busAddresses(20));
    ASSERT_TRUE(waitForStates(1));
    EXPECT_FALSE(states()[0].connected);
    // 20 silent addresses, 3 probes each; then the driver thread starts over.
    constexpr std::size_t probesPerDetection = 20 * 3;
    ASSERT_TRUE(pump.until([&] { return busProbes(sim->log().received()) > probesPerDetection; }));

    connection.disconnect();
    EXPECT_LT(busProbes(sim->log().received()), 2 * probesPerDetection);
    ASSERT_TRUE(waitForStates(2));
    EXPECT_FALSE(states()[1].connected);
}

// The process's resident memory in kB, from /proc/self/statm.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long sizePages = 0, residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(ConnectionTest, TheRegistryDropsConnectionsThatHaveDisconnected) {
    startSim(sim::SimConfig::bus({1}));
    constexpr int cycles = 500;
    constexpr int warmUp = 50;
    long residentAfterWarmUp = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        Connection& connection = openConnected(busAddresses(1));
        // The previous connection, disconnected, went when this one opened.
        ASSERT_EQ(registry.size(), 1u) << "cycle " << cycle;
        const std::size_t statesBefore = receiver.count<StateEvent>();
        connection.disconnect();
        ASSERT_TRUE(connection.hasDisconnected());
        ASSERT_FALSE(portRegistered(sim->slavePath())) << "cycle " << cycle;
        ASSERT_TRUE(waitForStates(statesBefore + 1)) << "cycle " << cycle;
        if (cycle == warmUp) residentAfterWarmUp = residentKilobytes();
    }
    EXPECT_LE(registry.size(), 1u);
    const long residentAtEnd = residentKilobytes();
    std::printf("resident memory after %d cycles: %ld kB, after %d: %ld kB\n", warmUp,
                residentAfterWarmUp, cycles, residentAtEnd);
    RecordProperty("resident_kB_after_warm_up", std::to_string(residentAfterWarmUp));
    RecordProperty("resident_kB_at_end", std::to_string(residentAtEnd));
}

TEST_F(ConnectionTest, AnOldConnectionsLateStateEventNeverReachesTheWindowAfterANewOpening) {
    startSim(sim::SimConfig::bus({1}));
    Connection& first = openConnected(busAddresses(1));
    first.disconnect();  // its "not connected" is queued, not yet delivered
    openConnected(busAddresses(1));
    ASSERT_EQ(states().size(), 2u);
    EXPECT_TRUE(states()[0].connected);
    EXPECT_TRUE(states()[1].connected) << "the first connection's late event came through";
    EXPECT_EQ(registry.size(), 1u);
}

TEST_F(ConnectionTest, DisconnectCutsShortTheFirstDetectionOfAnEmptyBus) {
    startSim(sim::SimConfig::bus({30}));
    Connection& connection = open(busAddresses(20));
    // Some probes of the first detection are out: it is under way.
    ASSERT_TRUE(pump.until([&] { return busProbes(sim->log().received()) >= 3; }));

    connection.disconnect();
    // 20 silent addresses, 3 probes each, would follow had it not been cut.
    EXPECT_LT(busProbes(sim->log().received()), 20u * 3u / 2u);
    EXPECT_FALSE(portRegistered(sim->slavePath())) << "the port is released";
    ASSERT_TRUE(waitForStates(1));
    for (const StateEvent& state : states()) {
        EXPECT_FALSE(state.connected);
        EXPECT_FALSE(state.error) << "a stop is no failure to report: " << *state.error;
    }
}

class ConnectFailureTest : public ConnectionTest {
  protected:
    // Opens `port` and expects exactly one state event: not connected, with an
    // error text holding `fragment`.
    void expectFailure(const std::string& port, const std::string& fragment) {
        const std::size_t before = states().size();
        Connection& connection = openPort(port, busAddresses(2));
        ASSERT_TRUE(waitForStates(before + 1));
        const StateEvent failure = states()[before];
        EXPECT_FALSE(failure.connected);
        ASSERT_TRUE(failure.error);
        EXPECT_NE(failure.error->ToStdString().find(fragment), std::string::npos) << *failure.error;
        EXPECT_FALSE(connection.is_connected());
        EXPECT_EQ(connection.get_stats(), nullptr);  // no driver set was kept

        connection.disconnect();
        ASSERT_TRUE(waitForStates(before + 2));
        EXPECT_EQ(states().size(), before + 2);
    }
};

TEST_F(ConnectFailureTest, APortThatCannotBeOpenedIsReported) {
    expectFailure("/dev/kalvix-no-such-port", "/dev/kalvix-no-such-port");
}

TEST_F(ConnectFailureTest, APortInUseByAnotherConnectionIsReported) {
    startSim(sim::SimConfig::bus({1}));
    openConnected(busAddresses(1));
    expectFailure(sim->slavePath(), "KalvixPortInUseError(" + sim->slavePath() + ")");
}

TEST_F(ConnectFailureTest, APortHeldByAnotherProgramIsReportedBusy) {
    startSim(sim::SimConfig::bus({1}));
    PortLockHolder holder(sim->slavePath());
    ASSERT_TRUE(holder.locked());
    expectFailure(sim->slavePath(), "busy");
}

TEST_F(ConnectionTest, QueuedSendsGoOutInQueueOrderBetweenPollingExchanges) {
    startSim(sim::SimConfig::bus({1, 2}));
    const std::vector<std::string> polled{"LCA", "GE", "1TA", "LPCA"};
    Connection& connection = openConnected(busAddresses(2), watchList({1, 2}, polled));
    ASSERT_TRUE(sim->waitForReceivedSequence("02LPCA\r", 10s));

    ASSERT_TRUE(connection.send_cmd_async("LCT", 1.5, 1));
    ASSERT_TRUE(connection.send_cmd_async(cmds::all().at("LCT"), 0.5, 2));
    ASSERT_TRUE(connection.send_cmd_async("lct", 1.25, 1));
    ASSERT_TRUE(sim->waitForReceivedSequence("01LCT1.25\r", 10s));
    // Let polling go on past the last queued send.
    const std::size_t seen = sim->log().received().size();
    ASSERT_TRUE(sim->waitForReceived(seen + 40, 10s));

    const std::vector<std::string> lines = commandLines(sim->log().received());
    EXPECT_EQ(linesStartingWith(lines, {"01LCT", "02LCT"}),
              (std::vector<std::string>{"01LCT1.5\r", "02LCT0.5\r", "01LCT1.25\r"}));
    EXPECT_EQ(splitExchange(sim->log().entries()), "");
    const auto first = std::find(lines.begin(), lines.end(), "01LCT1.5\r");
    const auto last = std::find(lines.begin(), lines.end(), "01LCT1.25\r");
    EXPECT_NE(first, lines.begin());
    EXPECT_NE(last + 1, lines.end());  // polling went on after the queued sends
    EXPECT_EQ(std::get<double>(*sim->value(1, "LCT")), 1.25);

    // Meanwhile the window received one event per address, in polling order.
    ASSERT_TRUE(pump.until([&] { return receiver.count<MeasurementPayload>() >= 2; }));
    const auto batches = receiver.all<MeasurementPayload>();
    for (int address : {1, 2}) {
        const auto& batch = std::get<MeasurementBatch>(batches[address - 1]);
        ASSERT_EQ(batch.size(), polled.size());
        for (std::size_t i = 0; i < polled.size(); ++i) {
            ASSERT_TRUE(batch[i]);
            EXPECT_EQ(batch[i]->command, polled[i]);
            EXPECT_EQ(batch[i]->address, address);
        }
    }
}

TEST_F(ConnectionTest, AQueuedSendToAddressZeroIsABroadcastAndToAnEmptyAddressSendsNothing) {
    startSim(sim::SimConfig::bus({1, 2}));
    Connection& connection = openConnected(busAddresses(2));
    sim->log().clear();

    EXPECT_THROW(connection.send_cmd_async("NOSUCH", 1.0, 1), CommandLookupError);
    ASSERT_TRUE(connection.send_cmd_async("LCT", 1.75, 0));
    ASSERT_TRUE(connection.send_cmd_async("LCT", 0.25, 9));
    ASSERT_TRUE(connection.send_cmd_async("LCA", std::nullopt, 1));
    ASSERT_TRUE(sim->waitForReceivedSequence("01LCA\r", 10s));
    ASSERT_TRUE(sim->log().waitForSentSequence("01LCA\r", 10s));

    EXPECT_EQ(commandLines(sim->log().received()),
              (std::vector<std::string>{"00LCT1.75\r", "01LCA\r"}));
    EXPECT_EQ(sim->log().sent().rfind("01LCA\r", 0), 0u);  // the broadcast got no echo
    for (int address : {1, 2}) EXPECT_EQ(std::get<double>(*sim->value(address, "LCT")), 1.75);
}

TEST_F(ConnectionTest, DisconnectEndsTheThreadsReleasesThePortAndMayRepeat) {
    startSim(sim::SimConfig::bus({1}));
    Connection& connection = openConnected(busAddresses(1), watchList({1}, {"LCA"}));
    ASSERT_TRUE(sim->waitForReceivedSequence("01LCA\r", 10s));

    const auto start = std::chrono::steady_clock::now();
    connection.disconnect();
    // Both threads are woken, not waited out; a generous bound for slow builds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(connection.is_connected());
    EXPECT_FALSE(portRegistered(sim->slavePath()));
    EXPECT_FALSE(connection.send_cmd_async("LCT", 1.0, 1));

    // The disconnect's own event, then the one of the run that its state check
    // scheduled, having seen the change.
    ASSERT_TRUE(waitForStates(3));
    connection.disconnect();
    ASSERT_TRUE(waitForStates(4));
    const auto events = states();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].connected);
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_FALSE(events[i].connected) << i;
        // Ended by its owner: no event may ask for a reconnect.
        EXPECT_FALSE(events[i].lost) << i;
    }

    // The port is free for a new connection.
    openConnected(busAddresses(1));
    EXPECT_TRUE(states().back().connected);
}

struct LossCase {
    const char* name;
    void (*lose)(sim::Simulator&);
};

class LossTest : public ConnectionTest, public testing::WithParamInterface<LossCase> {};

TEST_P(LossTest, LosingEveryUnitDisconnectsOnTheGuiThread) {
    startSim(sim::SimConfig::bus({1, 2}));
    Connection& connection = openConnected(busAddresses(2), watchList({1, 2}, {"LCA", "GE"}));
    ASSERT_TRUE(sim->waitForReceivedSequence("02GE\r", 10s));

    GetParam().lose(*sim);
    ASSERT_TRUE(waitForStates(2));
    EXPECT_FALSE(states()[1].connected);
    EXPECT_TRUE(states()[1].lost);
    // That event came from the scheduled disconnect, which has released the port.
    EXPECT_FALSE(portRegistered(sim->slavePath()));
    EXPECT_FALSE(connection.is_connected());
}

INSTANTIATE_TEST_SUITE_P(
    Connection, LossTest,
    testing::Values(LossCase{"UnitsFallSilent",
                             [](sim::Simulator& sim) {
                                 for (int address : {1, 2})
                                     sim.setFault(address, sim::FaultSpec::afterLines(
                                                               sim::FaultKind::StopAnswering, 0));
                             }},
                    LossCase{"PtyVanishes", [](sim::Simulator& sim) { sim.vanish(); }}),
    [](const testing::TestParamInfo<LossCase>& info) { return info.param.name; });

TEST_F(ConnectionTest, ATextReplyIsPublishedDecoded) {
    startSim(sim::SimConfig::singleUnit());
    Connection& connection = openConnected(std::nullopt);
    ASSERT_TRUE(connection.send_text_cmd("GVN"));
    ASSERT_TRUE(pump.until([&] { return receiver.count<TextEvent>() == 1; }));
    const TextEvent reply = receiver.all<TextEvent>()[0];
    EXPECT_EQ(reply.echo, "GVN\r");
    EXPECT_TRUE(reply.response.StartsWith("Serial Number: ")) << reply.response;
    EXPECT_TRUE(sim->binaryMode(std::nullopt));  // switched back after the text exchange
}

TEST_F(ConnectionTest, ATextCommandOnABusPublishesNothing) {
    startSim(sim::SimConfig::bus({1}));
    Connection& connection = openConnected(busAddresses(1));
    sim->log().clear();
    ASSERT_TRUE(connection.send_text_cmd("GVN"));
    ASSERT_TRUE(connection.send_cmd_async("LCA", std::nullopt, 1));
    ASSERT_TRUE(sim->waitForReceivedSequence("01LCA\r", 10s));
    EXPECT_EQ(commandLines(sim->log().received()), std::vector<std::string>{"01LCA\r"});

    // The text command ran before the marker; anything it posted comes before
    // the disconnect's event.
    connection.disconnect();
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(receiver.count<TextEvent>(), 0u);
}

}  // namespace
}  // namespace kalvix
