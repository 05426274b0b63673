// FloatSpin on a shown frame: rendering, range, modified state, and real
// keys, wheel, spin-button clicks and focus changes.
#include "controls/floatspin.h"

#include <string>

#include "spin_fixture.h"
#include "support/locale_scope.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

// Builds one FloatSpin per test with make() and compares the shown text and the event log with
// exact expectations. The log is compared as a whole sequence in many tests, so an extra, lost or
// reordered event fails them.
class FloatSpinTest : public SpinFixture {
  protected:
    // Call this first in a test, because spin stays null until then. The defaults give an
    // unlimited control that shows "1.000" and steps to "1.100".
    FloatSpin* make(SpinNumber value = 1.0, std::optional<SpinNumber> min_val = std::nullopt,
                    std::optional<SpinNumber> max_val = std::nullopt, SpinNumber increment = 0.1,
                    int digits = 3, bool broadcast = false) {
        // The parent panel owns the control, as wxWidgets does for child windows, so the test must
        // not delete it.
        spin = new FloatSpin(testPanel(), wxID_ANY, wxPoint(10, 10), wxSize(200, -1), 0, value,
                             min_val, max_val, increment, digits, FS_RIGHT, "FloatSpin", broadcast);
        control = spin;
        // Recording starts after construction, so log entries come from what the test does and not
        // from setting the initial value.
        recordEvents(spin, log, wxEVT_FLOATSPIN_WAS_MODIFIED, wxEVT_FLOATSPIN);
        return spin;
    }
    FloatSpin* spin = nullptr;
};

struct RenderCase {
    const char* format;
    int digits;
    double value;
    const char* expected;
};

TEST_F(FloatSpinTest, RendersWithDigitsFormatAndHalfAwayRounding) {
    make(0.0, std::nullopt, std::nullopt, 0.001, 3);
    // Halves are rounded away from zero on the exact binary value. 0.125 is exact and becomes
    // 0.13, while the double 2.675 lies just below the half and becomes 2.67. A zero exponent
    // prints one digit (e+0), the other exponents here two. With %g the digits count significant
    // places, and trailing zeros go.
    const RenderCase cases[] = {
        {"%f", 3, 0.0, "0.000"},       {"%f", 2, 21.5, "21.50"},      {"%f", 2, 2.675, "2.67"},
        {"%f", 2, 0.125, "0.13"},      {"%f", 2, -0.125, "-0.13"},    {"%f", 0, 2.5, "3"},
        {"%e", 3, 1.5, "1.500e+0"},    {"%e", 3, 15, "1.500e+01"},    {"%E", 3, 1.5, "1.500E+0"},
        {"%e", 3, 0.5, "5.000e-01"},   {"%g", 3, 1234.5, "1.23e+03"}, {"%g", 3, 0.5, "0.5"},
        {"%G", 3, 1234.5, "1.23E+03"}, {"%F", 1, 1e6, "1000000.0"},
    };
    for (const RenderCase& c : cases) {
        spin->SetFormat(c.format);
        spin->SetDigits(c.digits);
        spin->SetValue(c.value);
        EXPECT_EQ(text(), c.expected) << c.format << " " << c.digits << " " << c.value;
    }
    spin->SetFormat("%f");
    spin->SetDigits(-1);  // the increment's 20 decimals
    spin->SetValue(0.1);
    // SetValue takes the double as it is, so the binary error of 0.1 shows up in the last
    // decimals.
    EXPECT_EQ(text(), "0.10000000000000000555");
}

TEST_F(FloatSpinTest, NumbersEnterThroughTwelveSignificantDigits) {
    make(1.23456789012345, std::nullopt, std::nullopt, 0.1, -1);
    EXPECT_EQ(spin->GetDefaultValue().str(), "1.23456789012000000000");
    EXPECT_EQ(spin->GetIncrement().str(), "0.10000000000000000000");
    EXPECT_EQ(spin->GetDigits(), 20);
}

