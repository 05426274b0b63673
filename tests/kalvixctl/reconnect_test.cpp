// kalvixctl poll --reconnect: the simulator vanishes as an unplugged adapter
// does (its by-id link goes with it), and a new one is served at the same
// link path.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ctl_process.h"
#include "sim/simulator.h"

namespace kalvix::ctl::test {
namespace {

using namespace std::chrono_literals;
using sim::SimConfig;
using sim::Simulator;
using sim::SimValue;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A unit at address 3 whose LCT reads `lct`, linked from `link`.
std::unique_ptr<Simulator> serveAt(const std::filesystem::path& link, double lct) {
    auto simulator = std::make_unique<Simulator>(SimConfig::bus({3}));
    simulator->setValue(3, "LCT", SimValue{lct});
    std::filesystem::create_symlink(simulator->slavePath(), link);
    return simulator;
}

TEST(CtlReconnect, PollResumesAtTheSamePathWithoutRepeatingARecord) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("kalvix-reconnect-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto link = folder / "usb-kalvix-sim";

    auto first = serveAt(link, 111.0);
    CtlProcess poll({"--port", link.string(), "poll", "--reconnect", "--addresses", "3",
                     "--commands", "LCT", "--interval", "0.05"});
    ASSERT_TRUE(poll.waitForOutput(
        [](const std::string& out) { return occurrences(out, ",3,LCT,111.0\n") >= 3; }, 10s));

    // The link goes first: a link left pointing at the freed device node
    // could lead the retry to whatever terminal gets that node next.
    std::filesystem::remove(link);
    first->vanish();
    ASSERT_TRUE(poll.waitForError(
        [](const std::string& err) { return err.find("reconnecting") != std::string::npos; }, 10s));

    auto second = serveAt(link, 222.0);
    ASSERT_TRUE(poll.waitForOutput(
        [](const std::string& out) { return occurrences(out, ",3,LCT,222.0\n") >= 3; }, 20s));
    poll.signal(SIGINT);
    const CtlResult result = poll.finish(10s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "kalvixctl: the port closed; reconnecting (port " + link.string() +
                              ")\n" + "kalvixctl: reconnected (port " + link.string() + ")\n");

    // Every record once, in time order, the first bus's all before the second's.
    std::istringstream lines(result.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time,address,command,value");
    std::string previousTime;
    bool secondBus = false;
    int records = 0;
    while (std::getline(lines, line)) {
        ++records;
        const std::string time = line.substr(0, line.find(','));
        EXPECT_LT(previousTime, time) << "repeated or out of order: " << line;
        previousTime = time;
        if (line.find(",222.0") != std::string::npos) secondBus = true;
        if (secondBus) {
            EXPECT_NE(line.find(",222.0"), std::string::npos)
                << "old value after the loss: " << line;
        }
    }
    EXPECT_GE(records, 6);
    second.reset();
    first.reset();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kalvix::ctl::test
