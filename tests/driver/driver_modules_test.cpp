// Module probes, the configuration read and the resets of one driver on a
// simulated bus.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/sim_bus.h"

namespace kalvix::test {
namespace {

using sim::FaultKind;
using sim::FaultSpec;

// Builds a bus with one unit. The unit replaces the whole entry made by SimConfig::bus, so a trait
// the test leaves alone has the default of UnitConfig, not one that bus() may have chosen.
sim::SimConfig busWithUnit(int address, sim::UnitConfig unit) {
    sim::SimConfig config = sim::SimConfig::bus({address});
    config.units[address] = std::move(unit);
    return config;
}

TEST(DriverConfigRead, FindsTheFittedModulesAndTheIdentity) {
    sim::UnitConfig unit;
    // With no pilot and neither a "C" nor a "4" TEC, three of the six probes below are refused, so
    // the read has to tell fitted modules from missing ones.
    unit.pilot = false;
    unit.tecPrefixes = {"1", "2", "L", "3"};
    unit.serialNumber = 4321;
    unit.softwareVersion = 2029;
    unit.deviceType = 474;
    unit.tableTop = true;
    SimBus bus(busWithUnit(3, unit), std::vector<int>{3});
    const std::shared_ptr<Driver> driver = bus.drivers.driver(3);

    driver->readConfig();

    // The TEC modules "1" and "2" exist on the unit but are never asked for.
    EXPECT_EQ(driver->moduleNames(),
              (std::vector<std::string>{"general", "laser", "tec3", "tecL"}));
    EXPECT_EQ(driver->serialNumber(), 4321);
    EXPECT_EQ(driver->softwareVersion(), 2029);
    EXPECT_EQ(driver->deviceType(), 474);
    EXPECT_TRUE(driver->isTableTop());
    // Each probe is a text exchange; the identity is read in binary mode.
    std::string expected;
    // The order of the probes on the wire. The names above come back sorted instead, so "tec3"
    // stands before "tecL" although LTC is asked before 3TC.
    for (const char* probe : {"L", "PL", "LTC", "CTC", "3TC", "4TC"}) {
        expected += textExchange(3, probe);
    }
    for (const char* identity : {"03GVN", "03GVS", "03GVT", "03GX"}) {
        expected += commandLine(identity);
    }
    // Detection's traffic is not in the log, as the bus was built without keepLog. The exact
    // comparison also proves that no 1TC or 2TC went out.
    EXPECT_EQ(bus.received(), expected);

    const auto modules = driver->modules();
    EXPECT_EQ(modules.at("laser")->toString(), "<ModuleLaser|present>");
    EXPECT_EQ(modules.at("tec3")->toString(), "<ModuleTec'3'|present>");
    EXPECT_EQ(modules.at("general")->toString(), "<ModuleGeneral|present>");
}

TEST(DriverConfigRead, ALostDriverIsNotRead) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 5));
    // Without retry each send uses up one of the five faults. The fifth time-out reaches
    // DriverHealth::MAX_CONNECTION_ERRORS and marks the driver lost.
    for (int i = 0; i < 5; ++i) {
        EXPECT_THROW(bus.drivers.sendCmd("GE", {}, 3, false), SerialTimeoutError);
    }
    const std::shared_ptr<Driver> driver = bus.drivers.driver(3);
    bus.simulator.log().clear();

    driver->readConfig();

    // Not even "general" is listed, though it needs no probe. The faults are used up by now, so it
    // is the lost state that keeps the line quiet, not the simulator.
    EXPECT_TRUE(driver->modules().empty());
    EXPECT_EQ(driver->serialNumber(), std::nullopt);
    EXPECT_EQ(bus.received(), "");
}

TEST(DriverModules, ProbeAndSendThroughTheirOwnTable) {
    sim::UnitConfig unit;
    unit.pilot = false;
    SimBus bus(busWithUnit(3, unit), std::vector<int>{3});
    // The driver map keeps the driver alive after this temporary pointer is gone. Connecting the
    // bus anew puts a new record in the map, so a test that does so should hold the shared_ptr
    // instead.
    Driver& driver = *bus.drivers.driver(3);
    ModuleGeneral general(driver);
    ModulePilot pilot(driver);
    ModuleTec tecC(driver, "C");
    // Until checkPresence has run, the text shows neither "present" nor "absent".
    EXPECT_EQ(pilot.toString(), "<ModulePilot>");

    EXPECT_EQ(general.checkPresence(), true);
    EXPECT_EQ(bus.received(), "");  // the general part needs no probe
    EXPECT_EQ(pilot.checkPresence(), false);
    EXPECT_EQ(tecC.checkPresence(), false);
    EXPECT_EQ(pilot.toString(), "<ModulePilot|absent>");
    EXPECT_EQ(tecC.toString(), "<ModuleTec'C'|absent>");
    EXPECT_EQ(bus.received(), textExchange(3, "PL") + textExchange(3, "CTC"));

    bus.simulator.log().clear();
    ModuleLaser laser(driver);
    // Both calls find the lower-case name in the laser's table and send it as the record spells
    // it. The check is a text exchange, the send a single binary-mode line.
    EXPECT_TRUE(laser.checkCmd("lcb"));
    SendResult result = laser.sendCmd("lct", ParamValue{1.5});
    EXPECT_TRUE(std::holds_alternative<Measurement>(result));
    EXPECT_EQ(bus.received(), textExchange(3, "LCB") + commandLine("03LCT1.5"));
    // The laser's table has no pilot commands.
    EXPECT_THROW(laser.sendCmd("PP"), CommandLookupError);
}