TEST_F(FloatSpinTest, ValuesOutsideTheRangeAreIgnoredNotClamped) {
    make(150, 0, 100);  // the initial value alone is clamped
    EXPECT_EQ(text(), "100.000");
    EXPECT_EQ(spin->GetDefaultValue(), 100);

    spin->SetRange(0.0, 100000.0);
    // Both values miss the new range by a fraction, one above and one below, and the old 100 must
    // survive each call.
    spin->SetValue(100000.05);
    spin->SetValue(-0.001);
    EXPECT_EQ(text(), "100.000");
    spin->UpdateValue(100001.0);
    EXPECT_EQ(text(), "100.000");
    // A refused UpdateValue must leave the default alone too, not just the text.
    EXPECT_EQ(spin->GetDefaultValue(), 100);

    spin->SetValue(12.5);
    // Same bounds, two behaviours: this call leaves 12.5 standing outside 0 to 10, and the
    // SetRange after it pulls the value down to 10.
    spin->SetRangeDontClampValue(0, 10);
    EXPECT_EQ(text(), "12.500");
    spin->SetRange(0, 10);
    EXPECT_EQ(text(), "10.000");
    EXPECT_DOUBLE_EQ(spin->GetValue(), 10.0);
    EXPECT_FALSE(spin->InRange(10.001));
    EXPECT_TRUE(spin->InRange(0.0));
}

TEST_F(FloatSpinTest, SettersRefuseMisuseWithTheirMessages) {
    make();
    try {
        spin->SetIncrement(0.0001);
        // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the checks
        // below still run.
        ADD_FAILURE() << "an increment below one shown digit was accepted";
    } catch (const FloatSpinError& e) {
        EXPECT_STREQ(e.what(), "\nERROR: Increment Should Be Greater Or Equal To 1/(10**digits).");
    }
    // The refused call must not have stored its argument. Next, 0.001 is exactly one unit of 3
    // digits, the smallest increment accepted.
    EXPECT_EQ(spin->GetIncrement(), FixedPoint("0.1", 1));
    spin->SetIncrement(0.001);
    EXPECT_EQ(spin->GetIncrement(), FixedPoint("0.001", 3));
    try {
        spin->SetFormat("%d");
        ADD_FAILURE() << "%d was accepted";
    } catch (const FloatSpinError& e) {
        EXPECT_STREQ(e.what(),
                     "\nERROR: Bad Float Number Format: '%d'. It Should Be One Of \"%f\", \"%g\", "
                     "\"%e\", \"%E\", \"%F\", \"%G\"");
    }
    EXPECT_EQ(spin->GetFormat(), "%f");
}

TEST_F(FloatSpinTest, ModifiedMeansAUnitOrMoreFromTheDefault) {
    make(1.22, std::nullopt, std::nullopt, 0.01, 2);
    // The default is 1.22 and one unit is 0.01. 1.23 is a full unit away and counts as modified,
    // while 1.2249 is only 0.0049 away and does not. Text that gives no usable number, such as "",
    // "e" or the overflowing "1e999", counts as modified, and blanks around a number are ignored.
    const std::pair<const char*, bool> cases[] = {
        {"1.23", true},    {"1.21", true}, {"1.224", false}, {"1.2249", false},
        {"1.2", true},     {"", true},     {"e", true},      {"1e999", true},
        {" 1.22 ", false}, {"1,22", true}};  // a comma is no separator in the C locale
    for (const auto& [typed, modified] : cases) {
        textPart()->SetValue(typed);  // raises the text event as typing does
        EXPECT_EQ(spin->GetValueWasModified(), modified) << "'" << typed << "'";
    }
    // With 3 digits a default of 1.2345 is within half a unit of the shown 1.234 and of 1.235.
    spin->SetDigits(3);
    spin->SetDefaultValue(1.2345);
    for (const char* typed : {"1.234", "1.235"}) {
        textPart()->SetValue(typed);
        EXPECT_FALSE(spin->GetValueWasModified()) << typed;
    }
    for (const std::string& entry : log) EXPECT_NE(entry, "state stored early");
}

