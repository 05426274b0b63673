// Alarms on the main window against the in-process simulator: each cause,
// made in the simulator, turns the channel's heading red and adds a line to
// View > Alarms; Acknowledge ends the red once the cause is gone; with
// alarm_laser_off the unit's laser is switched off; without a limits file or
// a safety switch nothing of it shows. A laser switched on under the README's
// limits, against kalvix-sim's laser model, heats within its TEC window and
// raises nothing.
#include "app/session/alarms.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "sim_window_fixture.h"

namespace kalvix::test {
namespace {

const std::string LASER_OFF_3 = std::string(1, ESC) + "03LS\r";

class AlarmsWindow : public SimWindowTest {
  protected:
    void connectWithAlarms(bool laserOff) {
        SafetySettings safety;
        safety.alarmLaserOff = laserOff;
        connect(SIM_SAFETY_LIMITS, safety);
    }
    Alarms& alarms() const { return _frame->alarms(); }
    wxStaticText* heading(int address) const {
        return dynamic_cast<wxStaticText*>(cell(group(address), 0, column(address)));
    }
    bool headingRed(int address) const {
        return alarms().alarmed(address) &&
               heading(address)->GetBackgroundColour() == Alarms::alarmColour();
    }
    // The alarm lines' causes as View > Alarms shows them.
    std::vector<std::string> shownCauses() const {
        std::vector<std::string> causes;
        if (AlarmsView* view = AlarmsView::find(_frame.get()))
            for (wxStaticText* cause : view->causes())
                causes.push_back(cause->GetLabel().utf8_string());
        return causes;
    }
    bool waitForCause(const std::string& cause) {
        return waitFor(
            [&] {
                const auto causes = shownCauses();
                return std::find(causes.begin(), causes.end(), cause) != causes.end();
            },
            30000);
    }
};

TEST_F(AlarmsWindow, EachCauseReachesTheHeadingAndTheAlarmsWindow) {
    ASSERT_NO_FATAL_FAILURE(connectWithAlarms(false));
    ASSERT_NE(alarms().menuItem(), nullptr);
    AlarmsView::open(_frame.get(), alarms());
    EXPECT_FALSE(headingRed(3));
    const wxColour ownBackground = heading(3)->GetBackgroundColour();

    struct Case {
        const char* what;
        std::function<void(sim::Simulator&)> cause;
        std::function<void(sim::Simulator&)> cure;
        std::string line;
    };
    const Case cases[] = {
        {"interlock", [](sim::Simulator& bus) { bus.setValue(3, "GS", std::int64_t{0}); },
         [](sim::Simulator& bus) { bus.setValue(3, "GS", std::int64_t{1}); }, "Interlock open"},
        {"error code", [](sim::Simulator& bus) { bus.setValue(3, "GE", std::int64_t{5}); },
         [](sim::Simulator& bus) { bus.setValue(3, "GE", std::int64_t{0}); }, "Error code 5"},
        // The static model pulls the temperature back within seconds: out of
        // the window for longer than the settle time on the way.
        {"temperature", [](sim::Simulator& bus) { bus.setValue(3, "1TA", 32.0); },
         [](sim::Simulator&) {}, "Temperature out of its window for longer than the settle time"},
        {"stale while the laser is on",
         [this](sim::Simulator& bus) {
             bus.setValue(3, "L", true);
             ASSERT_TRUE(waitForField(ROW_L, 3, "ON"));
             bus.setFault(3, sim::FaultSpec::afterLines(sim::FaultKind::StopAnswering, 0));
         },
         // A unit lost stays lost until the next connect: its last state stands.
         {},
         "No values while the laser is on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.cause(*_bus);
        EXPECT_TRUE(waitForCause(c.line));
        EXPECT_TRUE(waitFor([this] { return headingRed(3); }, 30000));
        EXPECT_FALSE(alarms().alarmed(7));
        if (!c.cure) continue;
        c.cure(*_bus);
        // Acknowledged, with the cause gone, the heading is as before.
        AlarmsView* view = AlarmsView::find(_frame.get());
        ASSERT_NE(view, nullptr);
        for (wxButton* button : view->acknowledgeButtons())
            if (button->IsEnabled()) click(button);
        EXPECT_TRUE(waitFor([&] { return !alarms().alarmed(3); }, 30000));
        EXPECT_EQ(heading(3)->GetBackgroundColour(), ownBackground);
    }
}

TEST_F(AlarmsWindow, AnAlarmSwitchesTheLaserOffWhereConfigured) {
    ASSERT_NO_FATAL_FAILURE(connectWithAlarms(true));
    _bus->setValue(3, "L", true);
    ASSERT_TRUE(waitForField(ROW_L, 3, "ON"));
    EXPECT_EQ(received().find(LASER_OFF_3), std::string::npos);
    _bus->setValue(3, "GE", std::int64_t{7});
    ASSERT_TRUE(waitForReceived(LASER_OFF_3));
    EXPECT_TRUE(waitForField(ROW_L, 3, "OFF"));
    EXPECT_TRUE(headingRed(3));
}

TEST_F(AlarmsWindow, WithoutLimitsOrSafetySwitchesNothingShows) {
    ASSERT_NO_FATAL_FAILURE(connect("", SafetySettings{}));
    EXPECT_EQ(alarms().menuItem(), nullptr);
    EXPECT_EQ(_frame->viewMenu()->FindItem(_("&Alarms")), wxNOT_FOUND);
    const wxColour ownBackground = heading(3)->GetBackgroundColour();
    _bus->setValue(3, "GE", std::int64_t{5});
    ASSERT_TRUE(waitForField(ROW_GE, 3, "5"));
    // A pass later still nothing.
    sendMarker("0.5", "07LCT500\r");
    EXPECT_FALSE(alarms().alarmed(3));
    EXPECT_EQ(heading(3)->GetBackgroundColour(), ownBackground);
}

// The README's limits example against a kalvix-sim process running its laser
// model, as an operator meets it: the units' sections carry the example's
// limits under their own serial numbers (the simulator gives 1000 + the
// address), and alarm_laser_off is on.
class AlarmsAgainstTheLaserModel : public WindowTest {
  protected:
    void connectUnderTheReadmeLimits() {
        startSim({"--addresses", "3,7", "--model", "laser"});
        ASSERT_NO_FATAL_FAILURE(openWindow());
        const std::string limits = std::string("[serial 1003]\n") + README_UNIT_LIMITS +
                                   "\n[serial 1007]\n" + README_UNIT_LIMITS;
        _frame->setLimits(Limits::parse(limits, "limits.conf"));
        SafetySettings safety;
        safety.alarmLaserOff = true;
        _frame->setSafety(safety);
        ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
        ASSERT_TRUE(waitForField(ROW_LCT, 7, "0.000")) << fieldText(ROW_LCT, 7);
    }
    // The channel's actual current as the field shows it (in A), NaN while
    // it shows no number.
    double shownCurrent(int address) const {
        const std::string text = fieldText(ROW_LCA, address);
        double amperes = std::nan("");
        std::from_chars(text.data(), text.data() + text.size(), amperes);
        return amperes;
    }
    bool anyAlarm() const { return _frame->alarms().alarmed(3) || _frame->alarms().alarmed(7); }
};

// The heat of 1.5 A, and of the 2 A the limits allow, stays inside the 0.2 K
// window, or leaves it for less than the settle time: no alarm, and no laser
// switched off behind the operator's back.
TEST_F(AlarmsAgainstTheLaserModel, ALaserSwitchedOnUnderTheReadmeLimitsRaisesNoAlarm) {
    ASSERT_NO_FATAL_FAILURE(connectUnderTheReadmeLimits());
    struct Channel {
        int address;
        const char* typed;  // the current in A
        const char* sent;
        double amperes;
    };
    const Channel channels[] = {{3, "1.5", "03LCT1500\r", 1.5}, {7, "2.0", "07LCT2000\r", 2.0}};
    for (const Channel& c : channels) {
        typeInto(field(ROW_LCT, c.address), c.typed);
        ASSERT_TRUE(_sim->waitForReceived(c.sent));
    }
    for (const Channel& c : channels) {
        click(field(ROW_L, c.address));
        ASSERT_TRUE(waitForField(ROW_L, c.address, "ON"));
    }

    // A minute of the laser heating its mount and the TEC pulling it back,
    // polled all along: the temperature settles within seconds, so an alarm
    // would come long before the end.
    EXPECT_FALSE(waitFor([this] { return anyAlarm(); }, 60000))
        << "alarmed: " << _frame->alarms().alarmed(3) << ", " << _frame->alarms().alarmed(7);
    EXPECT_EQ(_sim->received().find("LS\r"), std::string::npos) << "a laser was switched off";
    // Still on, at their targets, and still read.
    for (const Channel& c : channels) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(fieldText(ROW_L, c.address), "ON");
        EXPECT_TRUE(waitFor([&] { return std::abs(shownCurrent(c.address) - c.amperes) < 0.01; }))
            << fieldText(ROW_LCA, c.address);
    }
}

}  // namespace
}  // namespace kalvix::test
