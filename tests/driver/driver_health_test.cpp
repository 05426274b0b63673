// A driver's health on a simulated bus: time-outs count, other failures do
// not, and a bus whose drivers are all lost finds them again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/sim_bus.h"

namespace kalvix::test {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::FaultSpec;

class DriverHealthTest : public ::testing::Test {
  protected:
    // Makes the driver at `address` time out `count` times in a row, one
    // exchange each (no retry).
    void timeOut(int address, int count) {
        bus.simulator.setFault(address, FaultSpec::byCount(FaultKind::NoEcho, count));
        for (int i = 0; i < count; ++i) {
            EXPECT_THROW(bus.drivers.sendCmd("LCA", {}, address, false), SerialTimeoutError);
        }
    }
    bool measures(int address) {
        SendResult result = bus.drivers.sendCmd("LCA", {}, address);
        return std::holds_alternative<Measurement>(result);
    }

    SimBus bus{sim::SimConfig::bus({3, 7}), std::vector<int>{3, 7}};
};

TEST_F(DriverHealthTest, FourTimeOutsThenASuccessStartTheCountAfresh) {
    // With retry, one failed send is one time-out, however many attempts it took.
    bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 2));
    EXPECT_THROW(bus.drivers.sendCmd("LCA", {}, 3, true), SerialTimeoutError);
    EXPECT_EQ(bus.drivers.driver(3)->connectionErrorCount(), 1);
    timeOut(3, 3);
    EXPECT_EQ(bus.drivers.driver(3)->connectionErrorCount(), 4);
    EXPECT_TRUE(bus.drivers.driver(3)->is_connected());

    EXPECT_TRUE(measures(3));
    EXPECT_EQ(bus.drivers.driver(3)->connectionErrorCount(), 0);

    // Four more do not reach the limit: the count started again at 0.
    timeOut(3, 4);
    EXPECT_TRUE(bus.drivers.driver(3)->is_connected());
}

TEST_F(DriverHealthTest, FiveTimeOutsMarkTheDriverLostAndSilenceIt) {
    timeOut(3, 5);

    const std::shared_ptr<Driver> lost = bus.drivers.driver(3);
    EXPECT_FALSE(lost->is_connected());
    EXPECT_EQ(lost->connectionErrorCount(), DriverHealth::MAX_CONNECTION_ERRORS);
    bus.simulator.log().clear();
    EXPECT_TRUE(std::holds_alternative<NotConnected>(bus.drivers.sendCmd("LCA", {}, 3)));
    // Even an unknown name: a lost driver is not asked anything.
    EXPECT_TRUE(std::holds_alternative<NotConnected>(bus.drivers.sendCmd("NOSUCH", {}, 3)));
    EXPECT_EQ(bus.drivers.sendTextCmd("GVN", 3).outcome(), TextOutcome::NotAnswered);
    EXPECT_EQ(bus.received(), "");
}

struct HarmlessFault {
    FaultKind kind;
    const char* command;
    const char* name;
};

class FailuresOtherThanTimeOuts : public DriverHealthTest,
                                  public ::testing::WithParamInterface<HarmlessFault> {};