TEST_F(FloatSpinTest, KeysStepByTheModifierFactor) {
    make(1.0, 0, 100000);
    // Shift multiplies the step by 2, Ctrl by 10 and Alt by 100, and the factors combine: all
    // three make 2000 steps of 0.1, so 1 becomes 201. Page Up and Page Down start from 10 steps,
    // so Shift with Page Up adds 2. Page Down lands exactly on the minimum 0, which is allowed.
    struct {
        int key, modifiers;
        const char* expected;
    } cases[] = {{WXK_UP, 0, "1.100"},
                 {WXK_UP, wxMOD_SHIFT, "1.200"},
                 {WXK_UP, wxMOD_CONTROL, "2.000"},
                 {WXK_UP, wxMOD_ALT, "11.000"},
                 {WXK_UP, wxMOD_SHIFT | wxMOD_CONTROL | wxMOD_ALT, "201.000"},
                 {WXK_PAGEUP, 0, "2.000"},
                 {WXK_PAGEUP, wxMOD_SHIFT, "3.000"},
                 {WXK_DOWN, 0, "0.900"},
                 {WXK_PAGEDOWN, 0, "0.000"}};
    focusText();
    for (const auto& c : cases) {
        // Going back to the default gives every case the same start and also raises the
        // "modified:0" between two cases. Nine cases therefore log nine "modified:1" and eight
        // "modified:0".
        spin->SetValue(1.0);
        key(c.key, c.modifiers);
        EXPECT_EQ(text(), c.expected) << "key " << c.key << " modifiers " << c.modifiers;
    }
    // Steps only move the modified state; nothing is applied.
    EXPECT_EQ(log, (Log{"modified:1", "modified:0", "modified:1", "modified:0", "modified:1",
                        "modified:0", "modified:1", "modified:0", "modified:1", "modified:0",
                        "modified:1", "modified:0", "modified:1", "modified:0", "modified:1",
                        "modified:0", "modified:1"}));
}

TEST_F(FloatSpinTest, StepsOutsideTheRangeAreRefused) {
    make(99999.95, 0, 100000);
    focusText();
    // 99999.95 + 0.1 would be 100000.05. The step is dropped as a whole and does not stop at the
    // limit 100000.
    key(WXK_UP);
    key(WXK_UP, wxMOD_CONTROL);
    EXPECT_EQ(text(), "99999.950");
    spin->SetValue(0.05);
    // SetValue(0.05) moved away from the default and may have logged that, so the log is emptied
    // to show that the refused step raises nothing.
    log.clear();
    key(WXK_DOWN);
    EXPECT_EQ(text(), "0.050");
    EXPECT_TRUE(log.empty());
}

TEST_F(FloatSpinTest, TypingStepAndEnterApplyInOrder) {
    make();
    focusText();
    replaceText("5");
    EXPECT_EQ(log, Log{"modified:1"});
    EXPECT_EQ(textPart()->GetBackgroundColour(), SpinTextCtrl::CHANGED_BACKGROUND);
    key(WXK_UP);  // reads the typed 5 first
    EXPECT_EQ(text(), "5.100");
    key(WXK_RETURN);
    // The step adds no second "modified:1" because the state was already modified. Enter first
    // clears the state, then sends the integer event, then the applied one, whose second number is
    // the value rounded to an integer.
    EXPECT_EQ(log, (Log{"modified:1", "modified:0", "spinctrl:5", "applied:5.1/5"}));
    EXPECT_EQ(spin->GetDefaultValue(), FixedPoint("5.1", 1));
    EXPECT_EQ(textPart()->GetBackgroundColour(), SpinTextCtrl::FOCUSSED_BACKGROUND);
}

TEST_F(FloatSpinTest, EnterClampsOrRestoresWhatCannotBeApplied) {
    make(1.0, 0, 100000);
    focusText();
    // The cases build on each other: 200000 is clamped to 100000, and the two unreadable texts
    // then bring that applied value back. In the last case 2.675 rounds to the integer 3.
    struct {
        const char* typed;
        const char* shown;
        const char* applied;
    } cases[] = {{"200000", "100000.000", "applied:100000/100000"},
                 {"1e", "100000.000", "applied:100000/100000"},
                 {"", "100000.000", "applied:100000/100000"},
                 {"2.675", "2.675", "applied:2.675/3"}};
    for (const auto& c : cases) {
        replaceText(c.typed);
        log.clear();
        key(WXK_RETURN);
        EXPECT_EQ(text(), c.shown) << c.typed;
        // Must be an ASSERT, since back() on an empty log is undefined.
        ASSERT_FALSE(log.empty()) << c.typed;
        EXPECT_EQ(log.back(), c.applied) << c.typed;
        EXPECT_FALSE(spin->GetValueWasModified()) << c.typed;
    }
}

