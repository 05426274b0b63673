// Current ramps in the window, end to end: the window on the X display,
// connected through its port dialog to the in-process simulator, under a
// limits file whose unit 3 has a ramp. A target typed into channel 3 while its
// laser is on goes out in steps, which its field shows as they go; an open
// interlock, an error code and Disconnect stop the steps.
#include <filesystem>
#include <set>

#include "formats/limits.h"
#include "sim/simulator.h"
#include "support/sim_ramp.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

using sim::SimValue;

constexpr double STEP_MA = 100.0;

class RampWindow : public WindowTest {
  protected:
    void TearDown() override {
        WindowTest::TearDown();
        _bus.reset();
    }

    // Unit 3 ramps in 0.1 A steps at `rate` A/s and its laser is on at
    // `milliamps`; unit 5 has no ramp.
    void connectWithRamp(double rate, double milliamps) {
        sim::SimConfig config = sim::SimConfig::bus(busAddresses());
        // Every step of a ramp stays in the log, however many passes of
        // twenty units the polling makes meanwhile.
        config.logEntries = 1000000;
        _bus = std::make_unique<sim::Simulator>(config);
        std::filesystem::create_symlink(_bus->slavePath(), _byIdDir + "/usb-kalvix-sim");
        _bus->setValue(3, "LCT", SimValue{milliamps});
        _bus->setValue(3, "L", SimValue{true});
        _interval = std::chrono::duration<double>(0.1 / rate);
        openWindow();
        _frame->setLimits(Limits::parse(
            "[address 3]\nramp_step = 0.1\nramp_rate = " + std::to_string(rate) + "\n",
            "limits.conf"));
        connectThroughTheDialog();
    }
    std::vector<WireStep> steps() const { return wireSteps(_bus->log().entries(), 3); }
    std::string message() const { return statusText(1); }

    std::unique_ptr<sim::Simulator> _bus;
    std::chrono::duration<double> _interval{};
};

TEST_F(RampWindow, ATargetTypedWithTheLaserOnGoesOutInStepsThatTheFieldShows) {
    connectWithRamp(0.5, 1000.0);
    ASSERT_TRUE(waitForField(ROW_LCT, 3, "1.000")) << fieldText(ROW_LCT, 3);
    // Changed at the unit behind the window's back: the ramp starts there,
    // not at what the field showed.
    _bus->setValue(3, "LCT", SimValue{800.0});
    _bus->log().clear();
    typeInto(field(ROW_LCT, 3), "1.25");
    std::set<std::string> shown;
    EXPECT_TRUE(waitFor(
        [&] {
            shown.insert(fieldText(ROW_LCT, 3));
            return _bus->value(3, "LCT") == SimValue{1250.0} && !_frame->currentRamps().running(3);
        },
        30000));
    const auto sent = steps();
    std::vector<double> values;
    for (const WireStep& step : sent) values.push_back(step.value);
    EXPECT_EQ(values, (std::vector<double>{900.0, 1000.0, 1100.0, 1200.0, 1250.0}));
    EXPECT_TRUE(isRamp(sent, 800.0, 1250.0, STEP_MA, _interval, true));
    // The field went through the steps on its way.
    EXPECT_TRUE(shown.count("1.100") && shown.count("1.200")) << ::testing::PrintToString(shown);
    EXPECT_TRUE(waitForField(ROW_LCT, 3, "1.250")) << fieldText(ROW_LCT, 3);

    // With the laser off, and on a unit without a ramp, the target goes out
    // at once, as ever.
    _bus->setValue(3, "L", SimValue{false});
    typeInto(field(ROW_LCT, 3), "0.5");
    EXPECT_TRUE(waitFor([&] { return _bus->value(3, "LCT") == SimValue{500.0}; }));
    EXPECT_EQ(steps().back().value, 500.0);
    EXPECT_EQ(steps().size(), 6u);
    typeInto(field(ROW_LCT, 5), "1.5");
    EXPECT_TRUE(waitFor([&] { return _bus->value(5, "LCT") == SimValue{1500.0}; }));
    EXPECT_EQ(wireSteps(_bus->log().entries(), 5).size(), 1u);

    // The All Channels column: no broadcast jumps unit 3; it ramps, the
    // others take the target each on its own.
    _bus->setValue(3, "LCT", SimValue{1000.0});
    _bus->setValue(3, "L", SimValue{true});
    _bus->log().clear();
    typeInto(cell(0, ROW_LCT, ALL_CHANNELS), "1.2");
    EXPECT_TRUE(waitFor(
        [&] {
            return _bus->value(3, "LCT") == SimValue{1200.0} &&
                   _bus->value(20, "LCT") == SimValue{1200.0} && !_frame->currentRamps().running(3);
        },
        30000));
    EXPECT_TRUE(isRamp(steps(), 1000.0, 1200.0, STEP_MA, _interval, true));
    EXPECT_EQ(steps().size(), 2u);
    EXPECT_EQ(wireSteps(_bus->log().entries(), 5).size(), 1u);
    EXPECT_EQ(_bus->log().received().find("00LCT"), std::string::npos);
}

