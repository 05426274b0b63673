// Disconnect, and closing the window, while a unit's laser is on, against the
// in-process simulator: the panel asks first, Cancel the default; each answer
// does at the unit what it says, a laser switched off is audited with its
// read-back before the port closes, and a disconnect the operator chose
// raises no alarm, while a lost bus still does. With no laser on, nothing is
// asked.
#include <wx/uiaction.h>

#include <fstream>
#include <iterator>

#include "app/safety/alarms.h"
#include "app/session/lasers_on_question.h"
#include "sim_window_fixture.h"

namespace kalvix::test {
namespace {

using sim::SimValue;

const std::string LASER_OFF_3 = std::string(1, ESC) + "03LS\r";

// Whether the question is on the screen; it goes with its answer.
bool questionOpen() {
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<LasersOnQuestion*>(window)) return true;
    return false;
}

class DisconnectWindow : public SimWindowTest {
  protected:
    // Alarms on, each switching its unit's laser off: a disconnect the
    // operator chose must set off neither.
    void connectWatched() {
        SafetySettings safety;
        safety.alarmLaserOff = true;
        _audit = _dir + "/audit.jsonl";
        connect(SIM_SAFETY_LIMITS, safety, _audit);
    }
    void laserOnAtUnit3() {
        _bus->setValue(3, "L", SimValue{true});
        ASSERT_TRUE(waitForField(ROW_L, 3, "ON")) << fieldText(ROW_L, 3);
    }
    bool laserAt3() const { return _bus->value(3, "L") == SimValue{true}; }
    // The alarms judged now, a pass after whatever happened.
    std::size_t alarmsRaised() const {
        _frame->alarms().check();
        return _frame->alarms().log().entries().size();
    }
    std::string auditText() const {
        std::ifstream in(_audit);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string _audit;
};

TEST_F(DisconnectWindow, WithALaserOnDisconnectAsksAndDoesWhatTheAnswerSays) {
    ASSERT_NO_FATAL_FAILURE(connectWatched());
    struct Case {
        const char* what;
        bool laserOn;                   // at unit 3 before Disconnect
        DialogAnswerer::Answer answer;  // none: no question may come
        bool disconnects;
        bool laserOnAfter;
    };
    const Case cases[] = {
        {"Escape cancels", true, pressEscape, false, true},
        {"Return cancels: Cancel is the default", true, pressReturn, false, true},
        {"leave on and disconnect", true, pressAlt('l'), true, true},
        {"switch off and disconnect", true, pressAlt('s'), true, false},
        {"no laser on: nothing asked", false, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!_frame->connection()) {
            ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
        }
        _bus->setValue(3, "L", SimValue{false});
        if (c.laserOn) {
            ASSERT_NO_FATAL_FAILURE(laserOnAtUnit3());
        } else {
            ASSERT_TRUE(waitForField(ROW_L, 3, "OFF"));
        }
        _bus->log().clear();
        const std::size_t failures = _frame->failures().log().entries().size();
        const std::size_t asked = _dialogs.seen().size();
        _dialogs.expect(c.answer ? std::vector<DialogAnswerer::Answer>{c.answer}
                                 : std::vector<DialogAnswerer::Answer>{});
        click(_frame->disconnectButton());
        if (c.answer) {
            ASSERT_TRUE(waitFor([&] { return _dialogs.seen().size() == asked + 1; }));
            EXPECT_EQ(_dialogs.seen().back().caption, "Disconnect");
            ASSERT_TRUE(waitFor([] { return !questionOpen(); }));
        }
        if (c.disconnects) {
            ASSERT_TRUE(waitForStatus("Disconnected")) << statusText(0);
        } else {
            ASSERT_TRUE(waitFor([this] { return _frame->IsActive(); }));
            EXPECT_EQ(statusText(0), "Connected");
            ASSERT_NE(_frame->connection(), nullptr);
            EXPECT_TRUE(_frame->connection()->is_connected());
            EXPECT_TRUE(_frame->disconnectButton()->IsShown());
        }
        EXPECT_EQ(_dialogs.seen().size(), asked + (c.answer ? 1 : 0));
        EXPECT_EQ(laserAt3(), c.laserOnAfter);
        EXPECT_EQ(received().find(LASER_OFF_3) != std::string::npos,
                  c.laserOn && !c.laserOnAfter);
        EXPECT_EQ(alarmsRaised(), 0u);
        // Neither "No values while the laser is on" nor a refused automatic OFF.
        EXPECT_EQ(_frame->failures().log().entries().size(), failures)
            << _frame->failures().log().entries().back().message;
    }
    // The OFF was audited as the panel's laser switch is, with the unit's
    // read-back: the port closed only after it.
    EXPECT_NE(auditText().find(R"("address":3,"serial":1003,"command":"L","before":true,)"
                               R"("requested":false,"decision":"sent","readBack":false})"),
              std::string::npos)
        << auditText();
}

TEST_F(DisconnectWindow, ALostBusWithALaserOnStillRaisesItsAlarm) {
    ASSERT_NO_FATAL_FAILURE(connectWatched());
    ASSERT_NO_FATAL_FAILURE(laserOnAtUnit3());
    _bus->vanish();
    ASSERT_TRUE(waitForStatus("Disconnected")) << statusText(0);
    EXPECT_TRUE(waitFor([this] {
        if (alarmsRaised() == 0) return false;
        return _frame->alarms().log().entries().back().cause == AlarmCause::StaleWhileLaserOn;
    }));
}

// Closing the window lets go of the bus as Disconnect does, and asks alike.
TEST_F(DisconnectWindow, ClosingTheWindowWithALaserOnAsksTheSame) {
    ASSERT_NO_FATAL_FAILURE(connectWatched());
    ASSERT_NO_FATAL_FAILURE(laserOnAtUnit3());
    const auto quit = [this] {
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator().Char('q', wxMOD_CONTROL);
    };
    _dialogs.expect({pressEscape});
    quit();
    ASSERT_TRUE(waitFor([this] { return _dialogs.seen().size() == 2; }));
    EXPECT_EQ(_dialogs.seen().back().caption, "Close");
    ASSERT_TRUE(waitFor([] { return !questionOpen(); }));
    ASSERT_TRUE(_frame) << "Cancel closed the window";
    EXPECT_EQ(statusText(0), "Connected");
    EXPECT_TRUE(laserAt3());

    _dialogs.expect({pressAlt('s')});
    quit();
    ASSERT_TRUE(waitFor([this] { return !_frame; }, 30000)) << "the window did not close";
    EXPECT_FALSE(laserAt3());
    EXPECT_NE(received().find(LASER_OFF_3), std::string::npos);
}

}  // namespace
}  // namespace kalvix::test
