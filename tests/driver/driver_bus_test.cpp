// The driver set on a simulated bus: detection, routing, the single-driver
// arrangement and broadcasts.
#include <gtest/gtest.h>

#include <chrono>

#include "support/sim_bus.h"

namespace kalvix::test {
namespace {

using namespace std::chrono_literals;

TEST(DriverBusDetection, FindsUnitsThreeAndSevenAmongOneToTwenty) {
    SimBus bus(sim::SimConfig::bus({3, 7}), addressRange(1, 20), /*keepLog=*/true);

    EXPECT_EQ(addressesOf(bus.drivers.drivers()), (std::vector<Address>{3, 7}));
    EXPECT_TRUE(bus.drivers.is_connected());
    // An answering address is probed once, a silent one three times; then the
    // units found are switched to binary mode.
    std::string expected;
    for (int address = 1; address <= 20; ++address) {
        const int probes = (address == 3 || address == 7) ? 1 : Drivers::PROBES_PER_ADDRESS;
        for (int probe = 0; probe < probes; ++probe) expected += busProbe(address);
    }
    expected += commandLine("03GMS8") + commandLine("07GMS8");
    EXPECT_EQ(bus.received(), expected);
    EXPECT_TRUE(bus.simulator.binaryMode(3));
    EXPECT_TRUE(bus.simulator.binaryMode(7));
    EXPECT_EQ(portBaudrate(bus.simulator.slavePath()), 115200);
}

TEST(DriverBusDetection, AUnitThatAnswersOnlyItsThirdProbeIsFound) {
    sim::Simulator simulator(sim::SimConfig::bus({4, 6}));
    simulator.setFault(4, sim::FaultSpec::byCount(sim::FaultKind::IgnoreProbes, 2));
    simulator.setFault(6, sim::FaultSpec::byCount(sim::FaultKind::IgnoreProbes, 3));
    Drivers drivers(simulator.slavePath(), false, std::vector<int>{4, 6});

    drivers.connect();

    EXPECT_EQ(addressesOf(drivers.drivers()), (std::vector<Address>{4}));
    EXPECT_EQ(simulator.log().received(), busProbe(4) + busProbe(4) + busProbe(4) + busProbe(6) +
                                              busProbe(6) + busProbe(6) + commandLine("04GMS8"));
}

TEST(DriverBusDetection, AUnitFailingItsSwitchToBinaryStaysKnownButLost) {
    sim::Simulator simulator(sim::SimConfig::bus(addressRange(1, 20)));
    // Both attempts of unit 5's switch get a wrong echo.
    simulator.setFault(5, sim::FaultSpec::byCount(sim::FaultKind::WrongEcho, 2));
    Drivers drivers(simulator.slavePath(), false, addressRange(1, 20));
    setDiagnosticStream(stderr);  // the echo-mismatch lines are no test output
    drivers.connect();
    setDiagnosticStream(stdout);

    EXPECT_TRUE(drivers.is_connected());
    EXPECT_EQ(drivers.drivers().size(), 20u);
    for (const auto& [address, driver] : drivers.drivers()) {
        EXPECT_EQ(driver->is_connected(), address != Address{5}) << *address;
    }
    const auto failures = drivers.switchFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].address, Address{5});
    EXPECT_EQ(failures[0].error, "KalvixEchoDiffersError(GMS)");
    // The lost unit gets nothing more; its neighbours answer in binary mode.
    simulator.log().clear();
    EXPECT_TRUE(std::holds_alternative<NotConnected>(drivers.sendCmd("LCA", {}, 5)));
    EXPECT_EQ(simulator.log().received(), "");
    EXPECT_TRUE(std::holds_alternative<Measurement>(drivers.sendCmd("LCA", {}, 6)));
}

TEST(DriverBusRouting, AnAddressWithoutDriverGetsNothingSent) {
    SimBus bus(sim::SimConfig::bus({3, 7}), std::vector<int>{3, 5, 7});

    EXPECT_TRUE(std::holds_alternative<std::monostate>(bus.drivers.sendCmd("LCA", {}, 5)));
    // Address 0 is the broadcast address, never a registered driver.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(bus.drivers.sendCmd("LCA", {}, 0)));
    // An unknown name is not even looked up when nobody would receive it.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(bus.drivers.sendCmd("NOSUCH", {}, 5)));
    EXPECT_EQ(bus.drivers.sendTextCmd("GVN", 5).outcome(), TextOutcome::NoDriver);
    EXPECT_EQ(bus.drivers.sendTextCmdReturnEcho("GVN", 5).outcome(), TextOutcome::NoDriver);
    EXPECT_EQ(bus.received(), "");
}

TEST(DriverBusRouting, ANameIsResolvedAndSentAsTheRecordSpellsIt) {
    SimBus bus(sim::SimConfig::bus({3, 7}), std::vector<int>{3, 7});

    SendResult result = bus.drivers.send_command("lct", ParamValue{1.5}, 7);

    const auto* measurement = std::get_if<Measurement>(&result);
    ASSERT_NE(measurement, nullptr);
    EXPECT_EQ(measurement->command, "LCT");
    EXPECT_EQ(measurement->address, Address{7});
    ASSERT_TRUE(measurement->value.has_value());
    EXPECT_EQ(std::get<double>(*measurement->value), 1.5);
    EXPECT_EQ(bus.received(), commandLine("07LCT1.5"));
    EXPECT_THROW(bus.drivers.sendCmd("NOSUCH", {}, 7), CommandLookupError);
    EXPECT_THROW(bus.drivers.sendCmd(CommandPtr{}, {}, 7), TypeError);
}

