// Laser on, checked and confirmed, on the main window against the in-process
// simulator: ON opens a dialog whose conditions follow the unit live, ON in
// it is offered only while all hold, and the laser switch reaches the wire
// only at the end of the countdown, never after Escape. Without the setting
// ON goes out at once, as it always did. Cancel is the default and Escape
// always cancels; an alarm not acknowledged withholds ON; a screen reader
// meets a dialog with a table of the conditions.
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <utility>
#include <vector>

#include "app/safety/laser_on_gate.h"
#include "atk_reading.h"
#include "sim_window_fixture.h"

namespace kalvix::test {
namespace {

const std::string LASER_ON_3 = std::string(1, ESC) + "03LR\r";
const std::string LASER_ON_7 = std::string(1, ESC) + "07LR\r";

// Copies what the screen shows of `window` into a PNG file.
void saveScreenshot(wxWindow* window, const std::string& file) {
    // Whatever changed last must have reached the screen: a picture only.
    window->Refresh();
    waitFor([] { return false; }, 1000);
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.width, rect.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(bitmap.SaveFile(file, wxBITMAP_TYPE_PNG)) << file;
}

class LaserOnWindow : public SimWindowTest {
  protected:
    void connect(bool confirm, int countdown = 1) {
        SafetySettings safety;
        safety.confirmLaserOn = confirm;
        safety.countdownSeconds = countdown;
        SimWindowTest::connect(SIM_SAFETY_LIMITS, safety);
    }

    LaserOnDialog* dialog() const { return _frame->laserOnGate().dialog(); }
    bool waitForDialog() {
        return waitFor([this] { return dialog() && dialog()->IsShownOnScreen(); });
    }
    bool waitForOnEnabled(bool enabled, int timeoutMs = 20000) {
        return waitFor([&] { return dialog() && dialog()->onButton()->IsEnabled() == enabled; },
                       timeoutMs);
    }
    // Acknowledges in View > Alarms every alarm a failing condition raised,
    // and closes the view again.
    void acknowledgeAlarms() {
        Alarms& alarms = _frame->alarms();
        AlarmsView* view = AlarmsView::open(_frame.get(), alarms);
        for (wxButton* button : view->acknowledgeButtons())
            if (button->IsEnabled()) click(button);
        EXPECT_TRUE(waitFor([&] { return !alarms.unacknowledgedCause(3); }));
        view->Close();
        ASSERT_TRUE(waitFor([this] { return !AlarmsView::find(_frame.get()); }));
    }
};

TEST_F(LaserOnWindow, EachFailingConditionWithholdsOnUntilItHoldsAgain) {
    ASSERT_NO_FATAL_FAILURE(connect(true));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialog()->addresses(), std::vector<int>{3});
    ASSERT_TRUE(waitForOnEnabled(true)) << dialog()->countdownText().utf8_string();
    EXPECT_EQ(dialog()->conditionText(3, Check::Fresh), "fresh");
    EXPECT_EQ(dialog()->conditionText(3, Check::NoError), "0");
    EXPECT_EQ(dialog()->conditionText(3, Check::InterlockClosed), "closed");
    EXPECT_EQ(dialog()->conditionText(3, Check::CurrentWithinLimit), "0.000 A, limit 1.500 A");
    // scripts/screenshots.sh takes the README's picture of the dialog here.
    if (const char* shot = std::getenv("KALVIX_LASER_ON_SCREENSHOT"))
        saveScreenshot(dialog(), shot);

