// kalvixctl under a limits file, against the simulator: a value beyond a
// unit's limit is refused from every sub-command that sends one, with a line
// on standard error, status 3 and not one byte of it on the line.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ctl_files_fixture.h"
#include "sim/simulator.h"
#include "support/shared_writes.h"
#include "support/sim_limits.h"
#include "support/sim_traffic.h"
#include "support/temp_folder.h"

namespace kalvix::ctl::test {
namespace {

using sim::SimValue;
using Args = std::vector<std::string>;

// Runs the tool with a limits file and compares what it reports with what reached the simulated
// units. The constructor loads a default file through useLimits, which a test may call again to
// replace it, and tests that need more options append to _options. Refusals are proved by
// limitedWrites, which picks the value-setting lines out of the simulator's log, because a refused
// run may still query a unit. Runs that must stop before the port opens are held to an empty log
// instead.
class CtlLimitsTest : public CtlFilesTest {
  protected:
    CtlLimitsTest() : CtlFilesTest("kalvix-limits") {
        useLimits(write("limits.conf", kalvix::test::SIM_LIMITS));
    }
    // Replaces all options, not just the limits file, so anything else, such as --audit-log, has
    // to be added after this call.
    void useLimits(const std::string& file) { _options = {"--limits", file}; }
    // The command lines that set a value of one of the limited commands.
    std::vector<std::string> limitedWrites() const {
        std::vector<std::string> lines;
        for (const std::string& line : kalvix::test::commandLines(_sim.log().received()))
            for (const char* command : {"LCT", "LCB", "1TT"})
                if (line.find(command) == 2 && line.size() > 2 + std::string(command).size() + 1)
                    lines.push_back(line);
        return lines;
    }
};

TEST_F(CtlLimitsTest, EverySourceRefusesBeyondALimitAndSendsNothing) {
    struct Case {
        const char* what;
        Args args;
        std::string err;  // the lines on standard error
    };
    // Each unit has one value within its limits and one beyond: 3 may take LCB 50 but not LCT
    // 2500, and 7 may take LCT 1000 but not LCB 200. One violation holds back the whole file, so
    // the permitted values must not be sent either.
    const std::string file = write("two.settings",
                                   "[address 3]\nLCT = 2500.0\nLCB = 50.0\n"
                                   "[address 7]\nLCT = 1000.0\nLCB = 200.0\n");
    // The broadcast of 1800 is within unit 3's 2.000 A but above unit 7's 1.500 A, and the
    // strictest unit decides. 1500.5 is printed as 1.5005 A, since fewer decimals would hide by
    // how much it exceeds the limit. The degree sign is split from the C after it because C is a
    // hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"set, by serial",
         {"--address", "3", "set", "LCT", "2500"},
         "kalvixctl: the unit at address 3: Laser Current Target 2.500 A is above the limit "
         "2.000 A; nothing sent\n"},
        {"set, by address",
         {"--address", "7", "set", "LCT", "1500.5"},
         "kalvixctl: the unit at address 7: Laser Current Target 1.5005 A is above the limit "
         "1.500 A; nothing sent\n"},
        {"set, below a minimum",
         {"--address", "3", "set", "1TT", "19.5"},
         "kalvixctl: the unit at address 3: Laser Temperature Target 19.50 \xc2\xb0"
         "C is below the limit 20.00 \xc2\xb0"
         "C; nothing sent\n"},
        {"broadcast, refused by one unit",
         {"broadcast", "LCT", "1800"},
         "kalvixctl: the unit at address 7: Laser Current Target 1.800 A is above the limit "
         "1.500 A; nothing sent\n"},
        {"apply, every violation listed",
         {"apply", file, "--yes"},
         "kalvixctl: the unit at address 3: Laser Current Target 2.500 A is above the limit "
         "2.000 A; nothing sent\n"
         "kalvixctl: the unit at address 7: Laser Bias Current 0.200 A is above the limit "
         "0.100 A; nothing sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _sim.log().clear();
        const CtlResult result = ctl(c.args);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(limitedWrites(), std::vector<std::string>{});
    }
    // Relies on both units starting with the same LCT: a refused value that reached just one of
    // them would make the two differ.
    EXPECT_EQ(_sim.value(3, "LCT"), _sim.value(7, "LCT")) << "a refused value reached a unit";
}

// The same refusals, word for word, as kalvix-gateway and the panel give them.
TEST_F(CtlLimitsTest, EachRefusalIsWordedAsEveryHostWordsIt) {
    useLimits(write("shared.conf", kalvix::test::SHARED_WRITE_LIMITS));
    for (const kalvix::test::SharedWrite& shared : kalvix::test::sharedWrites()) {
        // Entries without a refusal text for this tool have nothing to compare. The pointer is
        // dereferenced, so an entry must hold an empty string rather than null.
        if (*shared.kalvixctlRefusal == '\0') continue;
        SCOPED_TRACE(shared.what);
        const std::string address = std::to_string(shared.address);
        const CtlResult result =
            ctl({"--address", address, "set", shared.command, shared.payload});
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.err, "kalvixctl: the unit at address " + address + ": " +
                                  shared.kalvixctlRefusal + "; nothing sent\n");
    }
    // The log is not cleared between entries, so this one check covers every run of the loop.
    EXPECT_EQ(limitedWrites(), std::vector<std::string>{});
}

