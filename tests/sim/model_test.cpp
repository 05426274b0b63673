// The unit's plain physical model and identity, driven over the wire.
#include <gtest/gtest.h>

#include <thread>

#include "pty_client.h"
#include "sim/simulator.h"

namespace kalvix::sim {
namespace {

using testing::PtyClient;

const std::string ESC = "\x1b";

// A missing value becomes -1.0, which fails the equality and above-zero checks that use this
// helper but would pass a bare less-than. A bool counts as 1.0 or 0.0.
double number(const std::optional<SimValue>& value) {
    if (!value) return -1.0;
    if (const auto* d = std::get_if<double>(&*value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
    return std::get<bool>(*value) ? 1.0 : 0.0;
}

class ModelTest : public ::testing::Test {
  protected:
    static SimConfig config() {
        SimConfig config = SimConfig::bus({3});
        config.defaults.binaryMode = true;
        config.defaults.tableTop = true;
        config.defaults.deviceType = 142;
        config.defaults.softwareVersion = 2029;
        config.defaults.serialNumber = 4242;
        // Short, so the temperature test ends quickly: in a first-order approach the 15 K gap from
        // 25 to 40 shrinks to 0.1 K in ln(150), about five, time constants, or 0.25 s.
        config.tecTimeConstantSeconds = 0.05;
        return config;
    }

    // Sends a line to unit 3 and returns its typed reply (after the echo).
    std::string command(const std::string& line, std::size_t replyLength) {
        // The caller gives only the reply's length; the echo's is added here, so "03LR" with a
        // 1-byte reply waits for 5 + 1 bytes.
        const std::string echo = line + "\r";
        const std::string got = client.exchange(ESC + echo, echo.size() + replyLength);
        EXPECT_EQ(got.substr(0, echo.size()), echo);
        // After a time-out the answer can be shorter than the echo. The min keeps substr from
        // throwing, so the test fails on its expectations instead.
        return got.substr(std::min(echo.size(), got.size()));
    }

    // Must stay above the client, which opens this simulator's pty; members are destroyed in
    // reverse, so the client goes first.
    Simulator sim{config()};
    PtyClient client{sim.slavePath()};
};

TEST_F(ModelTest, ActualCurrentFollowsTargetWhileLaserIsOn) {
    command("03LCT1500", 5);
    EXPECT_EQ(number(sim.value(3, "LCA")), 0.0);
    command("03LR", 1);
    // 1500.0 as a single-precision float with its checksum.
    EXPECT_EQ(command("03LCA", 5), std::string("\x44\xBB\x80\x00\xD4", 5));
    const double powerAt1500 = number(sim.value(3, "LPET"));
    const double photoAt1500 = number(sim.value(3, "LPCA"));
    EXPECT_GT(powerAt1500, 0.0);
    EXPECT_GT(photoAt1500, 0.0);

    // No laser model is configured here, so the current steps to a new target at once and needs no
    // polling.
    command("03LCT1000", 5);
    EXPECT_EQ(number(sim.value(3, "LCA")), 1000.0);
    EXPECT_LT(number(sim.value(3, "LPET")), powerAt1500);
    EXPECT_LT(number(sim.value(3, "LPCA")), photoAt1500);

    command("03LS", 1);
    EXPECT_EQ(number(sim.value(3, "LCA")), 0.0);
    EXPECT_EQ(number(sim.value(3, "LPET")), 0.0);
    EXPECT_EQ(number(sim.value(3, "LPCA")), 0.0);
}

TEST_F(ModelTest, OpenInterlockKeepsTheLaserOffAndSetsTheErrorCode) {
    sim.setValue(3, "GS", std::int64_t{0});
    // 0x55 is the reply for a laser that stayed off, 0xAA for one that is on. The GE reply is the
    // 16-bit code 1 and its checksum, 0x55 + 0x00 + 0x01 = 0x56.
    EXPECT_EQ(command("03LR", 1), "\x55");
    EXPECT_EQ(command("03GE", 3), std::string("\x00\x01\x56", 3));

    sim.setValue(3, "GS", std::int64_t{1});
    // Zeroed by hand so that the 1 read at the end can only come from opening the interlock while
    // the laser runs.
    sim.setValue(3, "GE", std::int64_t{0});
    EXPECT_EQ(command("03LR", 1), "\xAA");
    sim.setValue(3, "GS", std::int64_t{0});
    EXPECT_EQ(sim.value(3, "L"), SimValue{false});
    EXPECT_EQ(number(sim.value(3, "GE")), 1.0);
}

TEST_F(ModelTest, TemperatureApproachesItsTarget) {
    EXPECT_EQ(number(sim.value(3, "1TA")), 25.0);
    command("031TT40", 5);
    // A value strictly between start and target shows a gradual approach, not a jump.
    const double early = number(sim.value(3, "1TA"));
    EXPECT_GT(early, 25.0);
    EXPECT_LT(early, 40.0);
    const auto deadline = std::chrono::steady_clock::now() + testing::PATIENCE;
    while (number(sim.value(3, "1TA")) < 39.9 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_GE(number(sim.value(3, "1TA")), 39.9);
    // The approach must not overshoot.
    EXPECT_LE(number(sim.value(3, "1TA")), 40.0);
}

TEST_F(ModelTest, IdentityAndDefaultsReset) {
    // 4242 is 0x1092, and the checksum is 0x55 + 0x10 + 0x92 = 0xF7.
    EXPECT_EQ(command("03GVN", 3), "\x10\x92\xF7");  // 4242
    EXPECT_EQ(number(sim.value(3, "GVT")), 142.0);
    EXPECT_EQ(number(sim.value(3, "GVS")), 2029.0);
    EXPECT_EQ(command("03GX", 1), "\xAA");

    command("03LCT700", 5);
    command("03PP3", 3);
    // This reply is text even in binary mode. Settings go back to their defaults, while the serial
    // number survives.
    EXPECT_EQ(command("03GD", 18), "Defaults restored\r");
    EXPECT_EQ(number(sim.value(3, "LCT")), 0.0);
    EXPECT_EQ(number(sim.value(3, "PP")), 16.0);
    EXPECT_EQ(number(sim.value(3, "GVN")), 4242.0);
}

TEST_F(ModelTest, ServiceCommandsOutsideTheVocabulary) {
    sim.setBinaryMode(3, false);
    command("03LCT700", std::string("LCT: 700.000\r").size());
    EXPECT_EQ(command("03GDEFAULT", 18), "Defaults restored\r");
    EXPECT_EQ(number(sim.value(3, "LCT")), 0.0);
    EXPECT_EQ(command("03DP1234", 18), "Defaults restored\r");
    EXPECT_EQ(command("03GP12345", 3), "OK\r");
}

TEST(SingleUnitModelTest, SoftResetReturnsToPowerOnTextModeSilently) {
    Simulator sim(SimConfig::singleUnit());
    sim.setBinaryMode(std::nullopt, true);
    sim.setValue(std::nullopt, "LCT", 800.0);
    PtyClient client(sim.slavePath());
    client.write("DR\r");
    // The reset sends no reply to wait for, so without this wait the checks below could run before
    // the simulator has read the line.
    ASSERT_TRUE(sim.waitForReceivedSequence("DR\r", testing::PATIENCE));
    EXPECT_EQ(sim.log().sent(), "");
    EXPECT_FALSE(sim.binaryMode(std::nullopt));
    EXPECT_EQ(number(sim.value(std::nullopt, "LCT")), 0.0);
    // A unit without an address echoes a bare ESC, which shows that it still answers after the
    // reset.
    EXPECT_EQ(client.exchange(ESC, 1), ESC);
}

}  // namespace
}  // namespace kalvix::sim
