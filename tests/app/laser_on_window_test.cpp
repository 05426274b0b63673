// Laser on, checked and confirmed, on the main window against the in-process
// simulator: ON opens a dialog whose conditions follow the unit live, ON in
// it is offered only while all hold, and the laser switch reaches the wire
// only at the end of the countdown, never after Escape. Without the setting
// ON goes out at once, as it always did.
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/session/laser_on_gate.h"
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
    };
    const Case cases[] = {
        {"GS", std::int64_t{0}, std::int64_t{1}, Check::InterlockClosed, "open or unknown"},
        {"GE", std::int64_t{5}, std::int64_t{0}, Check::NoError, "5"},
        {"LCT", 1600.0, 1200.0, Check::CurrentWithinLimit, "1.600 A, limit 1.500 A"},
        // The static model pulls the temperature back to its target within
        // seconds; the hold starts again once it is inside.
        {"1TA", 28.0, 25.0, Check::TemperatureSettled, "outside the window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        _bus->setValue(3, c.command, c.failing);
        ASSERT_TRUE(waitForOnEnabled(false));
        EXPECT_TRUE(waitFor([&] { return dialog()->conditionText(3, c.check) == c.shown; }))
            << dialog()->conditionText(3, c.check).utf8_string();
        _bus->setValue(3, c.command, c.holding);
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
    std::vector<wxString> labels;
    for (wxWindow* child : dialog()->GetChildren()) labels.push_back(child->GetLabel());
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

TEST_F(LaserOnWindow, WithoutTheSettingOnGoesOutAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connect(false));
    click(field(ROW_L, 3));
    ASSERT_TRUE(waitForReceived(LASER_ON_3));
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace kalvix::test
