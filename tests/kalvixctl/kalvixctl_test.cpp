// The built kalvixctl against the simulator: what it prints, what it puts on
// the line (from the simulator's traffic log) and its exit status.
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ctl_process.h"
#include "sim/simulator.h"
#include "support/port_lock_holder.h"

namespace kalvix::ctl::test {
namespace {

using sim::FaultKind;
using sim::FaultSpec;
using sim::SimConfig;
using sim::Simulator;
using sim::SimValue;
using Args = std::vector<std::string>;

// Environment for runs under a locale that writes decimals with a comma. LC_ALL overrides LANG and
// the other LC_ variables, so the caller's own settings do not matter.
const std::vector<std::string> GERMAN{"LC_ALL=de_DE.UTF-8"};
// Kept apart from the digits that follow it on the line: inside one literal, "\x1b03" would be
// read as a single, longer hex escape. Being a std::string, it also lets literals be appended with
// +.
const std::string ESC = "\x1b";

// Counts matches that may overlap, because the search goes on one character after the last match
// rather than behind it: "aa" occurs twice in "aaa". Text without a match gives 0.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A bus with units at 3 and 7 on a pseudo-terminal.
class CtlBusTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so every test starts with a fresh bus, an
    // empty log and no faults. Within one test the units keep their state from one run of the tool
    // to the next.
    CtlBusTest() : _sim(SimConfig::bus({3, 7})) {}

    CtlResult ctl(Args args, const std::vector<std::string>& env = {}) {
        // The port goes in front of the caller's words, so it stands before the command. The list
        // is taken by value, which leaves the caller's own untouched.
        args.insert(args.begin(), {"--port", _sim.slavePath()});
        return runCtl(args, env);
    }
    // How often the tool wrote `bytes` since the log was last cleared.
    std::size_t onWire(const std::string& bytes) const {
        return occurrences(_sim.log().received(), bytes);
    }
    // How many probes of bus addresses 1-20 the tool sent.
    std::size_t probes() const {
        // A probe is the two address digits between two ESC characters: address 7 gives ESC 0 7
        // ESC and address 20 gives ESC 2 0 ESC. The closing ESC keeps commands such as ESC 03LCT
        // out of the count. The zero byte ends the digits as a C string for the +.
        std::size_t count = 0;
        for (int address = 1; address <= 20; ++address) {
            const char digits[] = {static_cast<char>('0' + address / 10),
                                   static_cast<char>('0' + address % 10), '\0'};
            count += onWire(ESC + digits + ESC);
        }
        return count;
    }
    // The ending that failures on the port share, line end included, so a comparison with it also
    // proves that nothing follows on that line.
    std::string portNote() const { return " (port " + _sim.slavePath() + ")\n"; }

