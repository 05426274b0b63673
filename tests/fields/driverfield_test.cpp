// Driver fields on a shown frame: what a measured value shows, what a user
// action sends and in which order the panel hears of it.
#include "fields/driverfield.h"

#include <wx/uiaction.h>

#include <memory>
#include <stdexcept>

#include "field_fixture.h"
#include "support/locale_scope.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

// Returns the first text control among the direct children, the part of a spin control that takes
// the typing, or null when there is none. Pass a spin control: the value checks below dereference
// the result directly.
wxTextCtrl* textOf(wxWindow* spin) {
    for (wxWindow* child : spin->GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) return text;
    return nullptr;
}

std::string label(wxWindow* window) { return window->GetLabel().utf8_string(); }

// Actions go through simulated input, and their results come back through the base fixture: the
// panel handlers append to log, and hide_focus counts its calls and focuses the placeholder. An
// ASSERT in a helper leaves only that helper, so the test carries on after a helper has failed.
class DriverFieldTest : public FieldFixture {
  protected:
    // A field whose widgets are placed side by side, so that each can be clicked.
    template <class Field, class... Args>
    Field* make(Args&&... args) {
        Field* field = FieldFixture::make<Field>(std::forward<Args>(args)...);
        // x counts the widgets of the whole test, not of one field, so the third one lands at 20 +
        // 80 * 2 = 180. GoogleTest builds a new fixture for each test, which starts it at 0 again.
        for (wxWindow* widget : field->mainWidget()) widget->Move(wxPoint(20 + 80 * x++, 20));
        return field;
    }

