// kalvixctl set L 1 under a limits file, against the simulator: without
// --confirm naming the unit it is refused before the port opens; with it the
// unit's checks are read and shown, a countdown runs on standard error, and
// the laser goes on once at its end, never after a Ctrl-C or a failed check.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "ctl_files_fixture.h"
#include "support/sim_limits.h"
#include "support/sim_traffic.h"

namespace kalvix::ctl::test {
namespace {

using sim::SimValue;
using Args = std::vector<std::string>;

// Runs the real tool against a simulated unit and judges each run twice: by its exit status and
// output, and by what the simulator's log says arrived. The constructor writes a limits file and
// puts it in _options, which go into each command line until a test clears them. The log keeps
// growing across runs, so a test clears it before a run whose traffic it judges. Status 3 stands
// for a refusal, 2 for a wrong command line and 1 for an interrupted run.
class CtlLaserConfirm : public CtlFilesTest {
  protected:
    CtlLaserConfirm() : CtlFilesTest("kalvix-confirm") {
        _options = {"--limits", write("limits.conf", kalvix::test::SIM_SAFETY_LIMITS)};
    }
    // How often the unit at 3 was told to switch its laser on.
    std::size_t laserOnLines() const {
        // Counts exact matches of the whole line, so a query or another unit's line is left out.
        // The count covers all traffic since the log was last cleared.
        std::size_t count = 0;
        for (const std::string& line : kalvix::test::commandLines(_sim.log().received()))
            if (line == "03LR\r") ++count;
        return count;
    }
};

TEST_F(CtlLaserConfirm, WithoutTheRightConfirmNothingIsSent) {
    struct Case {
        const char* what;
        Args args;
        std::string err;
    };
    // Three ways to lack a valid confirmation: none given, one that names unit 7 while the command
    // goes to 3, and a broadcast. The texts are compared whole, so a change of wording in the tool
    // must be made here too.
    const Case cases[] = {
        {"no --confirm",
         {"--address", "3", "set", "L", "1"},
         "kalvixctl: set L 1 needs --confirm 3 (the unit once more); nothing sent\n"},
        {"another unit",
         {"--address", "3", "--confirm", "7", "set", "L", "on"},
         "kalvixctl: --confirm 7 does not name the unit 3; nothing sent\n"},
        {"a broadcast",
         {"broadcast", "L", "1"},
         "kalvixctl: broadcast L 1 is refused under --limits: switch each unit on with set L 1 "
         "--confirm ADDRESS; nothing sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, traffic from an earlier case could fail the check for an empty log below.
        _sim.log().clear();
        const CtlResult result = ctl(c.args);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(_sim.log().received(), "") << "the port was opened";
    }
    // OFF, and other values, need nothing.
    EXPECT_EQ(ctl({"--address", "3", "set", "L", "0"}).exitStatus, 0);
    // 1000 is 1.000 A, below the 1.500 A limit, so this shows that a permitted value needs no
    // confirmation even with the limits file loaded.
    EXPECT_EQ(ctl({"--address", "3", "set", "LCT", "1000"}).exitStatus, 0);
    // --confirm belongs to set only.
    EXPECT_EQ(ctl({"--address", "3", "--confirm", "3", "get", "L"}).exitStatus, 2);
}

TEST_F(CtlLaserConfirm, ConfirmedTheChecksAndTheCountdownRunAndTheLaserGoesOnOnce) {
    const CtlResult result = ctl({"--address", "3", "--confirm", "3", "set", "L", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "L=true\n");
    // Exactly one: zero would mean the laser never went on, two that the command was repeated.
    EXPECT_EQ(laserOnLines(), 1u);
    // The held time differs from run to run, so its three characters, such as 1.2, are copied from
    // the output itself and everything around them is compared exactly. If "held " is absent, npos
    // + 5 wraps round to 4 and the comparison fails on the text. A time of four characters, such
    // as 10.0, would fail as well.
    EXPECT_EQ(result.err,
              "kalvixctl: the unit at address 3, before its laser goes on:\n"
              "  ok    values fresh: yes\n"
              "  ok    error code: 0\n"
              "  ok    interlock: closed\n"
              "  ok    temperature settled: held " +
                  result.err.substr(result.err.find("held ") + 5, 3) +
                  " of 1.0 s\n"
                  "  ok    current target: 0.000 A, limit 1.500 A\n"
                  "kalvixctl: laser on for the unit at address 3 in 3 s (Ctrl-C stops it)\n"
                  "kalvixctl: laser on for the unit at address 3 in 2 s (Ctrl-C stops it)\n"
                  "kalvixctl: laser on for the unit at address 3 in 1 s (Ctrl-C stops it)\n");
    // Without limits, --confirm still asks the unit first: 7 has no TEC window.
    _options.clear();
    _sim.log().clear();
    const CtlResult plain = ctl({"--address", "7", "--confirm", "7", "set", "L", "1"});
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_NE(plain.err.find("  ok    temperature settled: not configured\n"), std::string::npos)
        << plain.err;
}

TEST_F(CtlLaserConfirm, AFailingCheckRefusesWithStatus3) {
    struct Case {
        const char* command;
        SimValue value;
        const char* line;
    };
    // Each value breaks one check only. For the last, 1600 mA is shown as 1.600 A against the
    // limit of 1.500 A.
    const Case cases[] = {
        {"GS", SimValue{std::int64_t{0}}, "  FAILS interlock: open or unknown\n"},
        {"GE", SimValue{std::int64_t{2}}, "  FAILS error code: 2\n"},
        {"LCT", SimValue{1600.0}, "  FAILS current target: 1.600 A, limit 1.500 A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // All three values are put back to passing ones before the case's own value is set, so
        // that the previous failure does not carry over. The case's value must come last, or the
        // reset would overwrite it.
        _sim.setValue(3, "GS", SimValue{std::int64_t{1}});
        _sim.setValue(3, "GE", SimValue{std::int64_t{0}});
        _sim.setValue(3, "LCT", SimValue{0.0});
        _sim.setValue(3, c.command, c.value);
        _sim.log().clear();
        const CtlResult result = ctl({"--address", "3", "--confirm", "3", "set", "L", "1"});
        EXPECT_EQ(result.exitStatus, 3) << result.err;
        EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
        EXPECT_NE(
            result.err.find("kalvixctl: the unit at address 3: a check fails; nothing sent\n"),
            std::string::npos)
            << result.err;
        // The checks themselves query the unit, so the log is not empty here as it is for a
        // missing confirmation. Only the line that switches the laser on must be absent.
        EXPECT_EQ(laserOnLines(), 0u);
    }
}

TEST_F(CtlLaserConfirm, CtrlCDuringTheCountdownSendsNothing) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        _sim.log().clear();
        // The command line is put together by hand because the process has to be signalled while
        // it still runs, whereas ctl returns only a finished result.
        Args args{"--port", _sim.slavePath()};
        args.insert(args.end(), _options.begin(), _options.end());
        args.insert(args.end(), {"--address", "3", "--confirm", "3", "set", "L", "1"});
        CtlProcess run(args);
        // Waits for the first countdown line, so that the signal lands after the checks and before
        // the laser is due. ASSERT ends the test if the line never comes, since a signal would
        // then prove nothing about the countdown. The 30 seconds are an upper bound, not a delay.
        ASSERT_TRUE(run.waitForError(
            [](const std::string& err) { return err.find(" in 3 s ") != std::string::npos; },
            std::chrono::seconds(30)));
        run.signal(signal);
        const CtlResult result = run.finish(std::chrono::seconds(30));
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("kalvixctl: interrupted"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(laserOnLines(), 0u);
        // Looks at the unit's state as well as the traffic, so a laser switched on by a
        // differently written line would also be noticed.
        EXPECT_EQ(_sim.value(3, "L"), SimValue{false});
    }
}

}  // namespace
}  // namespace kalvix::ctl::test
