// IntSpin on a shown frame: where it differs from FloatSpin (integer steps,
// no clamping of typed numbers, no refill of an empty text) and its events.
#include "controls/intspin.h"

#include "spin_fixture.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

// Builds one IntSpin per test with make() and checks its text, modified state and event log, in
// the same way as the FloatSpin tests. Enter and UpdateValue are where the two controls are
// easiest to confuse.
class IntSpinTest : public SpinFixture {
  protected:
    // The default range 0 to 65534 leaves 65535 as the nearest refused value, which the range
    // tests use. Call this before anything else, as spin is null until then.
    IntSpin* make(long long value = 5, std::optional<long long> min_val = 0,
                  std::optional<long long> max_val = 65534, bool broadcast = false) {
        spin = new IntSpin(testPanel(), wxID_ANY, wxPoint(10, 10), wxSize(200, -1), value, min_val,
                           max_val, 1, -1, "IntSpin", broadcast);
        control = spin;
        recordEvents(spin, log, wxEVT_INTSPIN_WAS_MODIFIED, wxEVT_INTSPIN);
        return spin;
    }
    IntSpin* spin = nullptr;
};

TEST_F(IntSpinTest, KeysStepByIntegerFactorsAndStopAtTheRange) {
    make();
    focusText();
    // The factors match FloatSpin: Shift 2, Ctrl 10, Alt 100, and 10 for the page keys. Together
    // they give 10 * 2 * 10 * 100 = 20000, so 5 becomes 20005.
    struct {
        int key, modifiers;
        const char* expected;
    } cases[] = {{WXK_UP, 0, "6"},
                 {WXK_UP, wxMOD_SHIFT, "7"},
                 {WXK_UP, wxMOD_CONTROL, "15"},
                 {WXK_UP, wxMOD_ALT, "105"},
                 {WXK_PAGEUP, 0, "15"},
                 {WXK_PAGEUP, wxMOD_SHIFT | wxMOD_CONTROL | wxMOD_ALT, "20005"},
                 {WXK_DOWN, 0, "4"},
                 {WXK_PAGEDOWN, 0, "5"}};  // 5 - 10 leaves the range: nothing happens
    for (const auto& c : cases) {
        spin->SetValue(5);
        key(c.key, c.modifiers);
        EXPECT_EQ(text(), c.expected) << "key " << c.key << " modifiers " << c.modifiers;
    }
    spin->SetValue(65534);
    key(WXK_UP);
    EXPECT_EQ(text(), "65534");
    // Signs, separators and the exponent letter are dropped as well, since the text takes integers
    // only.
    for (int c : {'a', ' ', '+', '-', ',', '.', 'e'}) key(c);
    EXPECT_EQ(text(), "65534");
    // rfind with position 0 tests for a prefix. It shows that stepping and SetValue apply nothing,
    // however often the state changed.
    for (const std::string& entry : log) EXPECT_EQ(entry.rfind("modified:", 0), 0u) << entry;
}

TEST_F(IntSpinTest, UpdateValueIgnoresValuesOutsideTheRange) {
    make(0);
    EXPECT_EQ(text(), "0");
    spin->UpdateValue(65535);
    EXPECT_EQ(text(), "0");
    spin->UpdateValue(16);
    EXPECT_EQ(text(), "16");
    // The size is checked first so that the two index reads stay within the log.
    EXPECT_TRUE(log.size() == 2 && log[0] == "modified:1" && log[1] == "modified:0");
    focusText();
    spin->UpdateValue(17);
    EXPECT_EQ(text(), "16");
    // The default is now 17 while the focused text still says 16, and that difference is what
    // makes it modified.
    EXPECT_TRUE(spin->GetValueWasModified());
}

TEST_F(IntSpinTest, EnterAppliesOnlyATypedNumberInRange) {
    make(16);
    focusText();
    replaceText("12");
    EXPECT_TRUE(spin->GetValueWasModified());
    log.clear();
    key(WXK_RETURN);
    // Enter makes 12 the new default, which is the value the refused entries below fall back to.
    EXPECT_EQ(log, (Log{"modified:0", "spinctrl:12", "applied:12/12"}));

    // Out of range, empty or unreadable: the unchanged value is applied again
    // and the text stays as typed, still modified.
    for (const char* typed : {"70000", ""}) {
        replaceText(typed);
        log.clear();
        key(WXK_RETURN);
        EXPECT_EQ(text(), typed);
        EXPECT_EQ(log, (Log{"spinctrl:12", "applied:12/12"})) << "'" << typed << "'";
        EXPECT_TRUE(spin->GetValueWasModified());
    }
    // Leaving the control drops the unusable text and shows the last applied 12 again.
    focusOther();
    EXPECT_TRUE(waitFor([&] { return text() == "12"; })) << text();
    EXPECT_FALSE(spin->GetValueWasModified());
}

TEST_F(IntSpinTest, AnEqualNumberKeepsItsSpelling) {
    make(7);
    focusText();
    replaceText("007");
    // The comparison is by number and not by spelling: "007" equals the default 7, so nothing is
    // pending. Enter still sends both events and leaves the text alone.
    EXPECT_FALSE(spin->GetValueWasModified());
    log.clear();
    key(WXK_RETURN);
    EXPECT_EQ(text(), "007");
    EXPECT_EQ(log, (Log{"spinctrl:7", "applied:7/7"}));
    focusOther();  // the next text the control sets is its own spelling
    EXPECT_TRUE(waitFor([&] { return text() == "7"; })) << text();
    // Rewriting "007" as "7" changes no number, so it adds no event.
    EXPECT_EQ(log, (Log{"spinctrl:7", "applied:7/7"}));
}

TEST_F(IntSpinTest, BroadcastAppliesNothingFromAnEmptyText) {
    make(10, 0, 10, true);
    EXPECT_EQ(text(), "");
    focusText();
    key(WXK_RETURN);
    EXPECT_TRUE(log.empty());
    clickSpin(true);  // refused at the maximum: the hidden value is shown
    EXPECT_TRUE(waitFor([&] { return text() == "10"; })) << text();
    clickSpin(false);
    EXPECT_TRUE(waitFor([&] { return text() == "9"; })) << text();
    key(WXK_RETURN);
    EXPECT_EQ(text(), "");
    // One "modified:1" covers both clicks. As with FloatSpin in broadcast mode, the state is
    // cleared only after the applied event, when the text is emptied.
    EXPECT_EQ(log, (Log{"modified:1", "spinctrl:9", "applied:9/9", "modified:0"}));
}

TEST_F(IntSpinTest, WheelAndSpinButtonStepWithoutApplying) {
    make(5, 0, 100);
    focusText();
    ASSERT_TRUE(wheelOver(textPart(), true)) << "no XTest for the wheel";
    // Waiting after each action lets that step finish before the next one is sent: 5, 6, then 16
    // with Ctrl, then 15.
    EXPECT_TRUE(waitFor([&] { return text() == "6"; })) << text();
    clickSpin(true, wxMOD_CONTROL);
    EXPECT_TRUE(waitFor([&] { return text() == "16"; })) << text();
    clickSpin(false);
    EXPECT_TRUE(waitFor([&] { return text() == "15"; })) << text();
    EXPECT_EQ(log, Log{"modified:1"});
    key(WXK_ESCAPE);
    // Esc goes back to 5 and not to 15, which shows that none of the steps changed the default.
    EXPECT_EQ(text(), "5");
}

}  // namespace
}  // namespace kalvix