// Probing a command means sending it, and a bare GD is itself the reset (see driver.reset()
// below). Both overloads, by record and by name, must therefore answer true from the name alone.
TEST(DriverCommandProbe, NeverSendsTheDefaultsReset) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    Driver& driver = *bus.drivers.driver(3);

    EXPECT_TRUE(driver.checkCmd(*cmds::all().at("GD")));
    EXPECT_TRUE(driver.checkCmd("GD"));
    EXPECT_EQ(bus.received(), "");
}

TEST(DriverCommandProbe, ATimeOutMeansNotUnderstoodAndCostsNoHealth) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    Driver& driver = *bus.drivers.driver(3);
    // Both attempts of the switch to text mode go unanswered.
    bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 2));

    EXPECT_FALSE(driver.checkCmd("LCT"));

    // Statistics count each attempt, so one probe with its retry gives 2 under address 3, besides
    // the probe's own entry under no address.
    const CountMap timedOut = bus.drivers.get_stats().get_num_commands_timed_out();
    EXPECT_EQ(timedOut.at(std::nullopt), 1u);  // the probe's own count
    EXPECT_EQ(timedOut.at(3), 2u);             // the two attempts
    // A time-out of sendCmd would count here. If probes did too, five unanswered ones in a row
    // would mark a working unit lost.
    EXPECT_EQ(driver.connectionErrorCount(), 0);
    EXPECT_TRUE(driver.is_connected());
}

TEST(DriverCommandProbe, AClosedPortUnderstandsNothing) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    Driver& driver = *bus.drivers.driver(3);
    // Disconnecting keeps the driver map, so the reference above stays valid. The probe then
    // reports false and does not throw.
    bus.drivers.disconnect();
    EXPECT_FALSE(driver.checkCmd("LCT"));
}

// One device and the text command its reset must send, without address.
struct ResetCase {
    std::uint16_t deviceType;
    std::uint16_t softwareVersion;
    const char* command;
};

class DriverDefaultsReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(DriverDefaultsReset, SendsTheCommandTheDeviceCallsFor) {
    sim::UnitConfig unit;
    unit.deviceType = GetParam().deviceType;
    unit.softwareVersion = GetParam().softwareVersion;
    SimBus bus(busWithUnit(3, unit), std::vector<int>{3});
    // The code is set in every case, so the GD and GDEFAULT rows also show that having a code does
    // not by itself select DP.
    bus.drivers.setDriverSettings(DriverSettings{"0815", std::nullopt});
    Driver& driver = *bus.drivers.driver(3);
    // The choice rests on the type and version read here; without them reset() falls back to GD,
    // as the next test shows.
    driver.readConfig();
    bus.simulator.log().clear();

    driver.reset();

    EXPECT_EQ(bus.received(), textExchange(3, GetParam().command));
}

// Type 474 changes from GD to GDEFAULT between versions 2029 and 2030. Type 100 stays with GD at
// 2030, so the version alone does not decide. Types 142, 366 and 428 get DP followed by the code,
// 366 even at version 1000.
INSTANTIATE_TEST_SUITE_P(
    DeviceTypes, DriverDefaultsReset,
    ::testing::Values(ResetCase{474, 2029, "GD"}, ResetCase{474, 2030, "GDEFAULT"},
                      ResetCase{474, 2100, "GDEFAULT"}, ResetCase{142, 2030, "DP0815"},
                      ResetCase{366, 1000, "DP0815"}, ResetCase{428, 2030, "DP0815"},
                      ResetCase{100, 2030, "GD"}));

TEST(DriverDefaultsResetChoice, BeforeTheConfigurationReadIsGd) {
    SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
    Driver& driver = *bus.drivers.driver(3);

    driver.reset();

    EXPECT_EQ(bus.received(), textExchange(3, "GD"));
}

TEST(DriverDefaultsResetChoice, WithoutTheDeviceCodeFailsAndSendsNothing) {
    sim::UnitConfig unit;
    unit.deviceType = 142;
    SimBus bus(busWithUnit(3, unit), std::vector<int>{3});
    Driver& driver = *bus.drivers.driver(3);
    driver.readConfig();
    bus.simulator.log().clear();

    // Caught by hand, since EXPECT_THROW would not give access to the setting's name and the
    // message.
    try {
        driver.reset();
        ADD_FAILURE() << "reset without a device code";
    } catch (const KalvixSettingMissingError& error) {
        EXPECT_EQ(error.setting(), DEVICE_RESET_CODE_SETTING);
        EXPECT_STREQ(error.what(), "KalvixSettingMissingError(device reset code)");
    }
    EXPECT_EQ(bus.received(), "");
}