    struct Case {
        const char* command;
        sim::SimValue failing;
        sim::SimValue holding;
        Check check;
        const char* shown;  // what the condition says while it fails
        // Only the end of the text is known: the temperature before it moves.
        bool endOnly = false;
    };
    const Case cases[] = {
        {"GS", std::int64_t{0}, std::int64_t{1}, Check::InterlockClosed, "open or unknown"},
        {"GE", std::int64_t{5}, std::int64_t{0}, Check::NoError, "5"},
        {"LCT", 1600.0, 1200.0, Check::CurrentWithinLimit, "1.600 A, limit 1.500 A"},
        // The static model pulls the temperature back to its target within
        // seconds; the hold starts again once it is inside.
        {"1TA", 28.0, 25.0, Check::TemperatureSettled,
         " °C, window 24.80–25.20 °C, outside the window", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        _bus->setValue(3, c.command, c.failing);
        ASSERT_TRUE(waitForOnEnabled(false));
        const wxString shown = wxString::FromUTF8(c.shown);
        EXPECT_TRUE(waitFor([&] {
            const wxString text = dialog()->conditionText(3, c.check);
            return c.endOnly ? text.EndsWith(shown) : text == shown;
        })) << dialog()->conditionText(3, c.check).utf8_string();
        _bus->setValue(3, c.command, c.holding);
        EXPECT_TRUE(waitFor([&] {
            return dialog()->conditionText(3, c.check).Find(shown) == wxNOT_FOUND;
        })) << dialog()->conditionText(3, c.check).utf8_string();
        // The alarm it raised, if any, waits for the operator.
        ASSERT_NO_FATAL_FAILURE(acknowledgeAlarms());
        EXPECT_TRUE(waitForOnEnabled(true)) << dialog()->conditionText(3, c.check).utf8_string();
    }
    // Nothing of it switched the laser.
    EXPECT_EQ(received().find(LASER_ON_3), std::string::npos);
}

TEST_F(LaserOnWindow, TheLaserGoesOnOnlyAtTheEndOfTheCountdown) {
    ASSERT_NO_FATAL_FAILURE(connect(true, 2));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(waitForOnEnabled(true));
    const auto started = std::chrono::steady_clock::now();
    click(dialog()->onButton());
    ASSERT_TRUE(dialog() && dialog()->countingDown());
    EXPECT_TRUE(dialog()->countdownText().StartsWith("Laser on for channel 3 in "))
        << dialog()->countdownText().utf8_string();
    EXPECT_FALSE(dialog()->onButton()->IsEnabled());
    EXPECT_EQ(received().find(LASER_ON_3), std::string::npos);
    ASSERT_TRUE(waitForReceived(LASER_ON_3))
        << (dialog() ? dialog()->countdownText().utf8_string() : std::string("no dialog")) << " / "
        << (dialog() ? dialog()->conditionText(3, Check::Fresh).utf8_string() : "") << " / "
        << (dialog() ? dialog()->conditionText(3, Check::TemperatureSettled).utf8_string() : "");
    // Never before the countdown's end (a lower bound: a busy machine only adds).
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(waitFor([this] { return dialog() == nullptr; }));
    EXPECT_TRUE(waitForField(ROW_L, 3, "ON"));
    // Sent once, to unit 3 only.
    sendMarker("0.5", "07LCT500\r");
    const std::string wire = received();
    EXPECT_EQ(wire.find(LASER_ON_3), wire.rfind(LASER_ON_3));
    EXPECT_EQ(wire.find(LASER_ON_7), std::string::npos);
}

TEST_F(LaserOnWindow, EscapeOrAFailingConditionDuringTheCountdownSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(connect(true, 3));
    // Escape.
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(waitForOnEnabled(true));
    click(dialog()->onButton());
    ASSERT_TRUE(dialog()->countingDown());
    ASSERT_TRUE(waitFor([this] { return dialog()->IsActive(); }));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(waitFor([this] { return dialog() == nullptr; }));
    sendMarker("0.5", "07LCT500\r");
    EXPECT_EQ(received().find(LASER_ON_3), std::string::npos);

    // The interlock opens while it counts: the countdown stops.
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(waitForOnEnabled(true));
    click(dialog()->onButton());
    ASSERT_TRUE(dialog()->countingDown());
    _bus->setValue(3, "GS", std::int64_t{0});
    ASSERT_TRUE(waitFor([this] { return !dialog()->countingDown(); }));
    EXPECT_FALSE(dialog()->onButton()->IsEnabled());
    _bus->setValue(3, "GS", std::int64_t{1});
    ASSERT_TRUE(
        waitFor([this] { return dialog()->conditionText(3, Check::InterlockClosed) == "closed"; }));
    ASSERT_NO_FATAL_FAILURE(acknowledgeAlarms());
    // Nothing goes out by itself once it holds again: ON must be pressed anew.
    ASSERT_TRUE(waitForOnEnabled(true));
    EXPECT_FALSE(dialog()->countingDown());
    // OFF ends the question, and goes out at once.
    click(allChannelsButton(0));
    EXPECT_TRUE(waitFor([this] { return dialog() == nullptr; }));
    sendMarker("0.25", "07LCT250\r");
    EXPECT_NE(received().find(std::string(1, ESC) + "00LS\r"), std::string::npos);
    EXPECT_EQ(received().find(LASER_ON_3), std::string::npos);
}

TEST_F(LaserOnWindow, AllChannelsAsksForEveryUnitFoundAndSwitchesEachOnItsOwn) {
    ASSERT_NO_FATAL_FAILURE(connect(true, 1));
    click(allChannelsButton(1));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialog()->addresses(), (std::vector<int>{3, 7}));
    // Unit 7 has no TEC window: not configured, and no obstacle.
    EXPECT_TRUE(waitFor([this] {
        return dialog()->conditionText(7, Check::TemperatureSettled) == "not configured";
    }));
    ASSERT_TRUE(waitForOnEnabled(true));
    click(dialog()->onButton());
    ASSERT_TRUE(waitForReceived(LASER_ON_7));
    const std::string wire = received();
    EXPECT_NE(wire.find(LASER_ON_3), std::string::npos);
    EXPECT_EQ(wire.find(std::string(1, ESC) + "00LR\r"), std::string::npos) << "no broadcast";
}

// The whole dialog in German, numbers with a decimal comma, and Escape still
// the way out with nothing sent.
TEST_F(LaserOnWindow, ReadsInGermanAndEscapeStillSendsNothing) {
    GermanScope german;
    ASSERT_NO_FATAL_FAILURE(connect(true, 3));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialog()->GetTitle(), "Laser einschalten");
    ASSERT_TRUE(waitForOnEnabled(true)) << dialog()->countdownText().utf8_string();
    EXPECT_EQ(dialog()->countdownText(),
              "Alle Bedingungen sind erfüllt. EIN startet den Countdown.");
    const std::pair<Check, const char*> conditions[] = {
        {Check::Fresh, "aktuell"},
        {Check::NoError, "0"},
        {Check::InterlockClosed, "geschlossen"},
        {Check::CurrentWithinLimit, "0,000 A, Grenze 1,500 A"},
    };
    for (const auto& [check, shown] : conditions)
        EXPECT_EQ(dialog()->conditionText(3, check), wxString::FromUTF8(shown))
            << dialog()->conditionText(3, check).utf8_string();
    EXPECT_TRUE(dialog()->conditionText(3, Check::TemperatureSettled).EndsWith(" s gehalten"))
        << dialog()->conditionText(3, Check::TemperatureSettled).utf8_string();
    // Every label the dialog shows, its column headings among them.
    const std::vector<wxString> labels = dialog()->shownTexts();
    for (const char* expected :
         {"Laser ein für Kanal 3. EIN wird angeboten, sobald alle Bedingungen erfüllt sind.",
          "Kanal", "Werte", "Fehlercode", "Interlock", "Temperatur eingeschwungen", "Strom Soll"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), wxString::FromUTF8(expected)),
                  labels.end())
            << expected;
    EXPECT_EQ(dialog()->onButton()->GetLabel(), "EIN");
    EXPECT_EQ(dialog()->cancelButton()->GetLabel(), "Abbrechen");
    // scripts/screenshots.sh takes the German picture of the dialog here.
    if (const char* shot = std::getenv("KALVIX_LASER_ON_SCREENSHOT_DE"))
        saveScreenshot(dialog(), shot);

    click(dialog()->onButton());
    ASSERT_TRUE(dialog()->countingDown());
    EXPECT_TRUE(dialog()->countdownText().StartsWith("Laser ein für Kanal 3 in "))
        << dialog()->countdownText().utf8_string();
    ASSERT_TRUE(waitFor([this] { return dialog()->IsActive(); }));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(waitFor([this] { return dialog() == nullptr; }));
    sendMarker("0,5", "07LCT500\r");
    EXPECT_EQ(received().find(LASER_ON_3), std::string::npos);
}