TEST_F(FloatSpinTest, EscAndFocusLossThrowAPendingChangeAway) {
    make();
    focusText();
    key(WXK_UP);
    key(WXK_UP);
    key(WXK_UP);
    EXPECT_EQ(text(), "1.300");
    key(WXK_ESCAPE);
    EXPECT_EQ(text(), "1.000");
    // Three steps give one "modified:1", because the event marks a change of state and not a
    // change of value.
    EXPECT_EQ(log, (Log{"modified:1", "modified:0"}));

    replaceText("7");
    focusOther();
    // The focus change arrives through the event loop, so the text has to be waited for.
    EXPECT_TRUE(waitFor([&] { return text() == "1.000"; })) << text();
    EXPECT_EQ(log, (Log{"modified:1", "modified:0", "modified:1", "modified:0"}));
    EXPECT_NE(textPart()->GetBackgroundColour(), SpinTextCtrl::FOCUSSED_BACKGROUND);
    EXPECT_NE(textPart()->GetBackgroundColour(), SpinTextCtrl::CHANGED_BACKGROUND);
}

TEST_F(FloatSpinTest, TabMovesOnAndDropsTheEditAndStrayCharactersNeverArrive) {
    make();
    focusText();
    // These characters are dropped before they reach the text, so neither the text nor the
    // modified state moves.
    for (int c : {'a', ' ', 'x', 'F'}) key(c);
    EXPECT_EQ(text(), "1.000");
    EXPECT_TRUE(log.empty());
    key(WXK_UP);
    wxUIActionSimulator().Char(WXK_TAB);
    EXPECT_TRUE(waitFor([&] { return wxWindow::FindFocus() == other; })) << describeFocus();
    EXPECT_TRUE(waitFor([&] { return text() == "1.000"; })) << text();
    EXPECT_EQ(log, (Log{"modified:1", "modified:0"}));
}

TEST_F(FloatSpinTest, WheelStepsAndKeepsATypedText) {
    make();
    focusText();
    replaceText("2");
    ASSERT_TRUE(wheelOver(textPart(), true)) << "no XTest for the wheel";
    EXPECT_TRUE(waitFor([&] { return text() == "2.100"; })) << text();
    ASSERT_TRUE(wheelOver(spinButton(), false));
    EXPECT_TRUE(waitFor([&] { return text() == "2.000"; })) << text();
    EXPECT_EQ(wxWindow::FindFocus(), textPart()) << describeFocus();

    // A rotation of 0 steps down.
    wxMouseEvent still(wxEVT_MOUSEWHEEL);
    still.SetEventObject(textPart());
    // ProcessEvent runs the handler before it returns, so no wait is needed, unlike with the
    // simulated wheel above.
    textPart()->GetEventHandler()->ProcessEvent(still);
    EXPECT_EQ(text(), "1.900");
    EXPECT_EQ(log, Log{"modified:1"});
}

TEST_F(FloatSpinTest, SpinButtonStepsWithTheFactorOfItsPress) {
    make(1.0, 0, 3);
    focusText();
    replaceText("2");  // the typed text is read before the step
    clickSpin(true);
    EXPECT_TRUE(waitFor([&] { return text() == "2.100"; })) << text();
    clickSpin(false, wxMOD_CONTROL);
    EXPECT_TRUE(waitFor([&] { return text() == "1.100"; })) << text();
    clickSpin(false);
    EXPECT_TRUE(waitFor([&] { return text() == "1.000"; })) << text();
    clickSpin(false, wxMOD_CONTROL | wxMOD_SHIFT);  // 20 steps down would leave the range
    // The refused click leaves nothing to wait for. This plain click proves both points at once:
    // 1.100 means that the 20 steps were dropped and that their factor did not carry over.
    clickSpin(true);
    EXPECT_TRUE(waitFor([&] { return text() == "1.100"; })) << text();
    EXPECT_EQ(wxWindow::FindFocus(), textPart()) << describeFocus();
    EXPECT_EQ(log, (Log{"modified:1", "modified:0", "modified:1"}));
}