TEST(DriverBusRouting, TextCommandsGoThroughTheDriversAddress) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});

    TextResult<Comm::EchoedText> reply = bus.drivers.sendTextCommandReturnEcho("GVN", 3);

    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->echo, "03GVN\r");
    EXPECT_TRUE(reply->reply.starts_with("Serial Number:")) << reply->reply;
    EXPECT_EQ(bus.received(), textExchange(3, "GVN"));
}

TEST(DriverBusSingle, OneDriverWithoutAddressRunsAt9600AndSendsWithoutPrefix) {
    SimBus bus(sim::SimConfig::singleUnit(), std::nullopt, /*keepLog=*/true);

    EXPECT_EQ(addressesOf(bus.drivers.drivers()), (std::vector<Address>{std::nullopt}));
    EXPECT_EQ(portBaudrate(bus.simulator.slavePath()), 9600);
    // The single-driver probe, then binary mode on without address (once more
    // should the first echo have been spoilt, see muteEscapeAnswers).
    EXPECT_TRUE(bus.received().starts_with("\x1b" + commandLine("GMS8")))
        << quotedBytes(bus.received());
    EXPECT_TRUE(bus.simulator.binaryMode(std::nullopt));

    muteEscapeAnswers(bus.simulator);
    bus.simulator.log().clear();
    SendResult result = bus.drivers.sendCmd("LCT", ParamValue{2.5});
    const auto* measurement = std::get_if<Measurement>(&result);
    ASSERT_NE(measurement, nullptr);
    EXPECT_EQ(measurement->address, std::nullopt);
    EXPECT_EQ(bus.received(), commandLine("LCT2.5"));
}

TEST(DriverBusSingle, ConnectingWithoutASingleDriverEnds) {
    // A unit on a bus does not answer the single-driver probe.
    SimBus bus(sim::SimConfig::bus({1}), std::nullopt, /*keepLog=*/true);

    EXPECT_TRUE(bus.drivers.drivers().empty());
    EXPECT_FALSE(bus.drivers.is_connected());
    EXPECT_TRUE(bus.drivers.isPortOpen());
    // It kept probing for a while before giving up.
    EXPECT_GE(bus.received().size(), 3u);
    EXPECT_EQ(bus.received().find_first_not_of('\x1b'), std::string::npos);
}

TEST(DriverBusBroadcast, IsWrittenEvenWithoutDetectedDrivers) {
    SimBus bus(sim::SimConfig::bus({1, 2}), std::vector<int>{});
    ASSERT_TRUE(bus.drivers.drivers().empty());

    bus.drivers.broadcast_command("LCT", ParamValue{1.25});
    bus.drivers.broadcast_command(cmds::all().at("LCB"), ParamValue{0.5});

    // Nothing answers a broadcast: wait until the simulator has taken it in.
    const std::string expected = commandLine("00LCT1.25") + commandLine("00LCB0.5");
    ASSERT_TRUE(bus.simulator.waitForReceived(expected.size(), 10s));
    EXPECT_EQ(bus.received(), expected);
    EXPECT_EQ(bus.simulator.value(2, "LCT"), std::optional<sim::SimValue>(1.25));
    EXPECT_EQ(bus.drivers.get_stats().get_num_commands_broadcasted().at(0), 2u);
}

TEST(DriverBusLifecycle, ConnectDoesNothingWhileConnectedAndDisconnectReleasesThePort) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    const std::shared_ptr<Driver> first = bus.drivers.driver(3);

    bus.drivers.connect();
    EXPECT_EQ(bus.received(), "");
    EXPECT_EQ(bus.drivers.driver(3), first);

    bus.drivers.disconnect();
    EXPECT_FALSE(bus.drivers.is_connected());
    EXPECT_FALSE(bus.drivers.isPortOpen());
    EXPECT_EQ(bus.drivers.driver(3), first);  // the map is kept
    // The port is free again: another link can take it.
    Comm other(bus.simulator.slavePath());
    EXPECT_NO_THROW(other.connect());
    other.disconnect();

    bus.drivers.connect();
    EXPECT_TRUE(bus.drivers.is_connected());
    EXPECT_NE(bus.drivers.driver(3), first);  // found again: a new record
}

TEST(DriverBusLifecycle, APortInUseIsReportedAndSwallowedByReconnect) {
    sim::Simulator simulator(sim::SimConfig::bus({3}));
    Comm holder(simulator.slavePath());
    holder.connect();
    Drivers drivers(simulator.slavePath(), false, std::vector<int>{3});

    EXPECT_THROW(drivers.connect(), KalvixPortInUseError);
    EXPECT_NO_THROW(drivers.reconnect());
    EXPECT_FALSE(drivers.is_connected());
}

}  // namespace
}  // namespace kalvix::test