TEST_F(CtlLimitsTest, ValuesWithinTheLimitsGoOut) {
    // 2000 is exactly unit 3's limit of 2.000 A, so this fixes the limit as inclusive. The
    // broadcast of 1500 and the LCB of 100 below do the same for unit 7.
    const CtlResult set = ctl({"--address", "3", "set", "LCT", "2000"});
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_EQ(_sim.value(3, "LCT"), SimValue{2000.0});

    const CtlResult broadcast = ctl({"broadcast", "LCT", "1500"});
    EXPECT_EQ(broadcast.exitStatus, 0) << broadcast.err;
    // A broadcast has no answer to wait for: the tool ends once the line is
    // written, and the simulator takes it a little later.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 10 ms and stops as soon as the value arrives. The loop also ends at the
    // deadline, so the value has to be checked once more after it.
    while (_sim.value(7, "LCT") != SimValue{1500.0} && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(_sim.value(7, "LCT"), SimValue{1500.0});

    // A switch and a command no limit names are never refused.
    EXPECT_EQ(ctl({"--address", "7", "set", "PP", "9"}).exitStatus, 0);
    const std::string file = write("ok.settings", "[address 7]\nLCT = 1200.0\nLCB = 100.0\n");
    const CtlResult apply = ctl({"apply", file, "--yes"});
    EXPECT_EQ(apply.exitStatus, 0) << apply.err;
    EXPECT_EQ(_sim.value(7, "LCB"), SimValue{100.0});
}

TEST_F(CtlLimitsTest, ABadLimitsFileStopsTheToolBeforeThePortOpens) {
    // The faulty entry is on the second line of the file, which is where the ":2:" in the expected
    // message comes from.
    const std::string limits = write("bad.conf", "[address 7]\nlaser_current_max = 200000\n");
    useLimits(limits);
    const CtlResult result = ctl({"--address", "7", "set", "LCT", "100"});
    EXPECT_EQ(result.exitStatus, 1);
    // rfind with position 0 matches only at the very start, so this tests the beginning of the
    // message and leaves the rest of its wording open.
    EXPECT_EQ(
        result.err.rfind("kalvixctl: " + limits + ":2: laser_current_max 200000 is beyond", 0), 0u)
        << result.err;
    EXPECT_EQ(_sim.log().received(), "");
}

// Every value sent or refused leaves one line in the audit log, with the unit's
// serial number, the value before and what the unit reported afterwards.
TEST_F(CtlLimitsTest, TheAuditLogHasALinePerValueSentOrRefused) {
    const std::string log = (_folder / "audit.jsonl").string();
    _options.insert(_options.end(), {"--audit-log", log});
    // Gives the first command a known earlier value, which its audit line must report as
    // "before":1000.0.
    _sim.setValue(7, "LCT", SimValue{1000.0});
    const std::string file = write("ok.settings", "[address 7]\nLCB = 50.0\n");
    // These four runs produce the four expected lines in this same order: a value sent, one
    // refused, a broadcast and one from a settings file. The refusal must be logged too, although
    // nothing goes out.
    EXPECT_EQ(ctl({"--address", "7", "set", "LCT", "1200"}).exitStatus, 0);
    EXPECT_EQ(ctl({"--address", "3", "set", "LCT", "2500"}).exitStatus, 3);
    EXPECT_EQ(ctl({"broadcast", "L", "0"}).exitStatus, 0);
    EXPECT_EQ(ctl({"apply", file, "--yes"}).exitStatus, 0);

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The refused value has null for both readings. The broadcast has address 0 and null for the
    // serial number and both readings, as no single unit answers it. Its 0 is logged as false,
    // because L is a switch.
    const std::vector<std::string> expected{
        R"("source":"kalvixctl","address":7,"serial":1007,"command":"LCT","before":1000.0,)"
        R"("requested":1200.0,"decision":"sent","readBack":1200.0})",
        R"("source":"kalvixctl","address":3,"serial":1003,"command":"LCT","before":null,)"
        R"("requested":2500.0,"decision":"refused","reason":"Laser Current Target 2.500 A is )"
        R"(above the limit 2.000 A","readBack":null})",
        R"("source":"kalvixctl","address":0,"serial":null,"command":"L","before":null,)"
        R"("requested":false,"decision":"sent","readBack":null})",
        R"("source":"kalvixctl","address":7,"serial":1007,"command":"LCB","before":0.0,)"
        R"("requested":50.0,"decision":"sent","readBack":50.0})",
    };
    // Must be an ASSERT, since the loop below indexes both vectors with the same index.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The time changes with every run, so only its place at the start is checked. Each
        // expected text runs from the source to the closing brace, which pins the order of the
        // fields and leaves no room for others between them.
        EXPECT_EQ(lines[index].rfind("{\"time\":\"", 0), 0u) << lines[index];
        EXPECT_NE(lines[index].find(expected[index]), std::string::npos) << lines[index];
    }

    // A log that cannot be opened stops the tool before the port opens.
    _options = {"--audit-log", (_folder / "no-such-folder" / "audit.jsonl").string()};
    // The earlier runs left traffic in the log, which would fail the check that nothing was
    // received.
    _sim.log().clear();
    const CtlResult result = ctl({"--address", "7", "set", "LCT", "100"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("cannot be opened"), std::string::npos) << result.err;
    EXPECT_EQ(_sim.log().received(), "");
}

}  // namespace
}  // namespace kalvix::ctl::test
