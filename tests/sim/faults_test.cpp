// Each fault kind, to the byte, and how counts, rates and line limits apply.
#include <gtest/gtest.h>

#include "pty_client.h"
#include "sim/simulator.h"

namespace kalvix::sim {
namespace {

using testing::PtyClient;

const std::string ESC = "\x1b";
const std::string PROBE_3 = ESC + "03" + ESC;
const std::string PROBE_7 = ESC + "07" + ESC;
// LCA reads 0.0 on a unit whose laser is off.
const std::string FLOAT_ZERO("\x00\x00\x00\x00\x55", 5);

class FaultTest : public ::testing::Test {
  protected:
    static SimConfig config() {
        SimConfig config = SimConfig::bus({3, 7});
        config.defaults.binaryMode = true;
        return config;
    }

    // Sends `request` to unit 3, then a probe of unit 7: everything before the
    // probe's answer is what the request produced ("07" occurs in no answer
    // of unit 3 here).
    std::string answerTo(const std::string& request) {
        client.write(ESC + request + PROBE_7);
        return readUntilProbeAnswer("07");
    }

    std::string readUntilProbeAnswer(const std::string& digits) {
        std::string got;
        while (got.size() < digits.size() || got.substr(got.size() - digits.size()) != digits) {
            const std::string more = client.read(1);
            if (more.empty()) return got + "<time-out>";
            got += more;
        }
        return got.substr(0, got.size() - digits.size());
    }

    Simulator sim{config()};
    PtyClient client{sim.slavePath()};
};

struct FaultCase {
    FaultKind kind;
    std::string request;
    std::string expected;
};

TEST_F(FaultTest, EachKindShapesTheAnswer) {
    const FaultCase cases[] = {
        {FaultKind::NoEcho, "03LCA\r", ""},
        {FaultKind::PartialEcho, "03LCA\r", "03"},
        {FaultKind::WrongEcho, "03LCA\r", "03LCX\r" + FLOAT_ZERO},
        {FaultKind::GarbageBeforeEcho, "03LCA\r", "\xF0\x0F#03LCA\r" + FLOAT_ZERO},
        {FaultKind::WrongChecksum, "03LCA\r", "03LCA\r" + std::string("\x00\x00\x00\x00\x56", 5)},
        {FaultKind::WrongChecksum, "03GE\r", "03GE\r" + std::string("\x00\x00\x56", 3)},
        {FaultKind::WrongChecksum, "03L\r", "03L\r" + std::string(1, '\0')},
        {FaultKind::InvalidBool, "03L\r", "03L\r" + std::string(1, '\0')},
        {FaultKind::ShortReply, "03LCA\r", "03LCA\r" + std::string(2, '\0')},
        {FaultKind::LateReply, "03LCA\r", "03LCA\r" + FLOAT_ZERO},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(faultKindName(c.kind)) + " " + c.request);
        sim.setFault(3, FaultSpec::byCount(c.kind));
        EXPECT_EQ(answerTo(c.request), c.expected);
        // One fault, one exchange: the next one is clean.
        EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
    }
}

TEST_F(FaultTest, LateReplyComesAfterItsDelay) {
    FaultSpec late = FaultSpec::byCount(FaultKind::LateReply);
    late.delay = std::chrono::milliseconds(150);
    sim.setFault(3, late);
    // Timed from the request: a reader that is late for the echo would see
    // less of the delay after it.
    const auto requested = std::chrono::steady_clock::now();
    client.write(ESC + "03LCA\r");
    EXPECT_EQ(client.read(6), "03LCA\r");
    EXPECT_EQ(client.read(5), FLOAT_ZERO);
    EXPECT_GE(std::chrono::steady_clock::now() - requested, std::chrono::milliseconds(150));
}

TEST_F(FaultTest, FaultsStrikeOnlyExchangesTheyFitAndOnlyAsOftenAsCounted) {
    sim.setFault(3, FaultSpec::byCount(FaultKind::InvalidBool, 2));
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
    EXPECT_EQ(answerTo("03L\r"), "03L\r" + std::string(1, '\0'));
    EXPECT_EQ(answerTo("03L\r"), "03L\r" + std::string(1, '\0'));
    EXPECT_EQ(answerTo("03L\r"), "03L\r\x55");
}

TEST_F(FaultTest, RateFaultsStrikeByProbability) {
    sim.setFault(3, FaultSpec::byRate(FaultKind::NoEcho, 1.0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answerTo("03LCA\r"), "");

    sim.setFault(3, FaultSpec::byRate(FaultKind::NoEcho, 0.5));
    int silent = 0;
    const int exchanges = 40;
    for (int i = 0; i < exchanges; ++i) silent += answerTo("03LCA\r").empty() ? 1 : 0;
    EXPECT_GT(silent, 0);
    EXPECT_LT(silent, exchanges);

    sim.clearFaults(3);
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
}

TEST_F(FaultTest, StopAnsweringSilencesTheUnitUntilCleared) {
    sim.setFault(3, FaultSpec::afterLines(FaultKind::StopAnswering, 1));
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
    // From now on unit 3 ignores lines and probes alike; unit 7 still answers.
    client.write(ESC + "03LCA\r" + PROBE_3);
    EXPECT_EQ(client.exchange(PROBE_7, 2), "07");

    sim.clearFaults();
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);

    sim.setFault(3, FaultSpec::afterLines(FaultKind::StopAnswering, 0));
    client.write(PROBE_3);
    EXPECT_EQ(client.exchange(PROBE_7, 2), "07");
}

TEST_F(FaultTest, IgnoreProbesLeavesProbesUnansweredButNotLines) {
    sim.setFault(3, FaultSpec::byCount(FaultKind::IgnoreProbes, 2));
    client.write(PROBE_3 + PROBE_3);
    EXPECT_EQ(client.exchange(PROBE_7, 2), "07");
    client.write(ESC + "03LCA\r");
    EXPECT_EQ(client.read(11), "03LCA\r" + FLOAT_ZERO);
    EXPECT_EQ(client.exchange(PROBE_3, 2), "03");
}

TEST_F(FaultTest, StreamEchoesOneLineThenPoursBytesUntilCleared) {
    FaultSpec stream = FaultSpec::afterLines(FaultKind::Stream, 1);
    stream.fill = 0x00;
    sim.setFault(3, stream);
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
    client.write(ESC + "03GE\r");
    EXPECT_EQ(client.read(5 + 200), "03GE\r" + std::string(200, '\0'));
    // The stream answers nothing, probes included; other units get through.
    client.write(PROBE_3 + PROBE_7);
    std::string between = readUntilProbeAnswer("07");
    EXPECT_EQ(between.find_first_not_of('\0'), std::string::npos);

    sim.clearFaults(3);
    // A few bytes queued before the clear may still come; then the line is quiet.
    client.read(64, std::chrono::milliseconds(50));
    EXPECT_EQ(client.read(1, std::chrono::milliseconds(100)), "");
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);

