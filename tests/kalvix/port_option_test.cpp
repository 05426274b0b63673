// kalvix --port PATH on a real X display connects at start, as choosing the
// port in the dialog does: the simulator sees the window's polling.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/simulator.h"
#include "support/child_process.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;

TEST(PortOption, ConnectsAtStartAndPolls) {
    sim::Simulator simulator(sim::SimConfig::bus({1, 2}));
    test::ChildProcess kalvix(KALVIX_PATH, {"--port", simulator.slavePath()});
    // The probes, the switch to binary replies, then the watch list from its
    // first entry: 1TA at address 1. Starting the program (600 widgets) takes
    // long under the sanitizers.
    const std::string ESC = "\x1b";
    EXPECT_TRUE(simulator.log().waitForReceivedSequence(ESC + "01GMS8\r", 90s));
    EXPECT_TRUE(simulator.log().waitForReceivedSequence(ESC + "011TA\r", 20s));
    EXPECT_TRUE(simulator.log().waitForReceivedSequence(ESC + "02PP\r", 20s));
    kalvix.signal(SIGTERM);
    kalvix.finish(10s);
}

}  // namespace
}  // namespace kalvix
