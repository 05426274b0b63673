// Current ramps in the window, end to end: the window on the X display,
// connected through its port dialog to the in-process simulator, under a
// limits file whose unit 3 has a ramp. A target typed into channel 3 while its
// laser is on goes out in steps, which its field shows as they go; an open
// interlock, an error code and Disconnect stop the steps. A settings file's
// target goes the same way.
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/settings/settings_files.h"
#include "app/settings/settings_review.h"
#include "formats/audit_log.h"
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
    // `milliamps`; unit 5 has no ramp. `auditLog`: a file the panel records
    // its writes in.
    void connectWithRamp(double rate, double milliamps, const std::string& auditLog = "") {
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
        if (!auditLog.empty()) _frame->setAuditLog(std::make_unique<AuditLog>(auditLog));
        connectThroughTheDialog();
    }
    struct Applied {
        std::vector<SettingDifference> remaining;
        std::string message;
    };
    // Applies `text` through File > Apply settings... (Ctrl+O), clicking
    // Apply in its review; `whileChecking` runs once the values went out.
    Applied applySettings(const std::string& text, const std::function<void()>& whileChecking) {
        const std::string file = _dir + "/ramp.settings";
        std::ofstream(file) << text;
        _frame->settingsFiles().setFileChooser([file](wxWindow*, bool) { return wxString(file); });
        Applied applied;
        bool answered = false;
        _dialogs.expect({[&](wxDialog* dialog) {
            auto* review = dynamic_cast<SettingsReviewDialog*>(dialog);
            ASSERT_NE(review, nullptr) << "not the review";
            click(review->applyButton());
            whileChecking();
            EXPECT_TRUE(waitFor(
                [&] { return review->stage() == SettingsReviewDialog::Stage::Checked; }, 60000));
            applied.remaining = review->remaining();
            applied.message = review->message()->GetLabel().utf8_string();
            click(review->closeButton());
            answered = true;
        }});
        EXPECT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator().Char('o', wxMOD_CONTROL);
        EXPECT_TRUE(waitFor([&] { return answered && !_frame->settingsFiles().review(); }, 90000));
        return applied;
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
        const char* message;  // after "Channel 3: Current ramp stopped at X A: "
    };
    const Case cases[] = {
        {"interlock", [this] { _bus->setValue(3, "GS", SimValue{std::int64_t{0}}); },
         "the interlock is open"},
        {"error code", [this] { _bus->setValue(3, "GE", SimValue{std::int64_t{4}}); },
         "error code 4"},
        // Unit 3's laser is on: Disconnect asks first, and is told to leave it on.
        {"Disconnect",
         [this] {
             ASSERT_TRUE(waitForField(ROW_L, 3, "ON")) << fieldText(ROW_L, 3);
             _dialogs.expect({pressAlt('l')});
             click(_frame->disconnectButton());
         },
         nullptr},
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
                       message() == "Channel 3: Current ramp stopped at " +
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

// A settings file's target for unit 3 goes to its ramp as a typed one does,
// with one audit line at the ramp's end; the review compares it only once the
// ramp ended. Unit 5, without a ramp, and the file's other values take theirs at once.
TEST_F(RampWindow, ASettingsFileTargetRampsAndTheReviewWaitsForTheRampsEnd) {
    const std::string audit = _dir + "/audit.jsonl";
    // 0.5 s between steps.
    connectWithRamp(0.2, 1000.0, audit);
    ASSERT_TRUE(waitForField(ROW_LCT, 3, "1.000")) << fieldText(ROW_LCT, 3);
    _bus->log().clear();
    bool checkedBeforeTheEnd = true;
    const Applied applied =
        applySettings("[address 3]\nLCT = 1450.0\nPP = 5\n[address 5]\nLCT = 1500.0\n", [&] {
            // Half way, the unit reports a step, which is no difference yet.
            EXPECT_TRUE(waitFor([&] { return steps().size() >= 2; }, 30000));
            checkedBeforeTheEnd =
                _frame->settingsFiles().review()->stage() != SettingsReviewDialog::Stage::Checking;
        });
    EXPECT_FALSE(checkedBeforeTheEnd) << "the review ended while the ramp ran";
    EXPECT_TRUE(applied.remaining.empty()) << applied.remaining.size();
    EXPECT_EQ(applied.message, "The drivers now report every value of the file.");
    const auto sent = steps();
    std::vector<double> values;
    for (const WireStep& step : sent) values.push_back(step.value);
    EXPECT_EQ(values, (std::vector<double>{1100.0, 1200.0, 1300.0, 1400.0, 1450.0}));
    EXPECT_TRUE(isRamp(sent, 1000.0, 1450.0, STEP_MA, _interval, true));
    const auto atOnce = wireSteps(_bus->log().entries(), 5);
    ASSERT_EQ(atOnce.size(), 1u);
    EXPECT_EQ(atOnce.front().value, 1500.0);
    EXPECT_EQ(_bus->value(3, "PP"), SimValue{std::int64_t{5}});

    // One line per value and one for the ramp, none per step.
    const auto lines = [&] {
        std::vector<std::string> read;
        std::ifstream in(audit);
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    };
    EXPECT_TRUE(waitFor([&] { return lines().size() >= 3; }, 30000));
    const auto has = [&](const std::string& part) {
        std::size_t count = 0;
        for (const std::string& line : lines()) count += line.find(part) != std::string::npos;
        return count;
    };
    EXPECT_EQ(has(R"("address":3,"serial":1003,"command":"LCT","before":1000.0,"requested":1450.0,)"
                  R"("decision":"sent","readBack":1450.0})"),
              1u);
    EXPECT_EQ(has(R"("address":3,"serial":1003,"command":"PP",)"), 1u);
    EXPECT_EQ(has(R"("address":5,"serial":1005,"command":"LCT",)"), 1u);
    EXPECT_EQ(lines().size(), 3u);

    // With the laser off the target goes out at once, and the review finds it.
    _bus->setValue(3, "L", SimValue{false});
    _bus->log().clear();
    const Applied laserOff = applySettings("[address 3]\nLCT = 600.0\n", [] {});
    EXPECT_TRUE(laserOff.remaining.empty()) << laserOff.remaining.size();
    ASSERT_EQ(steps().size(), 1u);
    EXPECT_EQ(steps().front().value, 600.0);

    // A ramp an error code stops short: its target differs, and the status
    // bar says why, as for a typed target.
    _bus->setValue(3, "L", SimValue{true});
    _bus->setValue(3, "LCT", SimValue{0.0});
    ASSERT_TRUE(waitForField(ROW_LCT, 3, "0.000")) << fieldText(ROW_LCT, 3);
    _bus->log().clear();
    const Applied stopped = applySettings("[address 3]\nLCT = 2000.0\n", [&] {
        EXPECT_TRUE(waitFor([&] { return steps().size() >= 2; }, 30000));
        _bus->setValue(3, "GE", SimValue{std::int64_t{4}});
    });
    ASSERT_EQ(stopped.remaining.size(), 1u);
    EXPECT_EQ(stopped.remaining.front().command, "LCT");
    ASSERT_TRUE(stopped.remaining.front().now);
    EXPECT_EQ(*stopped.remaining.front().now, ParamValue{steps().back().value});
    EXPECT_EQ(stopped.message, "The drivers now report these values otherwise than the file:");
    EXPECT_TRUE(isRamp(steps(), 0.0, 2000.0, STEP_MA, _interval, false));
    EXPECT_EQ(message().rfind("Channel 3: Current ramp stopped at ", 0), 0u) << message();
    EXPECT_NE(message().find(": error code 4"), std::string::npos) << message();
}

}  // namespace
}  // namespace kalvix::test