    // With after = 0 the stream starts at once, here one 0xFF every 20 ms.
    stream = FaultSpec::afterLines(FaultKind::Stream, 0);
    stream.gap = std::chrono::milliseconds(20);
    const auto start = std::chrono::steady_clock::now();
    sim.setFault(7, stream);
    EXPECT_EQ(client.read(5), std::string(5, '\xFF'));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 20));
}

TEST_F(FaultTest, ALateReplyIsDroppedOnceItsUnitSeesANewLine) {
    FaultSpec late = FaultSpec::byCount(FaultKind::LateReply);
    late.delay = std::chrono::milliseconds(1000);
    sim.setFault(3, late);
    client.write(ESC + "03LCA\r");
    EXPECT_EQ(client.read(6), "03LCA\r");
    EXPECT_EQ(client.read(1, std::chrono::milliseconds(100)), "");
    // The next line gets its own answer at once, with nothing stale before it,
    // and the stale reply never comes.
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
    EXPECT_EQ(client.read(1, std::chrono::milliseconds(1200)), "");
}

TEST_F(FaultTest, VanishClosesThePtyAfterTheGivenLines) {
    sim.setFault(3, FaultSpec::afterLines(FaultKind::Vanish, 1));
    EXPECT_EQ(answerTo("03LCA\r"), "03LCA\r" + FLOAT_ZERO);
    client.write(ESC + "03LCA\r");
    EXPECT_TRUE(client.waitForHangUp());
    EXPECT_TRUE(sim.vanished());
}

}  // namespace
}  // namespace kalvix::sim
