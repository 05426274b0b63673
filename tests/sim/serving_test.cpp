// Serving the pty: pacing, the traffic log, vanishing, reopening, stopping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pty_client.h"
#include "sim/simulator.h"

namespace kalvix::sim {
namespace {

using testing::PtyClient;

// Checks how the simulator serves its pty over time: the pace of its bytes, the record of its
// traffic, and what clients see when it vanishes, stops or is opened again. Most tests start a
// simulator with unit 3 in binary mode and talk to it through a client, while one drives the
// traffic log directly. Log files are read back only after the object writing them is destroyed,
// so that all its output is there.
const std::string ESC = "\x1b";
// The explicit length is needed because the literal starts with a zero byte and would otherwise
// give an empty string. The last byte is the checksum, which stays at its seed 0x55 when all data
// bytes are zero.
const std::string FLOAT_ZERO("\x00\x00\x00\x00\x55", 5);

SimConfig binaryBus(int paceBaud = 0) {
    SimConfig config = SimConfig::bus({3});
    config.defaults.binaryMode = true;
    config.paceBaud = paceBaud;
    return config;
}

// With precise timing and without (sleeping rather than spinning to each
// byte's time), every byte still takes its wire time and all arrive.
TEST(PacingTest, BytesTakeTheirWireTime) {
    for (const bool precise : {true, false}) {
        SCOPED_TRACE(precise ? "precise" : "sleeping");
        SimConfig config = binaryBus(9600);
        config.preciseTiming = precise;
        Simulator sim(config);
        PtyClient client(sim.slavePath());
        const int exchanges = 10;
        std::string requests;
        for (int i = 0; i < exchanges; ++i) requests += ESC + "03LCA\r";
        // Taken before the write, so the measured time cannot come out shorter than the time on
        // the line.
        const auto start = std::chrono::steady_clock::now();
        client.write(requests);
        const std::string answers = client.read(exchanges * 11);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Stops here on a short read: one that ran into its time-out would have taken long enough
        // to pass the timing check below. That check has only a lower bound, 115 ms against the
        // computed 117 × 10 / 9600 = 121.9 ms, so a slow machine does not fail it.
        ASSERT_EQ(answers.size(), std::size_t{exchanges * 11});
        // The first line must arrive (7 bytes) before the 110 answer bytes can
        // follow one after the other, each 10 bits at 9600 baud: at least 0.12 s.
        EXPECT_GE(elapsed, std::chrono::milliseconds(115));
    }
}

TEST(TrafficLogTest, RecordsEveryByteInAndOutInOrder) {
    // A writable array, because mkstemp puts the generated name in place of the X's. The
    // descriptor is closed at once, as the log opens the file by its path.
    char path[] = "/tmp/kalvix-sim-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    SimConfig config = binaryBus();
    config.logFile = path;
    {
        Simulator sim(config);
        PtyClient client(sim.slavePath());
        EXPECT_EQ(client.exchange(ESC + "03" + ESC, 2), "03");
        EXPECT_EQ(client.exchange(ESC + "03LCA\r", 11), "03LCA\r" + FLOAT_ZERO);
        // 2 bytes answer the probe and 11 the read: a 6-byte echo and a 5-byte float.
        ASSERT_TRUE(sim.log().waitForSent(13, testing::PATIENCE));
        EXPECT_EQ(sim.log().received(), ESC + "03" + ESC + ESC + "03LCA\r");
        EXPECT_EQ(sim.log().sent(), "03" + std::string("03LCA\r") + FLOAT_ZERO);

        const std::vector<LogEntry> entries = sim.log().entries();
        // Two requests and two answers make at least four entries; a lower bound, since one
        // message may be recorded in several pieces.
        ASSERT_GE(entries.size(), 4u);
        EXPECT_EQ(entries.front().direction, Direction::Received);
        for (std::size_t i = 1; i < entries.size(); ++i) {
            // Equal times are allowed, as two entries may fall on the same clock tick.
            EXPECT_LE(entries[i - 1].steady, entries[i].steady);
        }

        sim.log().clear();
        EXPECT_TRUE(sim.log().entries().empty());
        EXPECT_EQ(sim.log().received(), "");
        client.write(ESC + "03LCA\r");
        EXPECT_TRUE(sim.waitForReceived(7, testing::PATIENCE));
        EXPECT_TRUE(sim.waitForReceivedSequence("03LCA\r", testing::PATIENCE));
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(path);
    // The probe was recorded before clear(), so finding it shows that clearing the memory leaves
    // the file alone. The text between the bars shows ESC as a dot.
    EXPECT_NE(text.str().find(" rx 1B 30 33 1B |.03.|"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(" tx 30 33 |03|"), std::string::npos) << text.str();
}

TEST(TrafficLogTest, KeepsTheNewestEntriesInMemoryAndEveryEntryInTheFile) {
    char path[] = "/tmp/kalvix-sim-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        TrafficLog log(10);
        log.openFile(path);
        // Makes 2000 entries, alternating one received byte with two sent ones: 1000 bytes in and
        // 2000 out.
        for (int i = 0; i < 1000; ++i) {
            log.record(Direction::Received, std::to_string(i % 10));
            log.record(Direction::Sent, "ab");
        }
        const auto entries = log.entries();
        EXPECT_GE(entries.size(), 10u);
        // One entry beyond the limit of 10 is accepted. As directions alternate, at most 6 of 11
        // entries can be received ones, which gives the bound on received() below.
        EXPECT_LE(entries.size(), 11u);
        EXPECT_EQ(entries.back().bytes, "ab");
        // The bytes of the kept entries, the newest last; the counts see all.
        EXPECT_LE(log.received().size(), 6u);
        EXPECT_EQ(log.received().back(), '9');
        // With a zero time-out the totals must already be reached, although the entries still in
        // memory hold only a few of those bytes.
        EXPECT_TRUE(log.waitForReceived(1000, std::chrono::milliseconds(0)));
        EXPECT_TRUE(log.waitForSent(2000, std::chrono::milliseconds(0)));
    }
    std::ifstream file(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    std::remove(path);
    EXPECT_EQ(lines, 2000u);
}

TEST(LifecycleTest, VanishHangsTheClientUp) {
    Simulator sim(binaryBus());
    PtyClient client(sim.slavePath());
    EXPECT_EQ(client.exchange(ESC + "03" + ESC, 2), "03");
    sim.vanish();
    EXPECT_TRUE(sim.vanished());
    EXPECT_TRUE(client.waitForHangUp());
    // Stopping must also work after the port has vanished.
    sim.stop();
}

TEST(LifecycleTest, ClientMayCloseAndReopenThePort) {
    Simulator sim(binaryBus());
    for (int round = 0; round < 3; ++round) {
        // The client is closed at the end of each round, so the next one opens the same port again
        // after a real close.
        PtyClient client(sim.slavePath());
        EXPECT_EQ(client.exchange(ESC + "03LCA\r", 11), "03LCA\r" + FLOAT_ZERO) << round;
    }
}

TEST(LifecycleTest, StopIsIdempotentAndEndsServing) {
    Simulator sim(binaryBus());
    sim.stop();
    sim.stop();
    // A stop is not reported as vanishing, and the unit's values can still be read afterwards.
    EXPECT_FALSE(sim.vanished());
    EXPECT_EQ(sim.value(3, "LCT"), SimValue{0.0});
}

TEST(LifecycleTest, RejectsBadConfigurations) {
    // Address 0 is the broadcast address, and 100 does not fit the two digits of a command line.
    EXPECT_THROW(Simulator(SimConfig::bus({})), std::invalid_argument);
    EXPECT_THROW(Simulator(SimConfig::bus({0})), std::invalid_argument);
    EXPECT_THROW(Simulator(SimConfig::bus({100})), std::invalid_argument);
    Simulator sim(binaryBus());
    EXPECT_THROW(sim.setValue(5, "LCT", 1.0), std::invalid_argument);
    EXPECT_THROW(sim.setValue(3, "NOPE", 1.0), std::invalid_argument);
    // Reading an unknown unit or name gives no value, where setting the same ones throws.
    EXPECT_EQ(sim.value(5, "LCT"), std::nullopt);
    EXPECT_EQ(sim.value(3, "NOPE"), std::nullopt);
}

}  // namespace
}  // namespace kalvix::sim