    // Types into a spin field's text and presses Enter, which moves the focus away.
    void typeAndEnter(wxWindow* spin, const std::string& typed) {
        wxTextCtrl* text = textOf(spin);
        ASSERT_TRUE(focus(text)) << describeFocus();
        text->SelectAll();
        ASSERT_TRUE(typeText(text, typed)) << describeFocus();
        enter();
    }
    // Presses Enter where the focus is and waits until the focus is hidden.
    void enter() {
        // Taken before the key press, so that the wait below is met only by a new call and not by
        // one from an earlier step.
        const int hidden = hideFocusCalls;
        ASSERT_TRUE(wxUIActionSimulator().Char(WXK_RETURN));
        ASSERT_TRUE(waitFor([&] { return hideFocusCalls > hidden; })) << describeFocus();
        // hide_focus only asks for the focus, and the toolkit may move it later, so its arrival is
        // awaited separately. Without this, a following step could still find the spin focused.
        EXPECT_TRUE(waitFor([&] { return wxWindow::FindFocus() == placeholder; }))
            << describeFocus();
    }
    void click(wxWindow* button) {
        const wxRect r = button->GetScreenRect();
        ASSERT_TRUE(clickAt(button, wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
    }

    int x = 0;
};

TEST_F(DriverFieldTest, FloatViewShowsDeviceValueOverFactorWithPrintfRounding) {
    // Each text is device / factor run through the format, so 875 / 1000 gives "0.875", and an
    // integer is divided as a floating number too. -2.25 is exact in binary and therefore a true
    // tie, which rounds to the even digit, -2.2. "1.50e+03" already fills the width of 8, so no
    // padding appears.
    struct {
        double factor;
        const char* format;
        DeviceValue device;
        const char* shown;
    } cases[] = {
        {1000.0, "%.3f", 875.0, "0.875"},  {1000.0, "%.3f", 0.0, "0.000"},
        {1000.0, "%.3f", 1500.0, "1.500"}, {1000.0, "%.3f", 250LL, "0.250"},
        {1.0, "%.3f", 0.8755, "0.875"},  // the binary value lies just below the half
        {1.0, "%.2f", 23.456, "23.46"},    {1.0, "%.3f", 1234567.0, "1234567.000"},
        {1.0, "%.1f V", -2.25, "-2.2 V"},  {1.0, "%8.2e", 1500.0, "1.50e+03"},
    };
    EXPECT_EQ(label(make<FloatViewDriverField>("LCA")->text()), "0.000");
    for (const auto& c : cases) {
        auto* field = make<FloatViewDriverField>("LCA", 0.0, false, c.format, c.factor);
        field->set_value(c.device);
        EXPECT_EQ(label(field->text()), c.shown) << c.format << " " << valueText(c.device);
        // get_value returns the device number, not the quotient on show: 875 stays 875 beside
        // "0.875". std::get throws unless the variant holds a double, so the integer 250 must have
        // been converted.
        EXPECT_DOUBLE_EQ(std::get<double>(*field->get_value()), *deviceNumber(c.device));
        field->set_value(DeviceValue{});  // an absent value changes nothing
        EXPECT_EQ(label(field->text()), c.shown);
    }
    drain();
    EXPECT_TRUE(log.empty());
}

TEST_F(DriverFieldTest, FloatViewWritesTheLocaleSeparatorIntegerViewsIgnoreTheLocale) {
    LocaleScope german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 not generated";
    auto* current = make<FloatViewDriverField>("LCA", 0.0, true, "%.3f", 1000.0);
    auto* temperature = make<FloatViewDriverField>("1TA", 0.0, false, "%.2f");
    // This format ends in a literal full stop after the W, which has to survive while the point
    // between the digits becomes a comma.
    auto* literal = make<FloatViewDriverField>("LPET", 0.0, false, "%.1f W.");
    auto* error = make<IntViewDriverField>("GE");
    EXPECT_EQ(label(current->text()), "0,000");
    EXPECT_EQ(label(temperature->text()), "0,00");
    current->set_value(1500.0);
    temperature->set_value(1234567.891);
    literal->set_value(2.5);
    error->set_value(1234567LL);
    EXPECT_EQ(label(current->text()), "1,500");
    EXPECT_EQ(label(temperature->text()), "1234567,89");  // no grouping
    EXPECT_EQ(label(literal->text()), "2,5 W.");          // only the number's point
    EXPECT_EQ(label(error->text()), "1234567");
}

TEST_F(DriverFieldTest, IntViewsAndLampsConvertTheDeviceValue) {
    struct {
        const char* format;
        DeviceValue device;
        const char* shown;
    } views[] = {{"%d", 42LL, "42"},  {"%05d", 42LL, "00042"}, {"%d", 3.9, "3"},
                 {"%x", 255LL, "ff"}, {"%d", -7LL, "-7"},      {"E%d!", true, "E1!"}};
    for (const auto& c : views) {
        auto* field = make<IntViewDriverField>("GE", 0, false, c.format);
        field->set_value(c.device);
        EXPECT_EQ(label(field->text()), c.shown) << c.format << " " << valueText(c.device);
    }

    // Given bit 0, the lamp lights only if that bit is set; without a bit number any non-zero
    // value lights it. So 6, binary 110, leaves interlock dark and lights plain, while 3, binary
    // 11, lights both.
    auto* interlock = make<BoolViewDriverField>("GS", false, false, 0);
    auto* plain = make<BoolViewDriverField>("GS");
    struct {
        DeviceValue device;
        bool bitLit, plainLit;
    } lamps[] = {{1LL, true, true},   {3LL, true, true},    {65535LL, true, true},
                 {0LL, false, false}, {2LL, false, true},   {6LL, false, true},
                 {true, true, true},  {false, false, false}};
    for (const auto& c : lamps) {
        interlock->set_value(c.device);
        plain->set_value(c.device);
        EXPECT_EQ(interlock->led()->GetState() != 0, c.bitLit) << valueText(c.device);
        EXPECT_TRUE(interlock->led()->GetBitmap().IsSameAs(c.bitLit ? interlock->led()->onIcon()
                                                                    : interlock->led()->offIcon()))
            << valueText(c.device);
        EXPECT_EQ(plain->led()->GetState() != 0, c.plainLit) << valueText(c.device);
    }
    EXPECT_EQ(valueText(interlock->get_value()), "false");  // 6: bit 0 is clear
    drain();
    EXPECT_TRUE(log.empty());
}

TEST_F(DriverFieldTest, FormatsAndBitsThatCannotWorkAreRefusedAtConstruction) {
    // The field formats one double, so it needs exactly one floating conversion. "%d" and "%s"
    // take another type, "%.3f %.3f" and "%*.3f" want further arguments, and "value" and "%"
    // convert nothing. The exception leaves make before the object is stored or moved, so no
    // pointer to it remains.
    for (const char* format : {"%d", "%s", "%.3f %.3f", "%'.3f", "%*.3f", "value", "%"})
        EXPECT_THROW(make<FloatViewDriverField>("LCA", 0.0, false, format), std::invalid_argument)
            << format;
    for (const char* format : {"%f", "%.2e", "%c", "%d%%%d"})
        EXPECT_THROW(make<IntViewDriverField>("GE", 0, false, format), std::invalid_argument)
            << format;
    // "%%" prints a percent sign and takes no argument, so it does not count as a conversion,
    // unlike the second "%d" in the refused "%d%%%d".
    EXPECT_EQ(label(make<IntViewDriverField>("GE", 5, false, "%d%%")->text()), "5%");
    EXPECT_THROW(make<BoolViewDriverField>("GS", false, false, 63), std::invalid_argument);
    EXPECT_THROW(make<BoolViewDriverField>("GS", false, false, -1), std::invalid_argument);
}

TEST_F(DriverFieldTest, SpinsShowOnlyMeasuredValuesInTheirRange) {
    // After the initial value and the bold flag come the digits, the factor and the address: here
    // 3, 1000.0 and 3. The broadcast fields below are given no address, and the integer spin has
    // its range up to 65534 before the flag.
    auto* current = make<FloatSpinDriverField>(this, "LCT", 0.0, false, 3, 1000.0, 3);
    auto* temperature = make<FloatSpinDriverField>(this, "1TT", 0.0, false, 2, 1.0, 3);
    auto* level = make<IntSpinDriverField>(this, "PP", 0, 0, 65534, false, 3);
    auto* all = make<FloatSpinBroadcastDriverField>(this, "LCT", 0.0, false, 3, 1000.0);
    auto* allLevel = make<IntSpinBroadcastDriverField>(this, "PP");
    EXPECT_EQ(textOf(current->spin())->GetValue(), "0.000");
    EXPECT_EQ(textOf(temperature->spin())->GetValue(), "0.00");
    EXPECT_EQ(textOf(level->spin())->GetValue(), "0");
    EXPECT_EQ(textOf(all->spin())->GetValue(), "");

    // The order of the rows matters, because a value out of range leaves the text of an earlier
    // row. "0.250" stays since -5 lies below the range and 100000001 / 1000 = 100000.001 just
    // above its end at 100000.000. For a broadcast field get_value multiplies, so 500 comes back
    // as 500 * 1000 = 500000. The stream in valueText prints six significant digits, hence "1e+08"
    // for both large numbers.
    struct {
        DriverField* field;
        DeviceValue device;
        const char* shown;  // the control keeps what it showed outside its range
        const char* sent;   // get_value: the stored value changes all the same
    } cases[] = {
        {current, 250.0, "0.250", "250"},
        {current, -5.0, "0.250", "-5"},
        {current, 100000001.0, "0.250", "1e+08"},
        {current, 100000000.0, "100000.000", "1e+08"},
        {temperature, -12.5, "0.00", "-12.5"},
        {temperature, 21.456, "21.46", "21.456"},
        {level, 65535LL, "0", "65535"},
        {level, 16LL, "16", "16"},
        {level, 65534LL, "65534", "65534"},
        {all, 500.0, "", "500000"},  // a broadcast field keeps the value as given
        {allLevel, 16LL, "", "16"},
    };
    for (const auto& c : cases) {
        c.field->set_value(c.device);
        EXPECT_EQ(textOf(c.field->mainWidget().front())->GetValue(), c.shown)
            << c.field->command() << " " << valueText(c.device);
        EXPECT_EQ(valueText(c.field->get_value()), c.sent)
            << c.field->command() << " " << valueText(c.device);
    }
    drain();
    // set_value never sends. (A control passes through a modified state while it
    // takes a measured value as its default; the field passes that on.)
    for (const std::string& entry : log) EXPECT_EQ(entry.rfind("modified:", 0), 0u) << entry;
    if (!log.empty()) {
        EXPECT_EQ(log.back(), "modified:0");
    }
}

TEST_F(DriverFieldTest, SpinsShowTheLongestValueOfTheirRangeWhole) {
    // The longest text each field's range allows at its digits, with the
    // separator of each language.
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // The scope opens before the fields are made, so each pass builds its own set under its
        // own locale. A missing German locale skips only that pass.
        LocaleScope scope(locale);
        if (!scope.active()) continue;
        SCOPED_TRACE(locale);
        auto* current = make<FloatSpinDriverField>(this, "LCT", 0.0, false, 3, 1000.0, 3);
        auto* bold = make<FloatSpinDriverField>(this, "1TT", 0.0, true, 2, 1.0, 3);
        auto* broadcast = make<FloatSpinBroadcastDriverField>(this, "LCT", 0.0, false, 3, 1000.0);
        auto* level = make<IntSpinDriverField>(this, "PP", 0, 0, 65534, false, 3);
        auto* count = make<IntSpinDriverField>(this, "LMDIC", 0, 0, 4294967295LL, false, 3);
        const struct {
            DriverField* field;
            SpinBase* spin;
            DeviceValue device;  // none: the value is typed, as into a broadcast field
        } cases[] = {
            {current, current->spin(), 100000000.0},  // 100000.000
            {current, current->spin(), 99999500.0},   // 99999.500
            {bold, bold->spin(), 99999.99},          {broadcast, broadcast->spin(), {}},
            {level, level->spin(), 65534LL},         {count, count->spin(), 4294967295LL},
        };
        for (const auto& c : cases) {
            wxTextCtrl* text = textOf(c.spin);
            ASSERT_NE(text, nullptr);
            // An empty DeviceValue marks the broadcast row. As set_value shows nothing there, the
            // text is put in with ChangeValue, which raises no text event.
            if (c.device) {
                c.field->set_value(c.device);
            } else {
                text->ChangeValue(std::string(locale) == "C" ? "100000.000" : "100000,000");
            }
            const wxString shown = text->GetValue();
            ASSERT_FALSE(shown.empty()) << c.field->command();
            // Laid out on screen, GTK allots the text its room.
            ASSERT_TRUE(waitFor([&] { return c.spin->textRoom() > 0; })) << shown;
            EXPECT_LE(text->GetTextExtent(shown).x, c.spin->textRoom()) << shown;
            EXPECT_LE(text->GetTextExtent(shown).x, text->GetClientSize().x) << shown;
        }
    }
}

TEST_F(DriverFieldTest, ApplyingHidesTheFocusThenSendsAfterTheModifiedStateEnds) {
    auto* current = make<FloatSpinDriverField>(this, "LCT", 0.0, false, 3, 1000.0, 3);
    auto* all = make<FloatSpinBroadcastDriverField>(this, "LCT", 0.0, false, 3, 1000.0);
    auto* level = make<IntSpinDriverField>(this, "PP", 0, 0, 65534, false, 5);
    auto* allCount = make<IntSpinBroadcastDriverField>(this, "LMDIC");
    // The typed text is in display units and the command in device units: 1.5 * 1000 = 1500. The
    // log fixes the order too: typing starts the modified state, and Enter ends it before the
    // command arrives. The broadcast fields send to address 0.
    struct {
        DriverField* field;
        const char* typed;
        Log expected;
    } cases[] = {
        {current, "1.5", {"modified:1", "modified:0", "send LCT 1500 @3"}},
        {all, "0.5", {"modified:1", "modified:0", "send LCT 500 @0"}},
        {level, "16", {"modified:1", "modified:0", "send PP 16 @5"}},
        {allCount, "7", {"modified:1", "modified:0", "send LMDIC 7 @0"}},
    };
    for (const auto& c : cases) {
        log.clear();
        // From here onModified adds an extra entry for an event from any other field, which makes
        // the comparison of the whole log fail.
        modifyingField = c.field;
        const int hidden = hideFocusCalls;
        wxWindow* spin = c.field->mainWidget().front();
        typeAndEnter(spin, c.typed);
        // waitForLog returns as soon as enough entries are there. Draining afterwards lets surplus
        // events arrive, so that a command sent twice would fail the comparison.
        EXPECT_TRUE(waitForLog(c.expected.size())) << c.field->command();
        drain();
        EXPECT_EQ(log, c.expected) << c.field->command();
        EXPECT_EQ(hideFocusCalls, hidden + 1);
    }
    // A broadcast text is cleared once sent, so another Enter has nothing to repeat, while a
    // single field keeps its value and rewrites "1.5" with its three digits.
    EXPECT_EQ(textOf(all->spin())->GetValue(), "");
    EXPECT_EQ(textOf(allCount->spin())->GetValue(), "");
    EXPECT_EQ(textOf(current->spin())->GetValue(), "1.500");
}

TEST_F(DriverFieldTest, EnterResendsAnUnchangedValueButNotAnEmptyBroadcastText) {
    auto* current = make<FloatSpinDriverField>(this, "LCB", 0.0, false, 3, 1000.0, 7);
    auto* all = make<FloatSpinBroadcastDriverField>(this, "LCB", 0.0, false, 3, 1000.0);
    current->set_value(250.0);
    ASSERT_TRUE(focus(textOf(all->spin()))) << describeFocus();
    // enter() cannot be used here, because it waits for a hide_focus call that an empty broadcast
    // text does not cause.
    ASSERT_TRUE(pressKey(textOf(all->spin()), WXK_RETURN));  // the focus stays
    ASSERT_TRUE(focus(textOf(current->spin()))) << describeFocus();
    enter();
    drain();
    Log sent;
    for (const std::string& entry : log)
        if (entry.rfind("send", 0) == 0) sent.push_back(entry);
    EXPECT_EQ(sent, Log{"send LCB 250 @7"});
}

TEST_F(DriverFieldTest, AMeasurementNeverOverwritesTypedText) {
    auto* current = make<FloatSpinDriverField>(this, "LCT", 0.0, false, 3, 1000.0, 3);
    current->set_value(1000.0);
    wxTextCtrl* text = textOf(current->spin());
    ASSERT_TRUE(focus(text)) << describeFocus();
    text->SelectAll();
    ASSERT_TRUE(typeText(text, "2"));
    // This measurement would read "3.000". It arrives while the text has the focus and an unsent
    // edit, so "2" has to stay, and Enter then sends 2 * 1000 = 2000.
    current->set_value(3000.0);
    EXPECT_EQ(text->GetValue(), "2");
    enter();
    drain();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "send LCT 2000 @3");
    current->set_value(4000.0);  // the focus has left: measurements show again
    EXPECT_EQ(text->GetValue(), "4.000");
}