TEST_P(FailuresOtherThanTimeOuts, NeitherCountNorMarkTheDriverLost) {
    timeOut(3, 4);
    const HarmlessFault fault = GetParam();
    constexpr int FAILURES = 8;
    bus.simulator.setFault(3, FaultSpec::byCount(fault.kind, FAILURES));

    for (int i = 0; i < FAILURES; ++i) {
        EXPECT_THROW(bus.drivers.sendCmd(fault.command, {}, 3, false), KalvixCommError);
    }

    EXPECT_EQ(bus.drivers.driver(3)->connectionErrorCount(), 4);
    EXPECT_TRUE(bus.drivers.driver(3)->is_connected());
    // A failed text exchange other than a time-out is no answer, and no harm.
    bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::WrongEcho, 2));
    EXPECT_EQ(bus.drivers.sendTextCmd("GVN", 3).outcome(), TextOutcome::NotAnswered);
    EXPECT_EQ(bus.drivers.driver(3)->connectionErrorCount(), 4);
    bus.simulator.clearFaults(3);
    bus.drivers.driver(3)->comm().setBinaryMode(true, 3);
    EXPECT_TRUE(measures(3));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailuresOtherThanTimeOuts,
    ::testing::Values(HarmlessFault{FaultKind::WrongChecksum, "LCA", "WrongChecksum"},
                      HarmlessFault{FaultKind::InvalidBool, "L", "InvalidBool"},
                      HarmlessFault{FaultKind::WrongEcho, "LCA", "WrongEcho"},
                      HarmlessFault{FaultKind::PartialEcho, "LCA", "PartialEcho"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverHealthTest, ALostDriverStaysExcludedUntilTheWholeBusIsFoundAgain) {
    timeOut(7, 5);
    EXPECT_FALSE(bus.drivers.driver(7)->is_connected());
    EXPECT_TRUE(bus.drivers.is_connected());

    // While 3 is healthy the bus counts as connected, so reconnecting probes
    // nothing and 7 stays excluded.
    bus.simulator.clearFaults();
    bus.simulator.log().clear();
    bus.drivers.reconnect();
    EXPECT_EQ(bus.received(), "");
    EXPECT_TRUE(std::holds_alternative<NotConnected>(bus.drivers.sendCmd("LCA", {}, 7)));
    EXPECT_TRUE(measures(3));

    timeOut(3, 5);
    EXPECT_FALSE(bus.drivers.is_connected());

    bus.simulator.clearFaults();
    bus.simulator.log().clear();
    bus.drivers.reconnect();
    EXPECT_TRUE(bus.drivers.is_connected());
    EXPECT_EQ(bus.received(),
              busProbe(3) + busProbe(7) + commandLine("03GMS8") + commandLine("07GMS8"));
    EXPECT_TRUE(measures(7));
    EXPECT_TRUE(measures(3));
}

TEST(DriverHealthProbing, LostDriversAreProbedInTurnAndEveryChangeIsHeardInOrder) {
    sim::Simulator simulator(sim::SimConfig::bus({3, 5, 7}));
    Drivers drivers(simulator.slavePath(), false, std::vector<int>{3, 5, 7});
    std::mutex heardMutex;  // guards heard: the listener runs on the sending thread
    std::vector<std::pair<int, bool>> heard;
    drivers.setHealthListener([&](Address address, bool healthy) {
        std::lock_guard lock(heardMutex);
        heard.emplace_back(address.value_or(-1), healthy);
    });
    drivers.connect();
    auto lose = [&](int address) {
        simulator.setFault(address, FaultSpec::afterLines(FaultKind::StopAnswering, 0));
        for (int i = 0; i < DriverHealth::MAX_CONNECTION_ERRORS; ++i)
            EXPECT_THROW(drivers.sendCmd("LCA", {}, address, false), SerialTimeoutError);
    };
    lose(7);
    lose(5);

    // Still silent: one probe per call, each lost address in its turn.
    simulator.log().clear();
    drivers.probeOneLost();
    drivers.probeOneLost();
    drivers.probeOneLost();
    EXPECT_EQ(simulator.log().received(), busProbe(5) + busProbe(7) + busProbe(5));
    EXPECT_FALSE(drivers.driver(5)->is_connected());

    simulator.clearFaults();
    simulator.log().clear();
    drivers.probeOneLost();  // 7's turn
    drivers.probeOneLost();
    EXPECT_EQ(simulator.log().received(),
              busProbe(7) + commandLine("07GMS8") + busProbe(5) + commandLine("05GMS8"));
    EXPECT_TRUE(std::holds_alternative<Measurement>(drivers.sendCmd("LCA", {}, 5)));
    EXPECT_TRUE(std::holds_alternative<Measurement>(drivers.sendCmd("LCA", {}, 7)));

    simulator.log().clear();
    drivers.probeOneLost();
    EXPECT_EQ(simulator.log().received(), "") << "nothing is lost, nothing is probed";
    std::lock_guard lock(heardMutex);
    EXPECT_EQ(heard,
              (std::vector<std::pair<int, bool>>{{7, false}, {5, false}, {7, true}, {5, true}}));
}

TEST_F(DriverHealthTest, AClosedPortMarksTheDriverLostAtOnce) {
    bus.simulator.vanish();

    // Whatever the exchange ends with, the port is gone afterwards.
    try {
        bus.drivers.sendCmd("LCA", {}, 3, false);
    } catch (const SerialError&) {
    }

    EXPECT_FALSE(bus.drivers.isPortOpen());
    EXPECT_FALSE(bus.drivers.is_connected());
}

TEST(DriverOnItsOwn, ConnectsAndReconnectsThroughTheSingleProbe) {
    sim::Simulator single(sim::SimConfig::singleUnit());
    Drivers drivers(single.slavePath());
    drivers.connect();
    const std::shared_ptr<Driver> driver = drivers.driver(std::nullopt);
    ASSERT_NE(driver, nullptr);
    driver->disconnect();
    EXPECT_FALSE(driver->is_connected());
    EXPECT_FALSE(drivers.isPortOpen());

    single.log().clear();
    driver->connect();
    EXPECT_TRUE(driver->is_connected());
    EXPECT_TRUE(single.log().received().starts_with("\x1b" + commandLine("GMS8")));
    // A healthy driver does not connect again.
    single.log().clear();
    driver->connect();
    EXPECT_EQ(single.log().received(), "");

    // Reconnecting uses the probe of a driver without address, then switches
    // binary mode on without address.
    driver->disconnect();
    driver->comm().connect();
    single.log().clear();
    driver->reconnect();
    EXPECT_TRUE(driver->is_connected());
    EXPECT_TRUE(single.log().received().starts_with("\x1b" + commandLine("GMS8")));
}

TEST(DriverOnItsOwn, ConnectingWhileTheLinkHoldsThePortIsRefused) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    const std::shared_ptr<Driver> driver = bus.drivers.driver(3);
    bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 5));
    for (int i = 0; i < 5; ++i) EXPECT_THROW(driver->sendCmd("GE", {}, false), SerialTimeoutError);

    // The port is still open and registered by the bus's own link.
    EXPECT_THROW(driver->connect(), KalvixPortInUseError);
    EXPECT_FALSE(driver->is_connected());
}

