// kalvixctl set LCT under a limits file that names a ramp, against the
// simulator: with the laser on, the target goes out in steps no larger and
// no faster than the ramp allows, from what the unit holds, each reported on
// standard error; an open interlock, an error code and Ctrl-C stop it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ctl_files_fixture.h"
#include "formats/limits.h"
#include "support/sim_ramp.h"

namespace kalvix::ctl::test {
namespace {

using kalvix::test::isRamp;
using kalvix::test::wireSteps;
using sim::SimValue;
using std::chrono::milliseconds;

constexpr double STEP_MA = 100.0;

class CtlRampTest : public CtlFilesTest {
  protected:
    CtlRampTest() : CtlFilesTest("kalvix-ramp") {}

    // A ramp of 0.1 A steps at `rateAmperesPerSecond` for the unit at 7.
    void useRamp(const char* rateAmperesPerSecond) {
        _options = {"--limits", write("limits.conf", std::string("[address 7]\nramp_step = 0.1\n"
                                                                 "ramp_rate = ") +
                                                         rateAmperesPerSecond + "\n")};
        _interval = std::chrono::duration<double>(0.1 / std::stod(rateAmperesPerSecond));
    }
    std::vector<std::string> setArgs(const std::string& milliamps) const {
        std::vector<std::string> args{"--port", _sim.slavePath()};
        args.insert(args.end(), _options.begin(), _options.end());
        args.insert(args.end(), {"--address", "7", "set", "LCT", milliamps});
        return args;
    }

