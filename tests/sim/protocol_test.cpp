// The protocol to the byte: probes, echoes, typed replies with their
// checksums, broadcasts and text mode, seen from a plain pty client.
#include <gtest/gtest.h>

#include <functional>

#include "pty_client.h"
#include "sim/simulator.h"

namespace kalvix::sim {
namespace {

using testing::PtyClient;

// Runs a simulator on a pty and compares what a client reads from it byte for byte with
// hand-computed replies. The bus tests share a fixture that starts a new simulator and client for
// each test, so modes and values set in one test do not reach the next. A request goes out through
// the client. Its answer comes back the same way, while silence is shown by the next answer or by
// the simulator's traffic log. The single-unit test builds its own simulator and leaves the
// address out.
const std::string ESC = "\x1b";

// The length comes from the list, so zero bytes inside a reply are kept. Unsigned elements let
// values such as 0xC0 stand in braces where a signed char would be a narrowing error.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

class BusTest : public ::testing::Test {
  protected:
    static SimConfig busConfig() {
        SimConfig config = SimConfig::bus({3, 7});
        config.defaults.binaryMode = true;
        // Unit 7 gets a configuration of its own, built from scratch and not from config.defaults.
        // Binary mode therefore has to be set on it again, or the broadcast test could not see
        // unit 7 leave it.
        UnitConfig bare;
        bare.pilot = false;
        bare.tecPrefixes.clear();
        bare.binaryMode = true;
        config.units[7] = bare;
        return config;
    }