TEST_F(DriverFieldTest, AToggleSendsItsPressedStateAndShowsOnlyMeasuredValues) {
    auto* laser = make<ToggleButtonDriverField>("L", false, false, 12);
    LaserButton* button = laser->button();
    int toggles = 0;  // toggle events the button raises, whoever consumes them
    // Skip passes the event on. Without it, handlers behind this one, on the button or its
    // parents, would not see the click.
    button->Bind(wxEVT_TOGGLEBUTTON, [&toggles](wxCommandEvent& event) {
        ++toggles;
        event.Skip();
    });
    EXPECT_EQ(label(button), "OFF");

    // A click changes only the pressed state; label and colour wait for a measurement. In the
    // first two steps the button is released, so the click sends true and leaves "OFF" in place.
    // In the third the measured true presses it and shows "ON", and the click then sends false
    // while "ON" stays.
    struct {
        std::optional<bool> measured;  // set before the click, when present
        const char* sent;
        bool pressed;
        const char* shown;
    } steps[] = {
        {std::nullopt, "send L true @12", true, "OFF"},  // the driver has yet to report
        {false, "send L true @12", true, "OFF"},         // the driver refused: released again
        {true, "send L false @12", false, "ON"},
    };
    for (const auto& step : steps) {
        if (step.measured) {
            laser->set_value(*step.measured);
            EXPECT_EQ(button->GetValue(), *step.measured);
            EXPECT_EQ(label(button), *step.measured ? "ON" : "OFF");
        }
        log.clear();
        click(button);
        EXPECT_TRUE(waitForLog(1));
        EXPECT_EQ(log, Log{step.sent});
        EXPECT_EQ(button->GetValue(), step.pressed);
        EXPECT_EQ(label(button), step.shown);
    }
    EXPECT_EQ(toggles, 3);  // the clicks only: set_value raised none
    EXPECT_EQ(button->GetBackgroundColour(), LASERBUTTON_ON_BGCOLOR);
    laser->set_value(false);
    EXPECT_EQ(button->GetBackgroundColour(), LASERBUTTON_OFF_BGCOLOR);
}

TEST_F(DriverFieldTest, OnAndOffSendOnEveryClick) {
    auto* pilot = make<LaserOnOffButtonDriverField>("PL", false, false, 0);
    ASSERT_EQ(pilot->mainWidget().size(), 2u);
    EXPECT_EQ(pilot->mainWidget()[0], pilot->offButton());
    EXPECT_EQ(pilot->mainWidget()[1], pilot->onButton());
    // The second click repeats the first and has to send again. The later set_value(true) must add
    // neither a command nor a change of label.
    click(pilot->onButton());
    click(pilot->onButton());
    click(pilot->offButton());
    pilot->set_value(true);
    EXPECT_TRUE(waitForLog(3));
    drain();
    EXPECT_EQ(log, (Log{"send PL true @0", "send PL true @0", "send PL false @0"}));
    EXPECT_EQ(label(pilot->onButton()), "ON");
    EXPECT_EQ(label(pilot->offButton()), "OFF");
}

}  // namespace
}  // namespace kalvix