TEST_F(RampWindow, ANewTargetForTheChannelTurnsItsRunningRamp) {
    connectWithRamp(0.2, 0.0);
    _bus->log().clear();
    typeInto(field(ROW_LCT, 3), "2");
    ASSERT_TRUE(waitFor([&] { return steps().size() >= 2; }, 20000));
    typeInto(field(ROW_LCT, 3), "0.9");
    EXPECT_TRUE(waitFor(
        [&] {
            return _bus->value(3, "LCT") == SimValue{900.0} && !_frame->currentRamps().running(3);
        },
        30000));
    // One ramp, not a second beside it: the same steps, at the same pace.
    const auto sent = steps();
    std::vector<double> values;
    for (const WireStep& step : sent) values.push_back(step.value);
    EXPECT_EQ(values, (std::vector<double>{100, 200, 300, 400, 500, 600, 700, 800, 900}));
    EXPECT_TRUE(isRamp(sent, 0.0, 900.0, STEP_MA, _interval, true));
}

TEST_F(RampWindow, AnOpenInterlockAnErrorCodeOrDisconnectStopsTheSteps) {
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* message;  // after "Address 3: Current ramp stopped at X A: "
    };
    const Case cases[] = {
        {"interlock", [this] { _bus->setValue(3, "GS", SimValue{std::int64_t{0}}); },
         "the interlock is open"},
        {"error code", [this] { _bus->setValue(3, "GE", SimValue{std::int64_t{4}}); },
         "error code 4"},
        {"Disconnect", [this] { click(_frame->disconnectButton()); }, nullptr},
    };
    // 0.5 s between steps, twenty steps to the goal.
    connectWithRamp(0.2, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!_frame->connection() || _frame->connection()->hasDisconnected())
            connectThroughTheDialog();
        _bus->setValue(3, "GS", SimValue{std::int64_t{1}});
        _bus->setValue(3, "GE", SimValue{std::int64_t{0}});
        _bus->setValue(3, "LCT", SimValue{0.0});
        _bus->setValue(3, "L", SimValue{true});
        _bus->log().clear();
        typeInto(field(ROW_LCT, 3), "2");
        ASSERT_TRUE(waitFor([&] { return steps().size() >= 2; }, 20000));
        c.act();
        ASSERT_TRUE(waitFor([&] { return !_frame->currentRamps().running(3); }, 20000));
        const std::size_t stoppedAfter = steps().size();
        if (c.message) {
            // Where the ramp stood: the last step, or the one before when a
            // step was in flight as it stopped.
            const auto said = [&](std::size_t back) {
                const auto sent = steps();
                return sent.size() >= back &&
                       message() == "Address 3: Current ramp stopped at " +
                                        shownValueText("LCT", sent[sent.size() - back].value) +
                                        ": " + c.message;
            };
            EXPECT_TRUE(waitFor([&] { return said(1) || said(2); })) << message();
            // Polling goes on, and no step with it: three more reads of the
            // interlock, each a pass later than the stop.
            const std::size_t reads = _bus->log().received().size();
            EXPECT_TRUE(waitFor([&] {
                const std::string received = _bus->log().received();
                std::size_t count = 0;
                for (auto at = received.find("03GS\r", reads); at != std::string::npos;
                     at = received.find("03GS\r", at + 1))
                    ++count;
                return count >= 3;
            }));
        } else {
            // The connection's threads are gone by now: nothing can follow.
            ASSERT_TRUE(waitForStatus(_("Disconnected"))) << statusText(0);
        }
        const auto sent = steps();
        EXPECT_LE(sent.size(), stoppedAfter + 1) << "a step in flight at most";
        EXPECT_TRUE(isRamp(sent, 0.0, 2000.0, STEP_MA, _interval, false));
        EXPECT_LT(std::get<double>(*_bus->value(3, "LCT")), 2000.0);
    }
}

}  // namespace
}  // namespace kalvix::test