    // Must stay declared before the client, which opens this simulator's slave path. Destruction
    // runs in reverse, so the client closes its end first.
    Simulator sim{busConfig()};
    PtyClient client{sim.slavePath()};
};

struct ReplyCase {
    const char* name;
    std::function<void(Simulator&)> setup;
    std::string request;
    std::string expected;
};

TEST_F(BusTest, AnswersCommandLinesWithTheEchoAndTheTypedReply) {
    // The returned function outlives this call, so it captures by copy; the command pointer stays
    // valid because the callers pass string literals.
    auto set = [](const char* command, SimValue value) {
        return [=](Simulator& sim) { sim.setValue(3, command, value); };
    };
    const std::function<void(Simulator&)> none = [](Simulator&) {};
    // Floats travel as four big-endian bytes and ints as two, followed by a checksum: 0x55 plus
    // the data bytes, modulo 256. For 1000 that is 0x55 + 0x03 + 0xE8 = 0x140, sent as 0x40. A
    // bool is a single byte, and text replies end in CR without a checksum.
    const ReplyCase cases[] = {
        {"float set", none, "03LCT1.5\r", "03LCT1.5\r" + bytes({0x3F, 0xC0, 0x00, 0x00, 0x54})},
        {"float read in lower case", set("LCT", 1.0), "03lct\r",
         "03LCT\r" + bytes({0x3F, 0x80, 0x00, 0x00, 0x14})},
        {"negative float", set("LCT", -2.5), "03LCT\r",
         "03LCT\r" + bytes({0xC0, 0x20, 0x00, 0x00, 0x35})},
        {"float rounded to single", set("LCT", 0.1), "03LCT\r",
         "03LCT\r" + bytes({0x3D, 0xCC, 0xCC, 0xCD, 0xF7})},
        {"exponent echoed upper-cased", none, "03LCT1e+09\r",
         "03LCT1E+09\r" + bytes({0x4E, 0x6E, 0x6B, 0x28, 0xA4})},
        {"int 1000", set("GE", std::int64_t{1000}), "03GE\r", "03GE\r" + bytes({0x03, 0xE8, 0x40})},
        {"int 0", set("GE", std::int64_t{0}), "03GE\r", "03GE\r" + bytes({0x00, 0x00, 0x55})},
        {"int 65535", set("GE", std::int64_t{65535}), "03GE\r",
         "03GE\r" + bytes({0xFF, 0xFF, 0x53})},
        {"int set", none, "03PP20\r", "03PP20\r" + bytes({0x00, 0x14, 0x69})},
        {"bool true", none, "03LR\r", "03LR\r" + bytes({0xAA})},
        {"bool false in lower case", none, "03ls\r", "03LS\r" + bytes({0x55})},
        {"binary mode on", none, "03GMS8\r", "03GMS8\r" + bytes({0x00, 0x08, 0x5D})},
        {"mode in binary", none, "03GM\r", "03GM\r" + bytes({0x00, 0x01, 0x56})},
        {"binary mode off answers text", none, "03GMC8\r", "03GMC8\rOK\r"},
        {"defaults reset answers text", none, "03GD\r", "03GD\rDefaults restored\r"},
        {"unknown name", none, "03XYZ\r", "03XYZ\rCommand not available: XYZ\r"},
        {"missing pilot module", none, "07PL\r", "07PL\rCommand not available: PL\r"},
        {"missing TEC module", none, "07LTC\r", "07LTC\rCommand not available: LTC\r"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one simulator, and GMC8 leaves unit 3 in text mode. Without this reset
        // the cases after it would depend on their place in the table.
        sim.setBinaryMode(3, true);
        c.setup(sim);
        // Reads just the expected length: a short answer waits for the time-out, and surplus bytes
        // would turn up at the start of the next case.
        EXPECT_EQ(client.exchange(ESC + c.request, c.expected.size()), c.expected);
    }
}

TEST_F(BusTest, ProbeIsAnsweredOnlyByAPresentUnit) {
    // Nothing may come back for the absent address 05: the first bytes after
    // both probes are the answer of 07.
    EXPECT_EQ(client.exchange(ESC + "03" + ESC, 2), "03");
    client.write(ESC + "05" + ESC);
    EXPECT_EQ(client.exchange(ESC + "07" + ESC, 2), "07");
}

TEST_F(BusTest, LineToAnAbsentAddressOrALoneEscapeGetsNoAnswer) {
    client.write(ESC + "05LCA\r" + ESC);
    EXPECT_EQ(client.exchange(ESC + "03" + ESC, 2), "03");
    // The log is filled on the simulator's side, so the test waits for it to count both bytes. It
    // covers everything sent since the start, so a stray answer to address 05 or to the lone ESC
    // would show up beside "03".
    ASSERT_TRUE(sim.log().waitForSent(2, testing::PATIENCE));
    EXPECT_EQ(sim.log().sent(), "03");
}

TEST_F(BusTest, BroadcastIsAppliedToEveryUnitWithoutAnswer) {
    client.write(ESC + "00LCT500\r");
    // A broadcast has no reply to wait for, so the arrival of its bytes in the simulator is the
    // signal to look at the units.
    ASSERT_TRUE(sim.waitForReceivedSequence("00LCT500\r", testing::PATIENCE));
    EXPECT_EQ(sim.value(3, "LCT"), SimValue{500.0});
    EXPECT_EQ(sim.value(7, "LCT"), SimValue{500.0});
    EXPECT_EQ(sim.log().sent(), "");

    client.write(ESC + "00GMC8\r");
    ASSERT_TRUE(sim.waitForReceivedSequence("00GMC8\r", testing::PATIENCE));
    // Both units started in binary mode, so false here can only come from the broadcast.
    EXPECT_FALSE(sim.binaryMode(3));
    EXPECT_FALSE(sim.binaryMode(7));
    EXPECT_EQ(sim.log().sent(), "");
}

TEST_F(BusTest, TextModeAnswersWithLines) {
    sim.setBinaryMode(3, false);
    sim.setBinaryMode(7, false);
    // The order matters: GMC8 is sent while the unit is already in text mode, and GMS8 comes last
    // because it ends text mode for unit 3.
    const std::pair<std::string, std::string> cases[] = {
        {"03GVN\r", "03GVN\rSerial Number: 1003\r"},
        {"07GVN\r", "07GVN\rSerial Number: 1007\r"},
        {"03GM\r", "03GM\rGM: 0\r"},
        {"03L\r", "03L\rL: 0\r"},
        {"07PL\r", "07PL\rCommand not available: PL\r"},
        {"03GMC8\r", "03GMC8\rOK\r"},
        // Switching binary mode on answers in binary already.
        {"03GMS8\r", "03GMS8\r" + bytes({0x00, 0x08, 0x5D})},
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client.exchange(ESC + request, expected.size()), expected);
    }
    EXPECT_TRUE(sim.binaryMode(3));
}

TEST_F(BusTest, UnitsStartInTextModeUnlessConfiguredOtherwise) {
    Simulator fresh(SimConfig::bus({1}));
    EXPECT_FALSE(fresh.binaryMode(1));
    EXPECT_TRUE(sim.binaryMode(3));
}

TEST(SingleUnitTest, AnswersEscapeAndLinesWithoutAddress) {
    SimConfig config = SimConfig::singleUnit();
    config.defaults.binaryMode = true;
    Simulator sim(config);
    PtyClient client(sim.slavePath());
    // With no address to send, a lone ESC is itself the probe and comes back as the answer.
    EXPECT_EQ(client.exchange(ESC, 1), ESC);
    // An ESC that a line follows starts an exchange and is not answered.
    const std::string expected = "LCT1.5\r" + bytes({0x3F, 0xC0, 0x00, 0x00, 0x54});
    client.write(ESC);
    EXPECT_EQ(client.exchange("lct1.5\r", expected.size()), expected);
    EXPECT_EQ(sim.value(std::nullopt, "LCT"), SimValue{1.5});
    // Sent without a leading ESC; the 8 bytes are the 5 of the echo and the 3 of OK and CR.
    EXPECT_EQ(client.exchange("GMC8\r", 8), "GMC8\rOK\r");
}

}  // namespace
}  // namespace kalvix::sim