TEST(DriverSettingsCodes, OfTheWrongShapeAreRefused) {
    // The first code has four digits, the second five, and leading zeros count. The extra
    // parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_NO_THROW((DriverSettings{"0000", "12345"}.validate()));
    // Each entry spoils one code and leaves the other unset, so only the spoilt one can cause the
    // refusal.
    for (const DriverSettings& bad :
         {DriverSettings{"123", std::nullopt}, DriverSettings{"12a4", std::nullopt},
          DriverSettings{std::nullopt, "1234"}, DriverSettings{std::nullopt, "123456"}}) {
        EXPECT_THROW(bad.validate(), std::invalid_argument);
    }
}

class DriverSoftReset : public ::testing::Test {
  protected:
    sim::SimConfig singleUnit(bool tableTop) {
        sim::SimConfig config = sim::SimConfig::singleUnit();
        // A unit without address takes its traits from the defaults, not from the units map that
        // busWithUnit fills.
        config.defaults.tableTop = tableTop;
        return config;
    }
};

TEST_F(DriverSoftReset, FindsTheDriverAgainAndSendsTheCode) {
    SimBus bus(singleUnit(true), std::nullopt);
    bus.drivers.setDriverSettings(DriverSettings{std::nullopt, "54321"});
    Driver& driver = *bus.drivers.driver(std::nullopt);
    // A late answer to an ESC can spoil the echo of an exchange, so these answers are off while
    // the configuration is read. They must be on again before softReset, which finds the unit by
    // them.
    muteEscapeAnswers(bus.simulator);
    driver.readConfig();
    ASSERT_TRUE(driver.isTableTop());
    unmuteEscapeAnswers(bus.simulator);
    bus.simulator.log().clear();

    ::testing::internal::CaptureStdout();
    driver.softReset();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out,
              "Soft reset. Please switch back to external control...\n"
              "Reconnected after soft reset.\n");
    const std::string received = bus.received();
    // "DR" goes out without a leading ESC; then probes until the unit answers.
    EXPECT_TRUE(received.starts_with("DR\r\x1b")) << quotedBytes(received);
    // Then binary mode on and the code in text mode, all without address.
    EXPECT_TRUE(received.find(commandLine("GMS8")) < received.find(commandLine("GP54321")))
        << quotedBytes(received);
    // This also catches a missing GP line, which the comparison above would let pass because npos
    // is greater than any position.
    EXPECT_TRUE(received.ends_with(commandLine("GP54321") + commandLine("GMS8")))
        << quotedBytes(received);
    EXPECT_TRUE(driver.is_connected());
}

TEST_F(DriverSoftReset, ThatFindsNoDriverFailsWithItsOwnError) {
    SimBus bus(singleUnit(false), std::nullopt);
    bus.drivers.setDriverSettings(DriverSettings{std::nullopt, "54321"});
    Driver& driver = *bus.drivers.driver(std::nullopt);
    // The unit falls silent from the next line on, "DR" included.
    bus.simulator.setFault(std::nullopt, FaultSpec::afterLines(FaultKind::StopAnswering, 0));

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(driver.softReset(), KalvixSoftResetFailedError);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "Could not reconnect after soft reset.\n");
    // The code may go out only once the unit has been found again.
    EXPECT_EQ(bus.received().find("GP"), std::string::npos);
}

TEST_F(DriverSoftReset, MessagesGoWhereTheLinksDiagnosticsGo) {
    SimBus bus(singleUnit(false), std::nullopt);
    bus.drivers.setDriverSettings(DriverSettings{std::nullopt, "54321"});
    Driver& driver = *bus.drivers.driver(std::nullopt);
    bus.simulator.setFault(std::nullopt, FaultSpec::afterLines(FaultKind::StopAnswering, 0));
    std::FILE* diagnostics = std::tmpfile();
    ASSERT_NE(diagnostics, nullptr);
    setDiagnosticStream(diagnostics);

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(driver.softReset(), KalvixSoftResetFailedError);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Restored before the checks: a failing ASSERT returns at once and would leave later messages
    // going to this file.
    setDiagnosticStream(stdout);

    EXPECT_EQ(out, "");
    // A stream that was written to must be repositioned before it is read.
    std::rewind(diagnostics);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, diagnostics), nullptr);
    EXPECT_STREQ(line, "Could not reconnect after soft reset.\n");
    std::fclose(diagnostics);
}

TEST_F(DriverSoftReset, WithoutTheCodeFailsAndSendsNothing) {
    SimBus bus(singleUnit(false), std::nullopt);
    Driver& driver = *bus.drivers.driver(std::nullopt);

    EXPECT_THROW(driver.softReset(), KalvixSettingMissingError);

    // The missing code is noticed before "DR" goes out, so the unit is not reset without a code to
    // follow.
    EXPECT_EQ(bus.received(), "");
}

}  // namespace
}  // namespace kalvix::test
