// Alarms on the main window against the in-process simulator: each cause,
// made in the simulator, turns the channel's heading red and adds a line to
// View > Alarms; Acknowledge ends the red once the cause is gone; with
// alarm_laser_off the unit's laser is switched off; without a limits file or
// a safety switch nothing of it shows. A laser switched on under the README's
// limits, against kalvix-sim's laser model, heats within its TEC window and
// raises nothing. An alarm on a channel scrolled out of
// view shows in the toolbar's count and the status bar; the heading reads on
// its red, fresh or stale; the Alarms window opens beside the main window
// with its buttons whole and named; the alarm's laser off and the
// acknowledgement are lines of the audit log.
#include "app/safety/alarms.h"

#include <wx/app.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>

#include "app/grid/stale_columns.h"
#include "atk_reading.h"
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
    wxScrolledWindow& body() const { return *_frame->channelsLines()->scrolledArea(); }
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
    // Clicks the enabled Acknowledge buttons of View > Alarms.
    void acknowledgeAll() {
        AlarmsView* view = AlarmsView::open(_frame.get(), alarms());
        for (wxButton* button : view->acknowledgeButtons())
            if (button->IsEnabled()) click(button);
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

// WCAG 2 relative luminance and contrast ratio of two colours.
double luminance(const GdkRGBA& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) +
           0.0722 * linear(colour.blue);
}
double contrast(const GdkRGBA& one, const GdkRGBA& other) {
    const double a = luminance(one);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The text and background colours GTK draws `window` in.
std::pair<GdkRGBA, GdkRGBA> drawnColours(wxWindow* window) {
    GtkStyleContext* context = gtk_widget_get_style_context(window->GetHandle());
    const GtkStateFlags state = gtk_style_context_get_state(context);
    GdkRGBA text;
    gtk_style_context_get_color(context, state, &text);
    GdkRGBA* background = nullptr;
    gtk_style_context_get(context, state, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &background,
                          nullptr);
    const GdkRGBA drawn = *background;
    gdk_rgba_free(background);
    return {text, drawn};
}

std::string rgb(const GdkRGBA& colour) {
    return wxColour(static_cast<unsigned char>(colour.red * 255 + 0.5),
                    static_cast<unsigned char>(colour.green * 255 + 0.5),
                    static_cast<unsigned char>(colour.blue * 255 + 0.5))
        .GetAsString(wxC2S_HTML_SYNTAX)
        .utf8_string();
}

TEST_F(AlarmsWindow, TheHeadingsTextReadsOnItsRedFreshOrStale) {
    ASSERT_NO_FATAL_FAILURE(connectWithAlarms(false));
    _bus->setValue(3, "GS", std::int64_t{0});
    ASSERT_TRUE(waitFor([this] { return headingRed(3); }, 30000));
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"values coming", [] {}},
        {"stale",
         [this] {
             _bus->setFault(3, sim::FaultSpec::afterLines(sim::FaultKind::StopAnswering, 0));
             ASSERT_TRUE(waitFor([this] { return _frame->staleColumns().isStale(3); }, 30000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.make());
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
        EXPECT_TRUE(headingRed(3));
        // Both the heading and its copy in the frozen pane.
        for (wxStaticText* heading : columnHeadings(*_frame->channelsLines(), 3)) {
            const auto [text, background] = drawnColours(heading);
            EXPECT_EQ(rgb(background), Alarms::alarmColour().GetAsString(wxC2S_HTML_SYNTAX));
            EXPECT_GE(contrast(text, background), 4.5) << rgb(text) << " on " << rgb(background);
        }
    }
}

class AlarmSigns : public AlarmsWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(AlarmSigns, AnAlarmOutOfViewShowsInTheToolbarAndTheStatusBar) {
    std::unique_ptr<GermanScope> german;
    if (std::string(GetParam()) == "de") german = std::make_unique<GermanScope>();
    _units = {3, 7, 15};
    ASSERT_NO_FATAL_FAILURE(connectWithAlarms(false));
    // Channels 1 to 5 in view, channel 15 far below them.
    body().Scroll(0, 0);
    waitFor([] { return !wxTheApp->Pending(); }, 2000);
    const int fiveWide = field(ROW_L, 5)->GetScreenRect().GetRight() - _frame->GetScreenRect().x;
    _frame->SetSize(wxSize(std::max(800, fiveWide + 60), 600));
    ASSERT_TRUE(waitFor([this] { return body().GetClientSize().y < body().GetVirtualSize().y; }));
    body().Scroll(0, 0);
    waitFor([] { return !wxTheApp->Pending(); }, 2000);
    const wxRect view = screenClientRect(&body());
    for (int address = 1; address <= 5; ++address)
        EXPECT_TRUE(view.Contains(field(ROW_L, address)->GetScreenRect())) << address;
    ASSERT_FALSE(view.Intersects(field(ROW_L, 15)->GetScreenRect()));

    wxButton* count = _frame->alarmCountButton();
    ASSERT_TRUE(waitFor([count] { return count->IsShownOnScreen(); }));
    EXPECT_EQ(count->GetLabel(), wxString::Format(_("Alarms: %d"), 0));
    _bus->setValue(15, "GS", std::int64_t{0});
    EXPECT_TRUE(waitFor(
        [count] { return count->GetLabel() == wxString::Format(_("Alarms: %d"), 1); }, 30000))
        << count->GetLabel().utf8_string();
    EXPECT_EQ(wxString::FromUTF8(accessibleName(count)),
              wxString::Format(_("Active alarms: %d"), 1));
    EXPECT_TRUE(screenClientRect(_frame.get()).Contains(count->GetScreenRect()));
    const int field = _frame->alarmStatusField();
    ASSERT_GE(field, 0);
    EXPECT_EQ(wxString::FromUTF8(statusText(field)),
              wxString::Format(_("Alarm on channel %d: %s"), 15, _("Interlock open")));
    EXPECT_EQ(wxString::FromUTF8(accessibleDescription(heading(15))),
              wxString::Format(_("Alarm: %s"), _("Interlock open")));

    // The count opens View > Alarms by the mouse and by the keyboard.
    struct Case {
        const char* what;
        std::function<void()> activate;
    };
    const Case cases[] = {
        {"mouse", [&] { click(count); }},
        {"keyboard",
         [&] {
             ASSERT_TRUE(focus(count)) << describeFocus();
             wxUIActionSimulator().Char(WXK_SPACE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(waitFor([this] { return _frame->IsActive(); }));
        ASSERT_NO_FATAL_FAILURE(c.activate());
        ASSERT_TRUE(waitFor([this] {
            AlarmsView* opened = AlarmsView::find(_frame.get());
            return opened && opened->IsActive();
        }));
        wxUIActionSimulator().Char(WXK_ESCAPE);
        EXPECT_TRUE(waitFor([this] { return AlarmsView::find(_frame.get()) == nullptr; }));
    }

    // Acknowledged, with the cause gone: the count and the line go back.
    _bus->setValue(15, "GS", std::int64_t{1});
    acknowledgeAll();
    EXPECT_TRUE(waitFor(
        [count] { return count->GetLabel() == wxString::Format(_("Alarms: %d"), 0); }, 30000));
    EXPECT_EQ(statusText(field), "");
    EXPECT_EQ(accessibleDescription(heading(15)), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, AlarmSigns, ::testing::Values("en", "de"));

TEST_F(AlarmsWindow, WithoutLimitsOrSafetySwitchesThereIsNoCount) {
    ASSERT_NO_FATAL_FAILURE(connect("", SafetySettings{}));
    waitFor([] { return !wxTheApp->Pending(); }, 2000);
    EXPECT_FALSE(_frame->alarmCountButton()->IsShown());
    EXPECT_EQ(_frame->alarmStatusField(), -1);
}

TEST_P(AlarmSigns, TheAlarmsWindowOpensBesideTheWindowWithEveryButtonWholeAndNamed) {
    std::unique_ptr<GermanScope> german;
    if (std::string(GetParam()) == "de") german = std::make_unique<GermanScope>();
    ASSERT_NO_FATAL_FAILURE(connectWithAlarms(false));
    // The longest cause among them.
    _bus->setValue(3, "GE", std::int64_t{5});
    _bus->setValue(3, "1TA", 32.0);
    const Alarm temperature{0, {}, 3, AlarmCause::TemperatureOutOfWindow, {}, false};
    ASSERT_TRUE(waitFor([this] { return alarms().log().entries().size() >= 2; }, 30000));
    click(_frame->alarmCountButton());
    ASSERT_TRUE(waitFor([this] { return AlarmsView::find(_frame.get()) != nullptr; }));
    AlarmsView* view = AlarmsView::find(_frame.get());
    ASSERT_TRUE(waitUntilOnScreen(view));
    ASSERT_TRUE(waitForCause(Alarms::causeText(temperature).utf8_string()));
    waitFor([] { return !wxTheApp->Pending(); }, 2000);

    // Not over the menu or the toolbar row, where the count is.
    const wxRect window = _frame->GetScreenRect();
    const wxRect aboveTheGrid(
        window.GetTopLeft(),
        wxSize(window.width, _frame->channelsLines()->GetScreenRect().y - window.y));
    EXPECT_FALSE(view->GetScreenRect().Intersects(aboveTheGrid))
        << "view at " << view->GetScreenRect().x << "," << view->GetScreenRect().y;
    const auto& buttons = view->acknowledgeButtons();
    ASSERT_EQ(buttons.size(), view->causes().size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        wxButton* button = buttons[i];
        EXPECT_TRUE(screenClientRect(view).Contains(button->GetScreenRect()));
        EXPECT_GE(button->GetSize().x, button->GetBestSize().x) << button->GetLabel().utf8_string();
        EXPECT_EQ(wxString::FromUTF8(accessibleName(button)),
                  wxString::Format(_("Acknowledge the alarm on channel %d: %s"), 3,
                                   view->causes()[i]->GetLabel()));
    }
    // Spent, the longer label is whole too.
    _bus->setValue(3, "GE", std::int64_t{0});
    click(buttons.front());
    ASSERT_TRUE(waitFor([&] { return !buttons.front()->IsEnabled(); }));
    waitFor([] { return !wxTheApp->Pending(); }, 2000);
    EXPECT_EQ(buttons.front()->GetLabel(), _("Acknowledged"));
    EXPECT_GE(buttons.front()->GetSize().x, buttons.front()->GetBestSize().x);
}

// Escape closes the views, as it does a dialog.
TEST_F(AlarmsWindow, EscapeClosesTheAlarmsAndTheFailureLogViews) {
    ASSERT_NO_FATAL_FAILURE(connectWithAlarms(false));
    struct Case {
        const char* what;
        std::function<wxWindow*()> open;
        std::function<wxWindow*()> find;
    };
    const Case cases[] = {
        {"alarms", [this] { return AlarmsView::open(_frame.get(), alarms()); },
         [this] { return AlarmsView::find(_frame.get()); }},
        {"failure log",
         [this] { return FailureLogView::open(_frame.get(), _frame->failures().log()); },
         [this] { return FailureLogView::find(_frame.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxWindow* view = c.open();
        ASSERT_TRUE(waitFor([&] {
            return view->IsShownOnScreen() && wxWindow::FindFocus() &&
                   wxGetTopLevelParent(wxWindow::FindFocus()) == view;
        })) << describeFocus();
        wxUIActionSimulator().Char(WXK_ESCAPE);
        EXPECT_TRUE(waitFor([&] { return c.find() == nullptr; }));
    }
}

class AlarmsAudit : public AlarmsWindow {
  protected:
    std::vector<std::string> linesFromSource() const {
        std::vector<std::string> read;
        std::ifstream in(_auditFile);
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find("\"source\":");
            read.push_back(at == std::string::npos ? line : line.substr(at));
        }
        return read;
    }
    std::string _auditFile;
};

TEST_F(AlarmsAudit, TheAlarmsLaserOffAndItsAcknowledgementAreLinesOfTheirOwn) {
    _auditFile = _dir + "/audit.jsonl";
    SafetySettings safety;
    safety.alarmLaserOff = true;
    ASSERT_NO_FATAL_FAILURE(connect(SIM_SAFETY_LIMITS, safety, _auditFile));
    _bus->setValue(3, "L", true);
    ASSERT_TRUE(waitForField(ROW_L, 3, "ON"));
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string line;  // from "source" on
    };
    const Case cases[] = {
        {"the alarm's laser off", [this] { _bus->setValue(3, "GE", std::int64_t{7}); },
         R"("source":"alarm","cause":"error code 7","address":3,"serial":1003,"command":"L",)"
         R"("before":true,"requested":false,"decision":"sent","readBack":false})"},
        {"the acknowledgement",
         [this] {
             _bus->setValue(3, "GE", std::int64_t{0});
             ASSERT_TRUE(waitForField(ROW_GE, 3, "0"));
             acknowledgeAll();
         },
         R"("source":"panel","cause":"error code 7","address":3,"serial":1003,"command":null,)"
         R"("before":null,"requested":null,"decision":"acknowledged","readBack":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.act());
        EXPECT_TRUE(waitFor(
            [&] {
                const auto lines = linesFromSource();
                return std::find(lines.begin(), lines.end(), c.line) != lines.end();
            },
            30000));
    }
    const auto lines = linesFromSource();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind(R"("source":"panel","address":3,"serial":1003,"command":"L",)", 0) == 0 &&
               line.find(R"("requested":false)") != std::string::npos;
    })) << "the alarm's laser off also written as the operator's";
}

}  // namespace
}  // namespace kalvix::test