// The driver thread re-detects the bus while the polling thread sends: the
// driver map and each driver's health are shared between them.
TEST(DriverBusThreads, SendsRunWhileTheBusIsFoundAgain) {
    SimBus bus(sim::SimConfig::bus({3, 7}), std::vector<int>{3, 7});
    std::atomic<bool> stop{false};
    std::atomic<int> measurements{0};

    std::thread poller([&] {
        while (!stop.load()) {
            for (int address : {3, 7}) {
                try {
                    SendResult result = bus.drivers.sendCmd("LCA", {}, address, false);
                    if (std::holds_alternative<Measurement>(result)) ++measurements;
                } catch (const SerialError&) {
                } catch (const KalvixError&) {
                }
                bus.drivers.is_connected();
            }
        }
    });

    for (int round = 0; round < 5; ++round) {
        const int before = measurements.load();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (measurements.load() < before + 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        bus.drivers.disconnect();
        bus.drivers.connect();
        if (std::shared_ptr<Driver> driver = bus.drivers.driver(3)) driver->readConfig();
    }
    stop = true;
    poller.join();

    EXPECT_GE(measurements.load(), 15);
    EXPECT_EQ(addressesOf(bus.drivers.drivers()), (std::vector<Address>{3, 7}));
    EXPECT_TRUE(bus.drivers.is_connected());
}

}  // namespace
}  // namespace kalvix::test