    std::chrono::duration<double> _interval{};
};

TEST_F(CtlRampTest, WithTheLaserOnTheTargetGoesOutInStepsFromWhatTheUnitHolds) {
    useRamp("0.5");
    struct Case {
        const char* what;
        bool laserOn;
        double before;  // set behind the tool's back, mA
        const char* goal;
        std::vector<double> steps;
        std::vector<std::string> progress;
    };
    const Case cases[] = {
        {"up",
         true,
         1000.0,
         "1450",
         {1100.0, 1200.0, 1300.0, 1400.0, 1450.0},
         {"LCT 1.000 A \u2192 1.100 A (1/5)", "LCT 1.100 A \u2192 1.200 A (2/5)",
          "LCT 1.200 A \u2192 1.300 A (3/5)", "LCT 1.300 A \u2192 1.400 A (4/5)",
          "LCT 1.400 A \u2192 1.450 A (5/5)"}},
        {"down",
         true,
         1450.0,
         "1200",
         {1350.0, 1250.0, 1200.0},
         {"LCT 1.450 A \u2192 1.350 A (1/3)", "LCT 1.350 A \u2192 1.250 A (2/3)",
          "LCT 1.250 A \u2192 1.200 A (3/3)"}},
        {"laser off: at once", false, 0.0, "1500", {1500.0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _sim.setValue(7, "L", SimValue{c.laserOn});
        _sim.setValue(7, "LCT", SimValue{c.before});
        _sim.log().clear();
        const CtlResult result = ctl({"--address", "7", "set", "LCT", c.goal});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, std::string("LCT=") + c.goal + ".0\n");
        EXPECT_EQ(lines(result.err), c.progress);
        const auto steps = wireSteps(_sim.log().entries(), 7);
        std::vector<double> values;
        for (const auto& step : steps) values.push_back(step.value);
        EXPECT_EQ(values, c.steps);
        if (c.laserOn) {
            EXPECT_TRUE(isRamp(steps, c.before, std::stod(c.goal), STEP_MA, _interval, true));
        }
    }
}

// A settings file's target for the unit with a ramp goes out as set's does,
// every step in the audit log; the unit without one, and the file's other
// values, at once.
TEST_F(CtlRampTest, ApplyRampsTheTargetOfTheUnitWithARamp) {
    useRamp("0.5");
    const std::string log = (_folder / "audit.jsonl").string();
    _options.insert(_options.end(), {"--audit-log", log});
    _sim.setValue(7, "L", SimValue{true});
    _sim.setValue(7, "LCT", SimValue{1000.0});
    _sim.setValue(3, "L", SimValue{true});
    _sim.setValue(3, "LCT", SimValue{1000.0});
    const std::string file = write(
        "bench.settings", "[address 3]\nLCT = 1300.0\n[address 7]\nLCT = 1250.0\nLCB = 40.0\n");
    _sim.log().clear();
    const CtlResult result = ctl({"apply", file, "--yes"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "3 LCT: 1000.0 -> 1300.0\n7 LCT: 1000.0 -> 1250.0\n7 LCB: 0.0 -> 40.0\n");
    EXPECT_EQ(lines(result.err), (std::vector<std::string>{"LCT 1.000 A \u2192 1.100 A (1/3)",
                                                           "LCT 1.100 A \u2192 1.200 A (2/3)",
                                                           "LCT 1.200 A \u2192 1.250 A (3/3)"}));
    const auto steps = wireSteps(_sim.log().entries(), 7);
    EXPECT_TRUE(isRamp(steps, 1000.0, 1250.0, STEP_MA, _interval, true));
    EXPECT_EQ(steps.size(), 3u);
    EXPECT_EQ(wireSteps(_sim.log().entries(), 3).size(), 1u) << "unit 3 has no ramp";
    EXPECT_EQ(_sim.value(3, "LCT"), SimValue{1300.0});
    EXPECT_EQ(_sim.value(7, "LCT"), SimValue{1250.0});
    EXPECT_EQ(_sim.value(7, "LCB"), SimValue{40.0});

    // One line per value sent: unit 3's target, each of unit 7's steps, its LCB.
    std::ifstream in(log);
    std::vector<std::string> audited;
    for (std::string line; std::getline(in, line);) audited.push_back(line);
    const std::vector<std::string> expected{
        R"("address":3,"serial":1003,"command":"LCT","before":1000.0,"requested":1300.0,)",
        R"("address":7,"serial":1007,"command":"LCT","before":1000.0,"requested":1100.0,)",
        R"("address":7,"serial":1007,"command":"LCT","before":1100.0,"requested":1200.0,)",
        R"("address":7,"serial":1007,"command":"LCT","before":1200.0,"requested":1250.0,)",
        R"("address":7,"serial":1007,"command":"LCB","before":0.0,"requested":40.0,)",
    };
    ASSERT_EQ(audited.size(), expected.size());
    for (std::size_t index = 0; index < audited.size(); ++index)
        EXPECT_NE(audited[index].find(expected[index]), std::string::npos) << audited[index];

    // Stopped short, the apply ends like set, and nothing after the ramp goes out.
    useRamp("0.2");
    _sim.setValue(7, "LCT", SimValue{0.0});
    _sim.log().clear();
    std::vector<std::string> args{"--port", _sim.slavePath()};
    args.insert(args.end(), _options.begin(), _options.end());
    args.insert(
        args.end(),
        {"apply", write("stopped.settings", "[address 7]\nLCT = 2000.0\nPP = 4\n"), "--yes"});
    CtlProcess process(args);
    ASSERT_TRUE(process.waitForError(
        [](const std::string& err) { return err.find("(2/20)\n") != std::string::npos; },
        milliseconds(20000)));
    _sim.setValue(7, "GE", SimValue{std::int64_t{3}});
    const CtlResult stopped = process.finish();
    EXPECT_EQ(stopped.exitStatus, 1);
    const auto sent = wireSteps(_sim.log().entries(), 7);
    EXPECT_TRUE(isRamp(sent, 0.0, 2000.0, STEP_MA, _interval, false));
    EXPECT_EQ(lines(stopped.err).back(),
              "kalvixctl: the unit at address 7: current ramp stopped at " +
                  shownValueText("LCT", sent.back().value) + ": error code 3 (port " +
                  _sim.slavePath() + ")");
    EXPECT_EQ(_sim.value(7, "PP"), SimValue{std::int64_t{16}}) << "sent after a stopped ramp";
}

TEST_F(CtlRampTest, ABroadcastTargetIsRefusedWhileAUnitHasARamp) {
    useRamp("0.5");
    _sim.log().clear();
    const CtlResult result = ctl({"broadcast", "LCT", "1000"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err,
              "kalvixctl: the unit at address 7 has a current ramp: a broadcast LCT would jump "
              "it at once; nothing sent (set it per unit)\n");
    EXPECT_EQ(_sim.log().received().find("00LCT"), std::string::npos);
    // Any other broadcast goes out as ever.
    EXPECT_EQ(ctl({"broadcast", "LCB", "10"}).exitStatus, 0);
}

TEST_F(CtlRampTest, AnOpenInterlockAnErrorCodeOrCtrlCStopsTheSteps) {
    // 0.5 s between steps: time enough to act after the second.
    useRamp("0.2");
    struct Case {
        const char* what;
        std::function<void(CtlProcess&)> act;
        const char* reason;  // why the ramp stopped, as the last line says
    };
    const Case cases[] = {
        {"interlock", [this](CtlProcess&) { _sim.setValue(7, "GS", SimValue{std::int64_t{0}}); },
         "the interlock is open"},
        {"error code", [this](CtlProcess&) { _sim.setValue(7, "GE", SimValue{std::int64_t{3}}); },
         "error code 3"},
        {"Ctrl-C", [](CtlProcess& ctl) { ctl.signal(SIGINT); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _sim.setValue(7, "GS", SimValue{std::int64_t{1}});
        _sim.setValue(7, "GE", SimValue{std::int64_t{0}});
        _sim.setValue(7, "LCT", SimValue{0.0});
        _sim.setValue(7, "L", SimValue{true});
        _sim.log().clear();
        CtlProcess process(setArgs("2000"));
        ASSERT_TRUE(process.waitForError(
            [](const std::string& err) { return err.find("(2/20)\n") != std::string::npos; },
            milliseconds(20000)));
        c.act(process);
        const CtlResult result = process.finish();
        EXPECT_EQ(result.exitStatus, 1);
        const auto steps = wireSteps(_sim.log().entries(), 7);
        ASSERT_TRUE(isRamp(steps, 0.0, 2000.0, STEP_MA, _interval, false));
        const std::string port = " (port " + _sim.slavePath() + ")";
        EXPECT_EQ(lines(result.err).back(),
                  c.reason ? "kalvixctl: the unit at address 7: current ramp stopped at " +
                                 shownValueText("LCT", steps.back().value) + ": " + c.reason + port
                           : "kalvixctl: interrupted" + port);
        // The interlock and the error are read before each step, so none
        // follows them; a stop request may come while a step is in flight.
        const std::size_t reported = lines(result.err).size() - 1;
        EXPECT_GE(steps.size(), reported);
        EXPECT_LE(steps.size(), reported + (c.reason ? 0 : 1));
        EXPECT_LT(std::get<double>(*_sim.value(7, "LCT")), 2000.0);
    }
}

}  // namespace
}  // namespace kalvix::ctl::test