TEST_F(LaserOnWindow, CancelIsTheDefaultAndEscapeAlwaysCancels) {
    // Long enough that a countdown started by mistake is still running when
    // the test looks.
    ASSERT_NO_FATAL_FAILURE(connect(true, 60));
    struct Case {
        const char* what;
        std::function<void()> before;
        int key;
    };
    const Case cases[] = {
        {"Enter as it opens", [] {}, WXK_RETURN},
        {"Enter once ON is offered", [this] { ASSERT_TRUE(waitForOnEnabled(true)); }, WXK_RETURN},
        {"Escape as it opens", [] {}, WXK_ESCAPE},
        // A disabled ON leaves the focus to nobody unless it is handed on.
        {"Escape after ON, with the focus, was withdrawn",
         [this] {
             ASSERT_TRUE(waitForOnEnabled(true));
             ASSERT_TRUE(focus(dialog()->onButton())) << describeFocus();
             _bus->setValue(3, "GE", std::int64_t{5});
             ASSERT_TRUE(waitForOnEnabled(false));
         },
         WXK_ESCAPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        click(field(ROW_L, 3));
        ASSERT_TRUE(waitForDialog());
        ASSERT_TRUE(waitFor([this] { return dialog()->IsActive(); }));
        EXPECT_TRUE(waitFor([this] { return wxWindow::FindFocus() == dialog()->cancelButton(); }))
            << describeFocus();
        ASSERT_NO_FATAL_FAILURE(c.before());
        wxUIActionSimulator().Char(c.key);
        EXPECT_TRUE(waitFor([this] { return dialog() == nullptr; })) << describeFocus();
        if (dialog()) dialog()->cancel();
    }
    sendMarker("0.5", "07LCT500\r");
    EXPECT_EQ(received().find(LASER_ON_3), std::string::npos);
}

TEST_F(LaserOnWindow, OnIsNotOfferedWhileAnAlarmWaitsForAcknowledgement) {
    ASSERT_NO_FATAL_FAILURE(connect(true, 1));
    _bus->setValue(3, "GE", std::int64_t{5});
    ASSERT_TRUE(waitFor([this] { return _frame->alarms().alarmed(3); }, 30000));
    _bus->setValue(3, "GE", std::int64_t{0});
    ASSERT_TRUE(waitForField(ROW_GE, 3, "0"));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    const wxString why =
        wxString::Format(_("unacknowledged: %s"), wxString::Format(_("Error code %lld"), 5LL));
    EXPECT_TRUE(waitFor([&] { return dialog()->conditionText(3, std::nullopt) == why; }))
        << dialog()->conditionText(3, std::nullopt).utf8_string();
    // Every other condition holds, and still no ON.
    EXPECT_TRUE(waitFor([this] {
        return !dialog()->conditionText(3, Check::TemperatureSettled).Contains("outside");
    }));
    EXPECT_TRUE(waitFor(
        [this] { return dialog()->countdownText() == _("Waiting until every condition holds."); }));
    const std::string settled = dialog()->conditionText(3, Check::TemperatureSettled).utf8_string();
    waitFor([] { return false; }, 1500);
    EXPECT_FALSE(dialog()->onButton()->IsEnabled()) << settled;
    ASSERT_NO_FATAL_FAILURE(acknowledgeAlarms());
    EXPECT_TRUE(waitForOnEnabled(true));
    EXPECT_EQ(dialog()->conditionText(3, std::nullopt), _("none"));
}

class LaserOnReading : public LaserOnWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(LaserOnReading, AScreenReaderMeetsADialogWithATableOfConditions) {
    std::unique_ptr<GermanScope> german;
    const bool inGerman = std::string(GetParam()) == "de";
    if (inGerman) german = std::make_unique<GermanScope>();
    ASSERT_NO_FATAL_FAILURE(connect(true, 60));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForDialog());
    ASSERT_TRUE(waitForOnEnabled(true));
    EXPECT_EQ(atk_object_get_role(accessibleOf(dialog())), ATK_ROLE_DIALOG);

    // The temperature with its window, and how long it has held there.
    const std::regex temperature(
        inGerman ? "25,00 °C, Fenster 24,80–25,20 °C, [0-9]+,[0-9] von 1,0 s gehalten"
                 : "25.00 °C, window 24.80–25.20 °C, held [0-9]+\\.[0-9] of 1\\.0 s");
    const std::string settled = dialog()->conditionText(3, Check::TemperatureSettled).utf8_string();
    EXPECT_TRUE(std::regex_match(settled, temperature)) << settled;

    // The table, as a screen reader walks it: a row per condition.
    GtkWidget* widget = dialog()->table()->GetHandle();
    if (!GTK_IS_TREE_VIEW(widget) && GTK_IS_BIN(widget))
        widget = gtk_bin_get_child(GTK_BIN(widget));
    const auto rows = tableRows(gtk_widget_get_accessible(widget));
    const std::pair<wxString, wxString> expected[] = {
        {_("Values"), _("fresh")},
        {_("Error code"), "0"},
        {_("Interlock"), _("closed")},
        {_("Temperature settled"), wxString::FromUTF8(settled)},
        {_("Current target"), wxString::Format(_("%s A, limit %s A"), decimalDisplayText(0.0, 3),
                                               decimalDisplayText(1.5, 3))},
        {_("Alarm"), _("none")},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].first.utf8_string());
        ASSERT_EQ(rows[i].size(), 4u);
        EXPECT_EQ(rows[i][0], "3");
        EXPECT_EQ(wxString::FromUTF8(rows[i][1]), expected[i].first);
        EXPECT_EQ(wxString::FromUTF8(rows[i][2]), _("holds"));
        // The temperature's hold counts on between the looks.
        if (i != 3) {
            EXPECT_EQ(wxString::FromUTF8(rows[i][3]), expected[i].second);
        }
    }
    EXPECT_TRUE(std::regex_match(rows[3][3], temperature)) << rows[3][3];
    dialog()->cancel();
}

INSTANTIATE_TEST_SUITE_P(Languages, LaserOnReading, ::testing::Values("en", "de"));

TEST_F(LaserOnWindow, WithoutTheSettingOnGoesOutAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connect(false));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForReceived(LASER_ON_3));
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace kalvix::test