    Simulator _sim;
};

TEST_F(CtlBusTest, DetectPrintsTheAnsweringAddressesAndSwitchesThemToBinary) {
    const CtlResult result = ctl({"detect"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "3\n7\n");
    EXPECT_EQ(result.err, "");

    // A unit that answers is probed once, while a silent address gets three tries before it is
    // given up: hence 1 for address 3, but 3 each for 5 and 20. Only the units found are sent
    // GMS8, once each.
    const std::string wire = _sim.log().received();
    EXPECT_EQ(occurrences(wire, ESC + "03" + ESC), 1u);
    EXPECT_EQ(occurrences(wire, ESC + "05" + ESC), 3u);
    EXPECT_EQ(occurrences(wire, ESC + "20" + ESC), 3u);
    EXPECT_EQ(occurrences(wire, ESC + "03GMS8\r"), 1u);
    EXPECT_EQ(occurrences(wire, ESC + "07GMS8\r"), 1u);
    EXPECT_TRUE(_sim.binaryMode(3));
    EXPECT_TRUE(_sim.binaryMode(7));

    // Without clearing, the probe of address 3 from the first run would still be counted below.
    _sim.log().clear();
    // Address 9 has no unit, yet the status is 0: one answer among the chosen addresses is enough.
    // Unit 3 would answer too but must not be probed, since it was not asked for.
    const CtlResult chosen = ctl({"detect", "--addresses", "7,9"});
    EXPECT_EQ(chosen.exitStatus, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "7\n");
    EXPECT_EQ(onWire(ESC + "03" + ESC), 0u);
}

TEST_F(CtlBusTest, GetAndSetPrintValuesByType) {
    // The explicit std::int64_t makes this an integer value, and 25.0 on the next line a floating
    // one. The printed form depends on that: 16 without a point, 25.0 with one.
    _sim.setValue(3, "PP", SimValue{std::int64_t{16}});
    _sim.setValue(3, "1TT", SimValue{25.0});

    const CtlResult set = ctl({"--address", "3", "set", "lct", "1.5"});
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_EQ(set.out, "LCT=1.5\n");
    // The value travels as plain decimal text, ended by a carriage return and sent just once.
    EXPECT_EQ(onWire(ESC + "03LCT1.5\r"), 1u);

    EXPECT_EQ(ctl({"--address", "3", "set", "L", "on"}).out, "L=true\n");
    // This is a new process, so LCT and L show what the two set runs left in the unit. Each
    // command prints its own line, in the order asked for.
    const CtlResult get = ctl({"--address", "3", "get", "LCT", "L", "PP", "1TT", "GS"});
    EXPECT_EQ(get.exitStatus, 0) << get.err;
    // The test did not set GS, so its expected number is taken from the simulator instead of being
    // written out.
    EXPECT_EQ(get.out, "LCT=1.5\nL=true\nPP=16\n1TT=25.0\nGS=" +
                           std::to_string(std::get<std::int64_t>(*_sim.value(3, "GS"))) + "\n");
    EXPECT_EQ(get.err, "");
}

TEST_F(CtlBusTest, BroadcastGoesToAddressZeroWithoutProbing) {
    const CtlResult result = ctl({"broadcast", "l", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // The tool may have ended before the simulator has read the bytes, so the log is only
    // inspected once they have arrived, or the test stops after 5 seconds.
    ASSERT_TRUE(_sim.waitForReceivedSequence("00LR\r", std::chrono::seconds(5)));
    const std::string wire = _sim.log().received();
    // "l 1" on the command line becomes LR at address 00. One line must reach both units, whose
    // values are checked below.
    EXPECT_EQ(occurrences(wire, ESC + "00LR\r"), 1u);
    EXPECT_EQ(occurrences(wire, ESC + "03"), 0u) << "probed before a broadcast";
    EXPECT_EQ(_sim.value(3, "L"), SimValue{true});
    EXPECT_EQ(_sim.value(7, "L"), SimValue{true});
}

TEST(CtlText, PrintsACodePage850ReplyAsUtf8) {
    SimConfig config = SimConfig::bus({3});
    // The unit starts as a copy of the defaults, so that the reply to 1TA is all that differs from
    // an ordinary unit.
    config.units[3] = config.defaults;
    // The literal is split after \xF8 because C is itself a hex digit and would otherwise become
    // part of the escape. The expected output below is split for the same reason.
    config.units[3].textReplies["1TA"] =
        "1TA: 25.000\xF8"
        "C";  // 0xF8: the degree sign
    Simulator simulator(config);
    const CtlResult text =
        runCtl({"--port", simulator.slavePath(), "--address", "3", "text", "1TA"}, GERMAN);
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_EQ(text.out,
              "1TA: 25.000\xC2\xB0"
              "C\n");  // UTF-8 degree sign
    EXPECT_EQ(text.err, "");
}

TEST_F(CtlBusTest, TextAndInfoReadTheUnitsIdentity) {
    const CtlResult text = ctl({"--address", "7", "text", "GVN"});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix. The same form is used throughout these tests.
    EXPECT_EQ(text.out.rfind("Serial Number:", 0), 0u) << text.out;
    // The unit's carriage returns must not reach standard output.
    EXPECT_EQ(text.out.find('\r'), std::string::npos);
    // A text command makes the tool send GMC8 to the unit, once for the run, where detection sends
    // GMS8.
    EXPECT_EQ(onWire("07GMC8\r"), 1u);

    const CtlResult info = ctl({"--address", "3", "info"});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_EQ(info.out,
              "modules=general,laser,pilot,tecL\n"
              "serialNumber=1003\n"
              "softwareVersion=2030\n"
              "deviceType=474\n"
              "isTableTop=false\n");
}

TEST_F(CtlBusTest, CommunicationFailuresExitWithStatusOne) {
    // Nothing sits at address 5, so the run ends after the probes with one message and an empty
    // standard output.
    const CtlResult missing = ctl({"--address", "5", "get", "LCA"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "kalvixctl: no unit at address 5" + portNote());
    EXPECT_EQ(missing.out, "");

    // Both attempts of the switch to binary mode fail: the unit is reported
    // and then counts as not connected.
    _sim.setFault(3, FaultSpec::byCount(FaultKind::WrongChecksum, 2));
    const CtlResult checksum = ctl({"--address", "3", "get", "LCA"});
    EXPECT_EQ(checksum.exitStatus, 1);
    EXPECT_EQ(checksum.err,
              "kalvixctl: the unit at address 3 answered but did not switch to binary replies: "
              "KalvixChecksumWrongError()" +
                  portNote() + "kalvixctl: the unit at address 3 is not connected" + portNote());

    // The echo-mismatch report goes to standard error; standard output holds
    // only values, so a script or a log never reads a diagnostic as data.
    _sim.setFault(3, FaultSpec::byCount(FaultKind::WrongEcho, 2));
    const CtlResult echo = ctl({"--address", "3", "get", "LCA"});
    EXPECT_EQ(echo.exitStatus, 1);
    EXPECT_EQ(echo.out, "");
    // The mismatch report comes first in standard error, so the tool's own message is searched for
    // in the text rather than compared with all of it.
    EXPECT_EQ(echo.err.rfind("<<\"", 0), 0u) << echo.err;
    EXPECT_NE(echo.err.find("KalvixEchoDiffersError(GMS)" + portNote()), std::string::npos)
        << echo.err;

    // Two faults again, one for each attempt, this time on unit 7, which the cases above left
    // alone.
    _sim.setFault(7, FaultSpec::byCount(FaultKind::NoEcho, 2));
    const CtlResult timeout = ctl({"--address", "7", "get", "LCA"});
    EXPECT_EQ(timeout.exitStatus, 1);
    EXPECT_NE(timeout.err.find(portNote()), std::string::npos) << timeout.err;

    // Uses runCtl directly, because ctl() would put the simulator's port in front of the one that
    // does not exist.
    const CtlResult absent = runCtl({"--port", "/nonexistent/ttyX", "--address", "3", "get", "L"});
    EXPECT_EQ(absent.exitStatus, 1);
    EXPECT_NE(absent.err.find("(port /nonexistent/ttyX)\n"), std::string::npos) << absent.err;
}

TEST_F(CtlBusTest, APortHeldByAnotherProgramIsBusy) {
    kalvix::test::PortLockHolder holder(_sim.slavePath());
    // If the lock had not been taken, the tool would find a free port and the checks below would
    // say nothing about a busy one.
    ASSERT_TRUE(holder.locked());
    const CtlResult busy = ctl({"--address", "3", "get", "LCA"});
    // Released as soon as the run is over and before the checks, none of which needs the port.
    holder.release();
    EXPECT_EQ(busy.exitStatus, 1);
    EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find(portNote()), std::string::npos) << busy.err;
}

TEST_F(CtlBusTest, UsageErrorsExitWithStatusTwoAndTheUsage) {
    const std::pair<Args, std::string> cases[] = {
        {{"frobnicate"}, "kalvixctl: unknown command 'frobnicate'\nusage: kalvixctl "},
        {{"--address", "3", "get", "XYZ"}, "kalvixctl: unknown driver command 'XYZ'\nusage: "},
        {{"--address", "3", "set", "LCT", "1,5"}, "kalvixctl: bad value '1,5' for LCT (float)\n"},
    };
    // The expected texts are beginnings, since the full usage follows them. Searching for "Exit
    // status:" shows that the usage was printed down to that section.
    for (const auto& [args, start] : cases) {
        const CtlResult result = ctl(args);
        EXPECT_EQ(result.exitStatus, 2) << start;
        EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
        EXPECT_NE(result.err.find("Exit status:"), std::string::npos);
        EXPECT_EQ(result.out, "");
    }
    // The log is never cleared in this test, so this one check covers all three runs above.
    EXPECT_EQ(_sim.log().received(), "") << "a usage error must not touch the line";

    // Help that was asked for goes to standard output with status 0, unlike the usage printed
    // after an error. It needs no port either.
    const CtlResult help = runCtl({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("usage: kalvixctl", 0), 0u);
}

// Where a case's standard output goes.
enum class Output { Pipe, Full, ClosedPipe };

// One run of the tool: the loop below puts the port in front of args, calls setUp on the simulator
// before the start, and looks for errorHas anywhere in standard error.
struct HostileCase {
    const char* name;
    Args args;
    std::function<void(Simulator&)> setUp;
    Output output;
    int exitStatus;
    std::string errorHas;  // a part of standard error
    bool lineUntouched;    // nothing may go onto the line
};

// Inputs and peers that once made the tool hang, write what the user did not
// ask for, or report success over a failure. Each ends promptly with its status.
TEST_F(CtlBusTest, HostileInputsAndPeersEndWithTheRightStatus) {
    const auto none = [](Simulator&) {};
    // Makes a setUp function for unit 3 that starts streaming zero bytes after the given number of
    // lines. With 0 the stream spoils detection itself; with 1 the switch to binary gets through
    // and the value's exchange is hit. The inner function copies the number, as it is called long
    // after this one has returned.
    const auto streamOnUnit3 = [](int after) {
        return [after](Simulator& sim) {
            FaultSpec stream = FaultSpec::afterLines(FaultKind::Stream, after);
            stream.fill = 0x00;
            sim.setFault(3, stream);
        };
    };
    // Starts with a line end, so a message joined to it is checked up to the end of its line, not
    // just for its beginning.
    const std::string usage = "\nusage: kalvixctl";
    // The cases with status 2 are refused before the port is used, hence their untouched line. The
    // polls into a full disk and a closed pipe have no --count, so it is the failed write that has
    // to end them. The poll whose one reading fails gives status 1, because not a single record
    // came out.
    const HostileCase cases[] = {
        {"a CR in a text line",
         {"--address", "3", "text", "GVN\r05LR"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: text: the line takes only printable ASCII, not 'GVN\\r05LR'" + usage,
         true},
        {"an ESC in a text line",
         {"--address", "3", "text",
          "GVN\x1b"
          "05"},
         none,
         Output::Pipe,
         2,
         "not 'GVN\\x1b05'",
         true},
        {"a DEL in a text line",
         {"--address", "3", "text", "GVN\x7f"},
         none,
         Output::Pipe,
         2,
         "not 'GVN\\x7f'",
         true},
        {"an action given to get",
         {"--address", "3", "get", "LCA", "GD"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: GD is an action, not a value to read" + usage,
         true},
        {"an action given to poll",
         {"poll", "--commands", "LCA,gmc"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: GMC is an action, not a value to read" + usage,
         true},
        {"an int above 65535",
         {"--address", "3", "set", "GMT", "65536"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: bad value '65536' for GMT (int)" + usage,
         true},
        {"a negative int",
         {"--address", "3", "set", "GMT", "-1"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: bad value '-1' for GMT (int)" + usage,
         true},
        {"a float beyond single precision",
         {"--address", "3", "set", "LCT", "3.5e38"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: bad value '3.5e38' for LCT (float)" + usage,
         true},
        {"an interval above a day",
         {"poll", "--interval", "86401"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: bad interval '86401' (0 to 86400 seconds)" + usage,
         true},
        {"a repeated option",
         {"--address", "3", "--address", "7", "get", "L"},
         none,
         Output::Pipe,
         2,
         "kalvixctl: --address given more than once" + usage,
         true},
        {"get into a full disk",
         {"--address", "3", "get", "L"},
         none,
         Output::Full,
         1,
         "kalvixctl: cannot write standard output: No space left on device\n",
         false},
        {"poll into a full disk",
         {"poll", "--addresses", "3", "--commands", "L"},
         none,
         Output::Full,
         1,
         "kalvixctl: cannot write standard output: No space left on device\n",
         false},
        {"poll into a closed pipe",
         {"poll", "--addresses", "3", "--commands", "L"},
         none,
         Output::ClosedPipe,
         1,
         "kalvixctl: cannot write standard output: Broken pipe\n",
         false},
        {"poll that writes no record",
         {"poll", "--addresses", "3", "--commands", "L", "--count", "1"},
         [](Simulator& sim) { sim.setFault(3, FaultSpec::byCount(FaultKind::InvalidBool)); },
         Output::Pipe,
         1,
         "kalvixctl: no record written" + portNote(),
         false},
        {"get from a unit that streams after the echo",
         {"--address", "3", "get", "LCA"},
         streamOnUnit3(1),
         Output::Pipe,
         1,
         "kalvixctl: KalvixEchoDiffersError(LCA)" + portNote(),
         false},
        // The stream drowns every probe's answer: nothing is found, but soon.
        {"detect on a bus where a unit streams",
         {"detect"},
         streamOnUnit3(0),
         Output::Pipe,
         1,
         "kalvixctl: no unit answered" + portNote(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator is shared by all cases, so a fault left over from the last one would spoil
        // the next.
        _sim.clearFaults();
        c.setUp(_sim);
        // Cleared for each case, so that lineUntouched speaks of this run alone.
        _sim.log().clear();
        // Stays -1 for the Pipe cases, the constructor's default, with which standard output is
        // captured as usual.
        int fd = -1;
        int pipeEnds[2] = {-1, -1};
        if (c.output == Output::Full) {
            // Each write to /dev/full fails with "No space left on device", which stands in for a
            // full disk.
            fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else if (c.output == Output::ClosedPipe) {
            // Close-on-exec keeps the extra descriptors from being inherited by the child under
            // these numbers.
            ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
            // With the reading end closed before the tool starts, its first write to the pipe
            // fails. The expected "Broken pipe" message also requires that the tool is not killed
            // by SIGPIPE, since it could not report anything then.
            close(pipeEnds[0]);
            fd = pipeEnds[1];
        }
        // The cases are const, so the port is added to a copy.
        Args args = c.args;
        args.insert(args.begin(), {"--port", _sim.slavePath()});
        CtlProcess process(args, {}, fd);
        // The parent's descriptor is no longer needed once the child runs. For the closed pipe
        // this is the writing end, so both ends are closed by now.
        if (fd >= 0) close(fd);
        // The limit turns a tool that hangs into a failed test instead of a blocked one.
        const CtlResult result = process.finish(std::chrono::seconds(20));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_NE(result.err.find(c.errorHas), std::string::npos) << result.err;
        if (c.lineUntouched) {
            EXPECT_EQ(_sim.log().received(), "");
        }
    }
}

TEST_F(CtlBusTest, TheUnitsThatAnswerAreUsedWhenOneFailsItsSwitchToBinary) {
    // This test needs a unit at every address, so it uses its own simulator and leaves the
    // fixture's alone.
    Simulator bus(
        SimConfig::bus({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    // Two wrong echoes use up both attempts at the switch, which leaves 19 of the 20 units usable.
    bus.setFault(5, FaultSpec::byCount(FaultKind::WrongEcho, 2));
    const CtlResult detect = runCtl({"--port", bus.slavePath(), "detect"});
    EXPECT_EQ(detect.exitStatus, 0) << detect.err;
    const auto found = lines(detect.out);
    EXPECT_EQ(found.size(), 19u);
    // Whole lines are compared, so "15" does not count as "5".
    EXPECT_EQ(std::find(found.begin(), found.end(), "5"), found.end()) << detect.out;
    EXPECT_NE(detect.err.find("kalvixctl: the unit at address 5 answered but did not switch to "
                              "binary replies: KalvixEchoDiffersError(GMS) (port " +
                              bus.slavePath() + ")\n"),
              std::string::npos)
        << detect.err;

    // The first run consumed both faults, so they are set again for the poll, which detects the
    // units anew.
    bus.setFault(5, FaultSpec::byCount(FaultKind::WrongEcho, 2));
    const CtlResult poll = runCtl(
        {"--port", bus.slavePath(), "poll", "--commands", "L", "--count", "1", "--interval", "0"});
    EXPECT_EQ(poll.exitStatus, 0) << poll.err;
    // One header line and one record for each of the 19 units, since a single command is read in a
    // single pass.
    EXPECT_EQ(lines(poll.out).size(), 1u + 19u) << poll.out;
}

TEST_F(CtlBusTest, CtrlCEndsDetectionAndAStreamingExchangeAtOnce) {
    // Units only at 3 and 7: every other address costs three probes of 0.1 s.
    CtlProcess detecting({"--port", _sim.slavePath(), "poll"});
    // Address 1 is silent and comes first, so a probe of address 2 shows that detection is under
    // way with most addresses still ahead.
    ASSERT_TRUE(_sim.waitForReceivedSequence(ESC + "02" + ESC, std::chrono::seconds(10)));
    // The address on the line when the signal came is the last probed, even
    // when the signal is taken late; the 17 addresses left would cost 51
    // probes more.
    const std::size_t probesBefore = probes();
    detecting.signal(SIGINT);
    CtlResult result = detecting.finish(std::chrono::seconds(20));
    EXPECT_LE(probes() - probesBefore, 3u) << "the detection ran on";
    // Nothing had been recorded when the signal came, so the run counts as failed. The poll
    // further down is interrupted after writing records and ends with status 0.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("kalvixctl: interrupted" + portNote()), std::string::npos)
        << result.err;

    // A poll whose unit streams without end after a record was written.
    FaultSpec stream = FaultSpec::afterLines(FaultKind::Stream, 3);
    // The pause between the streamed bytes keeps the stream slow but endless.
    stream.gap = std::chrono::milliseconds(20);
    _sim.setFault(3, stream);
    // The three lines that get through are the switch to binary and two readings of LCT, so the
    // third reading is the one that meets the stream.
    CtlProcess polling({"--port", _sim.slavePath(), "--address", "3", "poll", "--commands", "LCT",
                        "--interval", "0"});
    // An error naming address 3 shows that the stream has struck. The signal then arrives while
    // the poll is dealing with a unit that never falls silent.
    ASSERT_TRUE(polling.waitForError(
        [](const std::string& err) { return err.find("at address 3") != std::string::npos; },
        std::chrono::seconds(20)));
    // The exchange on the line when the signal came is the last: at most its
    // retry, should the signal be taken late, and no next exchange.
    const std::size_t attemptsBefore = onWire("03LCT\r");
    polling.signal(SIGINT);
    result = polling.finish(std::chrono::seconds(20));
    EXPECT_LE(onWire("03LCT\r") - attemptsBefore, 2u) << "the poll ran on";
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The header and the two records read before the stream began; the failed readings add no
    // line.
    EXPECT_EQ(lines(result.out).size(), 1u + 2u) << result.out;
}

// What follows a well-formed "2026-12-16T04:16:08.123Z" time and `after` at
// the start of `line` ("3,LCT,1.5" for a CSV record), or absent.
std::optional<std::string> afterTime(const std::string& line, const std::string& before = "",
                                     const std::string& after = ",") {
    // Here d stands for a digit and every other character for itself. Only the form is checked, so
    // a month of 99 would pass.
    static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd.dddZ";
    // The length check comes before the loop, which reads as many characters behind the prefix as
    // SHAPE has.
    if (line.rfind(before, 0) != 0 || line.size() < before.size() + SHAPE.size()) return {};
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const char c = line[before.size() + i];
        if (SHAPE[i] == 'd' ? (c < '0' || c > '9') : c != SHAPE[i]) return {};
    }
    // For "2026-12-16T04:16:08.123Z,3,LCT,1.5" the rest is ",3,LCT,1.5", and dropping the comma
    // leaves "3,LCT,1.5". A missing separator gives an absent result, which differs from an empty
    // rest.
    const std::string rest = line.substr(before.size() + SHAPE.size());
    if (rest.rfind(after, 0) != 0) return {};
    return rest.substr(after.size());
}

// "7,L" of "<time>,7,L,false".
std::string addressAndCommand(const std::string& record) {
    // A record with a malformed time becomes an empty string, which then fails the caller's
    // comparison.
    const std::string rest = afterTime(record).value_or("");
    // The inner search finds the first comma and the outer one the second: in "7,L,false" these
    // are at 1 and 3, so the first three characters remain. An empty text stays empty, because
    // npos + 1 wraps round to 0 and nothing is found.
    return rest.substr(0, rest.find(',', rest.find(',') + 1));
}

TEST_F(CtlBusTest, PollWritesOneRecordPerMeasurement) {
    // LCT differs between the units, so a value recorded under the wrong address would show.
    _sim.setValue(3, "LCT", SimValue{0.0});
    _sim.setValue(7, "LCT", SimValue{1.5});
    const CtlResult csv = ctl({"poll", "--commands", "LCT,L", "--count", "2", "--interval", "0"});
    EXPECT_EQ(csv.exitStatus, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    const auto records = lines(csv.out);
    // One header, then 2 passes over 2 units with 2 commands each: 1 + 8 = 9 lines.
    ASSERT_EQ(records.size(), 9u) << csv.out;
    EXPECT_EQ(records[0], "time,address,command,value");
    const char* expected[] = {"3,LCT,0.0", "3,L,false", "7,LCT,1.5", "7,L,false"};
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(afterTime(records[i]), expected[(i - 1) % 4]) << records[i];
    }

    const CtlResult json = ctl({"poll", "--addresses", "7", "--commands", "LCT,L,GE", "--count",
                                "1", "--format", "jsonl"});
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    const auto objects = lines(json.out);
    // JSON Lines has no header, so three readings make exactly three lines.
    ASSERT_EQ(objects.size(), 3u) << json.out;
    // Numbers and bools must stand unquoted, as JSON values of their own type.
    const char* fields[] = {R"("address":7,"command":"LCT","value":1.5})",
                            R"("address":7,"command":"L","value":false})",
                            R"("address":7,"command":"GE","value":0})"};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The time is enclosed in JSON here, so the text before it and the closing quote with its
        // comma are passed in place of the CSV defaults.
        EXPECT_EQ(afterTime(objects[i], R"({"time":")", R"(",)"), fields[i]) << objects[i];
    }
}

TEST_F(CtlBusTest, PollReportsAFailedAddressAndGoesOn) {
    // Only a bool reply fits this fault, so detection's binary-mode switch is spared.
    _sim.setFault(3, FaultSpec::byCount(FaultKind::InvalidBool, 1));
    const CtlResult result = ctl(
        {"poll", "--addresses", "3,7", "--commands", "L,GE", "--count", "2", "--interval", "0"});
    // One failed reading does not make the run fail as long as records were written.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const auto errors = lines(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_EQ(errors[0],
              "kalvixctl: KalvixChecksumWrongError() at address 3 (port " + _sim.slavePath() + ")");
    // First pass: only 7, since the failure ended 3's share; second pass: both.
    std::vector<std::string> order;
    const auto records = lines(result.out);
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        order.push_back(addressAndCommand(*record));
    }
    // The order shows both rules at once: GE of unit 3 is missing from the first pass although
    // only L failed, and unit 3 is back in the second.
    EXPECT_EQ(order, (std::vector<std::string>{"7,L", "7,GE", "3,L", "3,GE", "7,L", "7,GE"}));
}

TEST_F(CtlBusTest, CtrlCEndsPollingCleanlyAfterTheCurrentExchange) {
    CtlProcess poll({"--port", _sim.slavePath(), "--stats", "poll", "--addresses", "3,7",
                     "--interval", "0.01"});
    // By default 19 commands are read from each of the two units, so one pass with the header
    // makes 39 lines. More than 40 means the second pass is running when the signal is sent.
    ASSERT_TRUE(poll.waitForOutput([](const std::string& out) { return lines(out).size() > 40; },
                                   std::chrono::seconds(60)));
    poll.signal(SIGINT);
    const CtlResult result = poll.finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The statistics go to standard error, so the records stay parseable.
    EXPECT_EQ(result.err.rfind("                                 3        7\n", 0), 0u)
        << result.err;
    EXPECT_NE(result.err.find("\nsent commands:"), std::string::npos) << result.err;
    const auto output = lines(result.out);
    // Also makes it valid to skip the header in the loop below.
    ASSERT_GT(output.size(), 40u);
    // Every record is whole.
    for (auto line = output.begin() + 1; line != output.end(); ++line) {
        // A record cut off within its time or before the comma behind it would give an absent
        // result.
        EXPECT_TRUE(afterTime(*line)) << *line;
    }
}

// The cells of the statistics table's line for `address`, or none.
std::vector<std::string> healthRow(const std::string& err, const std::string& address) {
    std::istringstream text(err);
    std::string line;
    // The statistics begin with another table whose first line holds the addresses themselves, so
    // a line starting with "3" may come too early. Rows count only from the one headed "address".
    bool inTable = false;
    while (std::getline(text, line)) {
        std::istringstream cells(line);
        // Reading words from the stream splits the line at any run of blanks, so the column widths
        // do not matter. The empty braces are the end of the input.
        std::vector<std::string> row{std::istream_iterator<std::string>(cells), {}};
        if (!row.empty() && row.front() == "address") inTable = true;
        if (inTable && !row.empty() && row.front() == address) return row;
    }
    return {};
}

TEST_F(CtlBusTest, StatsPrintEachAddressInItsOwnRowWithItsFaults) {
    // A single fault leaves the retry to succeed, so the value is still printed and the status is
    // 0.
    _sim.setFault(3, FaultSpec::byCount(FaultKind::WrongChecksum, 1));
    const CtlResult result = ctl({"--address", "3", "--stats", "get", "LCA"}, GERMAN);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "LCA=0.0\n");
    EXPECT_NE(result.err.find(" address   state exchanges timeouts checksums echoes retries "
                              "median ms  p95 ms last reply s\n"),
              std::string::npos)
        << result.err;
    // The binary switch, then LCA twice: the checksum failed once, the retry got it.
    const std::vector<std::string> row = healthRow(result.err, "3");
    // A missing row comes back empty, and the cells indexed below would not exist.
    ASSERT_EQ(row.size(), 10u) << result.err;
    // By the heading these are address, state, exchanges, timeouts, checksums, echoes and retries.
    // The last three of the ten cells are timings, which vary from run to run.
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 7),
              (std::vector<std::string>{"3", "healthy", "3", "0", "1", "0", "1"}));
    // Milliseconds with a decimal point under a German locale too.
    EXPECT_NE(row[7].find('.'), std::string::npos) << row[7];
    EXPECT_EQ(row[7].find(','), std::string::npos) << row[7];

    const CtlResult poll =
        ctl({"--stats", "poll", "--addresses", "3,7", "--commands", "L", "--count", "1"});
    EXPECT_EQ(poll.exitStatus, 0) << poll.err;
    // Cell 4 is the checksum count. at() throws if the row is missing, which fails the test
    // instead of reading past the end.
    EXPECT_EQ(healthRow(poll.err, "7").at(4), "0");
    EXPECT_EQ(healthRow(poll.err, "3").at(4), "0") << "each run counts afresh";
}

TEST_F(CtlBusTest, AGermanLocaleKeepsDecimalPointsOnTheWireAndInTheOutput) {
    const CtlResult set = ctl({"--address", "3", "set", "LCT", "1.25"}, GERMAN);
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_EQ(set.out, "LCT=1.25\n");
    EXPECT_EQ(onWire("03LCT1.25\r"), 1u);

    // The comma is refused even where the locale uses it, so a command line means the same under
    // every locale.
    const CtlResult comma = ctl({"--address", "3", "set", "LCT", "1,25"}, GERMAN);
    EXPECT_EQ(comma.exitStatus, 2);

    const CtlResult poll = ctl({"poll", "--addresses", "3", "--commands", "LCT", "--count", "1",
                                "--format", "jsonl", "--interval", "0,5"},
                               GERMAN);
    EXPECT_EQ(poll.exitStatus, 2) << "the interval is C-locale decimal too";
    // LCT still holds the 1.25 of the first run, as both runs in between were refused.
    const CtlResult jsonl =
        ctl({"poll", "--addresses", "3", "--commands", "LCT", "--count", "1", "--format", "jsonl"},
            GERMAN);
    EXPECT_NE(jsonl.out.find("\"value\":1.25}"), std::string::npos) << jsonl.out;
}

TEST(CtlSingleUnitTest, TheUnitWithoutAddressAnswersWithoutAddressDigits) {
    Simulator sim(SimConfig::singleUnit());
    const CtlResult detect = runCtl({"--port", sim.slavePath(), "--single", "detect"});
    EXPECT_EQ(detect.exitStatus, 0) << detect.err;
    EXPECT_EQ(detect.out, "single\n");

    // Leaves out what detection sent, so the counts below belong to the get alone.
    sim.log().clear();
    const CtlResult get = runCtl({"--port", sim.slavePath(), "--single", "get", "GVN"});
    EXPECT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(get.out, "GVN=1000\n");
    const std::string wire = sim.log().received();
    // The command follows ESC directly, with no digits in between. The new process switches the
    // unit to binary again before it reads the value.
    EXPECT_EQ(occurrences(wire, ESC + "GMS8\r"), 1u) << wire;
    EXPECT_EQ(occurrences(wire, ESC + "GVN\r"), 1u) << wire;
}

TEST(CtlBuiltInSimulatorTest, PortSimRunsWithoutHardware) {
    const CtlResult get = runCtl({"--port", "sim", "--address", "20", "--stats", "get", "L"});
    EXPECT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(get.out, "L=false\n");
    EXPECT_NE(get.err.find("sent commands:"), std::string::npos);

    const CtlResult poll = runCtl({"--port", "sim", "poll", "--count", "1"});
    EXPECT_EQ(poll.exitStatus, 0) << poll.err;
    // One header and 20 units with the 19 default commands each: 1 + 380 = 381 lines.
    EXPECT_EQ(lines(poll.out).size(), 1u + 20u * 19u);

    // Its units behave like lasers: two readings of one temperature differ.
    const CtlResult noisy = runCtl({"--port", "sim", "--address", "3", "get", "GT", "GT"});
    EXPECT_EQ(noisy.exitStatus, 0) << noisy.err;
    const auto readings = lines(noisy.out);
    ASSERT_EQ(readings.size(), 2u) << noisy.out;
    EXPECT_NE(readings[0], readings[1]);

    EXPECT_EQ(runCtl({"ports"}).exitStatus, 0);
}

}  // namespace
}  // namespace kalvix::ctl::test
