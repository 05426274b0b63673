// The built kalvixctl on a bus across the network: a real ser2net on
// 127.0.0.1 serves the simulator's pty, raw and with RFC 2217.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ctl_process.h"
#include "sim/simulator.h"
#include "support/ser2net.h"

namespace kalvix::ctl::test {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The search resumes one character after each hit, so overlapping matches count too: "aaa" holds
// "aa" twice.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct Transport {
    const char* name;
    bool rfc2217;
};

class CtlNetworkTest : public ::testing::TestWithParam<Transport> {
  protected:
    CtlNetworkTest() : _sim(sim::SimConfig::bus({3, 7})) {}

    // _server stays null until this runs, and port() dereferences it, so neither port() nor ctl()
    // may be called from the constructor.
    void SetUp() override {
        KALVIX_SKIP_WITHOUT_SER2NET();
        _server = std::make_unique<kalvix::test::Ser2net>(_sim.slavePath());
    }
    std::string port() const {
        return GetParam().rfc2217 ? _server->rfc2217Address() : _server->rawAddress();
    }
    // The port option goes in front of the verb. `args` is a copy, so the caller's list stays as
    // it was.
    CtlResult ctl(Args args) {
        args.insert(args.begin(), {"--port", port()});
        return runCtl(args);
    }

    sim::Simulator _sim;
    // Declared after _sim and so destroyed before it: the server object goes while the pty it
    // serves still exists.
    std::unique_ptr<kalvix::test::Ser2net> _server;
};

TEST_P(CtlNetworkTest, DetectsPollsAndSetsAsOnALocalPort) {
    const CtlResult detect = ctl({"detect", "--addresses", "3,5,7"});
    EXPECT_EQ(detect.exitStatus, 0) << detect.err;
    // Address 5 is asked for but has no unit on this bus, so it must not be listed.
    EXPECT_EQ(detect.out, "3\n7\n");
    EXPECT_TRUE(_sim.binaryMode(3));

    // 31.875 is 0x41FF0000: the reply carries a 0xFF, which telnet doubles
    // on the way and must not reach the value doubled or dropped.
    const CtlResult set = ctl({"--address", "3", "set", "1TT", "31.875"});
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_EQ(set.out, "1TT=31.875\n");
    // The explicit length keeps the zero bytes: built from the bare literal, the string would end
    // after 0xFF. This log is the simulator's side of ser2net, where the 0xFF is still single.
    EXPECT_GE(occurrences(_sim.log().sent(), std::string("\x41\xFF\x00\x00\x95", 5)), 1u);

    const CtlResult poll =
        ctl({"poll", "--addresses", "3,7", "--commands", "1TT,L", "--count", "2"});
    EXPECT_EQ(poll.exitStatus, 0) << poll.err;
    EXPECT_EQ(poll.err, "");
    EXPECT_EQ(occurrences(poll.out, ",3,1TT,31.875\n"), 2u) << poll.out;
    EXPECT_EQ(occurrences(poll.out, ",7,1TT,25.0\n"), 2u) << poll.out;
    // Two units in two rounds give four records; the lines above count one unit each, hence two.
    EXPECT_EQ(occurrences(poll.out, ",L,false\n"), 4u) << poll.out;
}

TEST_P(CtlNetworkTest, Ser2netKilledMidPollEndsThePollWithAnError) {
    CtlProcess poll({"--port", port(), "poll", "--addresses", "3,7", "--interval", "0"});
    // Three records from unit 7 show that polling is under way, so the kill cannot land in the
    // detection. Without --count the poll has no last round to end it first.
    ASSERT_TRUE(poll.waitForOutput(
        [](const std::string& out) { return occurrences(out, ",7,") >= 3; }, 20s));

    _server->kill();
    // Ends by itself: a lost connection is a device that vanished.
    const CtlResult result = poll.finish(20s);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("(port " + port() + ")\n"), std::string::npos) << result.err;
}

// The name becomes the test's suffix, as in ".../Raw"; GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Ser2net, CtlNetworkTest,
                         ::testing::Values(Transport{"Raw", false}, Transport{"Rfc2217", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CtlNetwork, AClosedPortIsAClearError) {
    const std::string port = "tcp://127.0.0.1:" + std::to_string(kalvix::test::freeLocalPort());
    const CtlResult result = runCtl({"--port", port, "detect"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    // The address is expected twice: in the reason and in the closing port note.
    EXPECT_EQ(result.err, "kalvixctl: cannot connect to " + port + ": Connection refused (port " +
                              port + ")\n");
}

}  // namespace
}  // namespace kalvix::ctl::test