TEST_F(FloatSpinTest, UpdateValueReplacesTheTextOnlyWithoutTheFocus) {
    make();
    focusOther();
    spin->UpdateValue(2.0);
    EXPECT_EQ(text(), "2.000");
    // The text moves to 2 before the default follows, so the state turns modified and back again.
    EXPECT_EQ(log, (Log{"modified:1", "modified:0"}));

    log.clear();
    focusText();
    spin->UpdateValue(3.0);
    EXPECT_EQ(text(), "2.000");
    // With the focus only the default moves to 3. The text 2.000 is kept as a pending edit, and
    // Esc then shows the new default.
    EXPECT_EQ(log, Log{"modified:1"});
    EXPECT_EQ(spin->GetDefaultValue(), 3);
    key(WXK_ESCAPE);
    EXPECT_EQ(text(), "3.000");
}

TEST_F(FloatSpinTest, BroadcastShowsTextOnlyWhileEditing) {
    make(5.0, 0, 5, 0.1, 3, true);
    EXPECT_EQ(text(), "");
    focusText();
    key(WXK_RETURN);  // nothing to apply
    EXPECT_TRUE(log.empty());

    ASSERT_TRUE(wheelOver(textPart(), false));
    EXPECT_TRUE(waitFor([&] { return text() == "4.900"; })) << text();
    key(WXK_RETURN);
    EXPECT_EQ(text(), "");
    // In broadcast mode "modified:0" comes last, after the applied event, where a normal control
    // sends it first.
    EXPECT_EQ(log, (Log{"modified:1", "spinctrl:5", "applied:4.9/5", "modified:0"}));

    log.clear();
    spin->SetValue(5.0);  // at the maximum: the refused step shows the hidden value
    spin->SetDefaultValue(5.0);
    key(WXK_ESCAPE);
    log.clear();
    clickSpin(true);
    EXPECT_TRUE(waitFor([&] { return text() == "5.000"; })) << text();
    // The shown 5.000 equals the default and still counts as modified, since the unmodified text
    // of a broadcast control is empty.
    EXPECT_TRUE(spin->GetValueWasModified());
    focusOther();
    EXPECT_TRUE(waitFor([&] { return text().empty(); })) << text();
    EXPECT_EQ(log, (Log{"modified:1", "modified:0"}));
}

TEST_F(FloatSpinTest, ShowsAndReadsTheCommaOfAGermanLocale) {
    const LocaleScope german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 not generated";
    make();
    spin->SetValue(1.5);
    EXPECT_EQ(text(), "1,500");
    focusText();
    // Both separators are read under this locale, and the text is rewritten with the comma. The
    // log entry keeps the point.
    for (const char* typed : {"2,25", "2.25"}) {
        replaceText(typed);
        key(WXK_RETURN);
        EXPECT_EQ(text(), "2,250") << typed;
        EXPECT_EQ(log.back(), "applied:2.25/2") << typed;
    }
}

TEST_F(FloatSpinTest, WithoutItsTextPartTheControlDoesNothing) {
    make();
    spin->SetFont(wxNullFont);
    // Destroying a child window deletes it at once, so the control must already have dropped its
    // pointer on the next line. From then on SetValue has no effect and the value stays 1.0.
    textPart()->Destroy();
    EXPECT_EQ(spin->GetTextCtrl(), nullptr);
    spin->SetValue(7.0);
    spin->SyncSpinToText();
    EXPECT_DOUBLE_EQ(spin->GetValue(), 1.0);
    EXPECT_FALSE(spin->SetFont(wxNullFont));
    EXPECT_TRUE(spin->GetFont().IsOk());
}

}  // namespace
}  // namespace kalvix
