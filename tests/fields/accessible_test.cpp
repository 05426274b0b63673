// What a screen reader reads for the fields: the accessible names and the
// spin button's value, read straight from each widget's ATK object as
// assistive technologies see it, while values arrive, are typed and clicked.
#include <gtk/gtk.h>
#include <wx/spinbutt.h>
#include <wx/tglbtn.h>

#include "field_fixture.h"
#include "fields/driverfieldline.h"
#include "support/locale_scope.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

// The widget keeps ownership of the returned object, so callers must not unref it or use it after
// the widget is gone.
AtkObject* accessibleOf(wxWindow* window) { return gtk_widget_get_accessible(window->GetHandle()); }

// ATK returns null for an object without a name, and a std::string must not be built from null.
std::string nameOf(wxWindow* window) {
    const char* name = atk_object_get_name(accessibleOf(window));
    return name ? name : "";
}

// The call hands over an allocated text along with the number. Only the number is wanted, but the
// text has to be freed; g_free accepts null if there was none.
double valueOf(wxSpinButton* button) {
    double value = 0.0;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(accessibleOf(button)), &value, &text);
    g_free(text);
    return value;
}

// Looks among the direct children of the field's first main widget and returns nullptr if none is
// a text control.
wxTextCtrl* textOf(DriverField* field) {
    for (wxWindow* part : field->mainWidget().front()->GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(part)) return text;
    return nullptr;
}

wxSpinButton* spinButtonOf(DriverField* field) {
    for (wxWindow* part : field->mainWidget().front()->GetChildren())
        if (auto* button = dynamic_cast<wxSpinButton*>(part)) return button;
    return nullptr;
}

// Counts the times a widget's accessible name is set, changed or not.
class NameChanges {
  public:
    // The handler keeps the address of _count, so a counter must stay where it was built, and it
    // must go before its widget, since the destructor disconnects from the widget's object. Names
    // set before construction are not counted.
    explicit NameChanges(wxWindow* window) : _object(G_OBJECT(accessibleOf(window))) {
        _id = g_signal_connect(
            _object, "notify::accessible-name",
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }),
            &_count);
    }
    ~NameChanges() { g_signal_handler_disconnect(_object, _id); }
    int count() const { return _count; }

  private:
    GObject* _object;
    gulong _id = 0;
    int _count = 0;
};

// Clicks the + or - half of a spin button (GTK 3 puts them side by side).
void clickSpinButton(wxSpinButton* button, bool up) {
    const wxRect r = button->GetScreenRect();
    // Aims at the middle of a half. Side by side, a button 60 wide is clicked 45 from the left for
    // up and 15 for down. Stacked, up is the quarter near the top, because y grows downwards.
    const wxPoint point = r.width > r.height
                              ? wxPoint(r.x + (up ? 3 : 1) * r.width / 4, r.y + r.height / 2)
                              : wxPoint(r.x + r.width / 2, r.y + (up ? 1 : 3) * r.height / 4);
    // A failed assertion leaves only this helper; the calling test records the failure and carries
    // on.
    ASSERT_TRUE(clickAt(button, point));
}

using AccessibleNames = FieldFixture;

TEST_F(AccessibleNames, EachFieldSaysItsChannelRowAndWhatItShows) {
    // Channel 4 gets no value in this test, so its field shows how a name reads at the initial
    // 0.000.
    const LineSettings current{
        .addresses = std::vector{3, 4}, .label = "Laser Current Target", .unit = "A"};
    auto* target = make<FloatSpinDriverFieldLine>(
        "LCT", current, FloatSpinFieldSettings{.frame = this, .digits = 3, .factor = 1000.0});
    auto* level = make<IntSpinDriverFieldLine>(
        "PP", LineSettings{.addresses = std::vector{3}, .label = "Pilot laser level"},
        IntSpinFieldSettings{.frame = this});
    auto* actual = make<FloatViewDriverFieldLine>(
        "LCA", LineSettings{.addresses = std::vector{3}, .label = "Laser Current", .unit = "A"},
        FloatViewFieldSettings{.factor = 1000.0});
    auto* error = make<IntViewDriverFieldLine>(
        "GE", LineSettings{.addresses = std::vector{3}, .label = "Error"});
    auto* laser = make<ToggleButtonDriverFieldLine>(
        "L", LineSettings{.addresses = std::vector{3}, .label = "Laser On"});
    // The two words replace "on" and "off" in the name; the plain lamp below has none and keeps
    // the defaults.
    auto* interlock = make<BoolViewDriverFieldLine>(
        "GS", LineSettings{.addresses = std::vector{3}, .label = "Interlock"},
        BoolViewFieldSettings{.bit = 0, .litWord = "closed", .unlitWord = "open"});
    auto* plainLamp = make<BoolViewDriverFieldLine>(
        "GS", LineSettings{.addresses = std::vector{3}, .label = "Bit 2"},
        BoolViewFieldSettings{.bit = 2});
    auto* all = make<LaserOnOffButtonDriverFieldLine>(
        "L", LineSettings{.addresses = std::vector{0}, .label = "Laser On"});
    // Address 0 reads as "All Channels". The expected name ends after the label, with neither a
    // number nor a unit.
    auto* allTarget = make<FloatSpinBroadcastDriverFieldLine>(
        "LCT",
        LineSettings{.addresses = std::vector{0}, .label = "Laser Current Target", .unit = "A"},
        FloatSpinFieldSettings{.frame = this, .digits = 3, .factor = 1000.0});

    // The factor divides what arrives: 1500.0 over 1000.0 is shown with three digits as 1.500.
    target->set_value(3, 1500.0);
    level->set_value(3, std::int64_t{16});
    actual->set_value(3, 1234.0);
    error->set_value(3, std::int64_t{7});
    laser->set_value(3, true);
    interlock->set_value(3, std::int64_t{1});
    // The value 1 has only bit 0 set, so the lamp for bit 2 stays off although the value is not
    // zero.
    plainLamp->set_value(3, std::int64_t{1});
    drain();  // a name is made once the change's event is done

    const std::pair<wxWindow*, std::string> expected[] = {
        {textOf(target->field(3)), "Channel 3, Laser Current Target, 1.500 A"},
        {spinButtonOf(target->field(3)), "Channel 3, Laser Current Target, 1.500 A"},
        {textOf(target->field(4)), "Channel 4, Laser Current Target, 0.000 A"},
        {textOf(level->field(3)), "Channel 3, Pilot laser level, 16"},
        {actual->field(3)->text(), "Channel 3, Laser Current, 1.234 A"},
        {error->field(3)->text(), "Channel 3, Error, 7"},
        {laser->field(3)->button(), "Channel 3, Laser On, on"},
        {interlock->field(3)->led(), "Channel 3, Interlock, closed"},
        {plainLamp->field(3)->led(), "Channel 3, Bit 2, off"},
        {all->field(0)->offButton(), "All Channels, Laser On, OFF"},
        {all->field(0)->onButton(), "All Channels, Laser On, ON"},
        {textOf(allTarget->field(0)), "All Channels, Laser Current Target"},
    };
    for (const auto& [window, name] : expected) EXPECT_EQ(nameOf(window), name);
    // The accessible value is the number as shown, 1.5, not the 1500.0 that arrived.
    EXPECT_DOUBLE_EQ(valueOf(spinButtonOf(target->field(3))), 1.5);
    EXPECT_DOUBLE_EQ(valueOf(spinButtonOf(level->field(3))), 16.0);

    // The names follow the next values.
    target->set_value(3, 250.0);
    laser->set_value(3, false);
    // 2 is binary 10: bit 0 is now clear, so the interlock reads "open" although the value is not
    // zero.
    interlock->set_value(3, std::int64_t{2});
    actual->set_value(3, 0.0);
    drain();
    EXPECT_EQ(nameOf(textOf(target->field(3))), "Channel 3, Laser Current Target, 0.250 A");
    EXPECT_DOUBLE_EQ(valueOf(spinButtonOf(target->field(3))), 0.25);
    EXPECT_EQ(nameOf(laser->field(3)->button()), "Channel 3, Laser On, off");
    EXPECT_EQ(nameOf(interlock->field(3)->led()), "Channel 3, Interlock, open");
    EXPECT_EQ(nameOf(actual->field(3)->text()), "Channel 3, Laser Current, 0.000 A");
}

TEST_F(AccessibleNames, ANameIsSetOnlyWhenWhatTheFieldShowsChanges) {
    auto* target = make<FloatSpinDriverFieldLine>(
        "LCT", LineSettings{.addresses = std::vector{1}, .label = "Target", .unit = "A"},
        FloatSpinFieldSettings{.frame = this, .digits = 3, .factor = 1000.0});
    auto* actual = make<FloatViewDriverFieldLine>(
        "LCA", LineSettings{.addresses = std::vector{1}, .label = "Actual", .unit = "A"},
        FloatViewFieldSettings{.factor = 1000.0});
    auto* laser = make<ToggleButtonDriverFieldLine>("L", LineSettings{.addresses = std::vector{1}});
    auto* lamp = make<BoolViewDriverFieldLine>("GS", LineSettings{.addresses = std::vector{1}},
                                               BoolViewFieldSettings{.bit = 0});
    // The counters are attached once the fields exist, so the names given while they were built do
    // not count.
    NameChanges targetNames(textOf(target->field(1)));
    NameChanges actualNames(actual->field(1)->text());
    NameChanges laserNames(laser->field(1)->button());
    NameChanges lampNames(lamp->field(1)->led());
    // The first pass changes what every field shows; the two after it repeat the same values and
    // must not set a name again. A repeated name could make a screen reader speak on every poll.
    for (int pass = 0; pass < 3; ++pass) {
        target->set_value(1, 1500.0);
        actual->set_value(1, 1499.9);  // shows 1.500 whatever the last digits
        // 1499.9 and 1500.2 become 1.4999 and 1.5002, which both round to 1.500, so this second
        // value changes nothing either.
        actual->set_value(1, 1500.2);
        laser->set_value(1, true);
        // 3 has bit 0 set, so the lamp is lit from the first pass on.
        lamp->set_value(1, std::int64_t{3});
        drain();
    }
    EXPECT_EQ(targetNames.count(), 1);
    EXPECT_EQ(actualNames.count(), 1);
    // One change each: from the initial state to the value of the first pass.
    EXPECT_EQ(laserNames.count(), 1);
    EXPECT_EQ(lampNames.count(), 1);
}

TEST_F(AccessibleNames, TypedAndClickedValuesAreSpokenAndTheSpinButtonValueFollows) {
    auto* line = make<FloatSpinDriverFieldLine>(
        "LMW", LineSettings{.addresses = std::vector{2}, .label = "Pulse Width", .unit = "ms"},
        FloatSpinFieldSettings{.frame = this, .digits = 3, .factor = 1000.0});
    // Shown as 0.500, so the typed 1.2 is a real change.
    line->set_value(2, 500.0);
    wxTextCtrl* text = textOf(line->field(2));
    wxSpinButton* button = spinButtonOf(line->field(2));
    ASSERT_TRUE(focus(text)) << describeFocus();
    // With everything selected, the typed text replaces the old number instead of being inserted
    // into it.
    text->SelectAll();
    ASSERT_TRUE(typeText(text, "1.2"));
    // While typing, the name carries the text as typed, "1.2", not padded to the three digits a
    // click or an arriving value gives.
    EXPECT_TRUE(waitFor([&] { return nameOf(text) == "Channel 2, Pulse Width, 1.2 ms"; }))
        << nameOf(text);
    EXPECT_DOUBLE_EQ(valueOf(button), 1.2);

    // Each click steps once, in its own direction: above 1, below it, and at
    // the bottom of the range, where a refused click must not turn the next.
    const struct Click {
        const char* typed;  // typed over the text before the click
        bool up;
        const char* shown;
    } clicks[] = {
        {"", true, "1.300"},      {"", true, "1.400"},  {"", false, "1.300"}, {"", false, "1.200"},
        {"0.15", false, "0.050"}, {"", false, "0.050"}, {"", true, "0.150"},  {"", true, "0.250"},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(std::string(click.up ? "up to " : "down to ") + click.shown);
        // An empty string means the click starts from what the row before left in the text.
        if (*click.typed) {
            text->SelectAll();
            ASSERT_TRUE(typeText(text, click.typed));
        }
        clickSpinButton(button, click.up);
        EXPECT_TRUE(waitFor([&] { return text->GetValue() == click.shown; })) << text->GetValue();
    }
    // Compared exactly, so a value that kept a rounding error from the steps of 0.1 would fail.
    EXPECT_TRUE(waitFor([&] { return valueOf(button) == 0.25; })) << valueOf(button);
    // The text may already be right while its name is still to be made, so pending events run
    // first. The text and the button must then carry the same name.
    drain();
    EXPECT_EQ(nameOf(text), "Channel 2, Pulse Width, 0.250 ms");
    EXPECT_EQ(nameOf(button), "Channel 2, Pulse Width, 0.250 ms");
}

TEST_F(AccessibleNames, NumbersAreSpokenWithTheLocaleSeparatorAndValuedExactly) {
    LocaleScope german("de_DE.UTF-8");
    // Without the locale the numbers would keep their point and the test would prove nothing, so
    // it stops here.
    ASSERT_TRUE(german.active()) << "de_DE.UTF-8 is not installed";
    // No factor is given and the number is shown as it arrives; two digits make 25.5 into 25,50.
    auto* line = make<FloatSpinDriverFieldLine>(
        "1TT", LineSettings{.addresses = std::vector{5}, .label = "Temperature", .unit = "°C"},
        FloatSpinFieldSettings{.frame = this, .digits = 2});
    line->set_value(5, 25.5);
    drain();
    EXPECT_EQ(nameOf(textOf(line->field(5))), "Channel 5, Temperature, 25,50 °C");
    // The value travels as a double and has no separator. Reading "25,50" back with a point
    // expected would stop at the comma and give 25.
    EXPECT_DOUBLE_EQ(valueOf(spinButtonOf(line->field(5))), 25.5);
}

TEST_F(AccessibleNames, AFieldGoneBeforeItsWidgetsLeavesTheirNamesAlone) {
    // The test owns this field itself, not through a line, so it can destroy it while the panel
    // still holds the widgets.
    auto field = std::make_unique<FloatSpinDriverField>(testPanel(), this, "LCT", 0.0, false, 3);
    field->describe("Channel 1", "Target", "A");
    wxTextCtrl* text = textOf(field.get());
    // From here on the text control has outlived its field; `text` stays valid because its parent
    // window owns it.
    field.reset();
    text->ChangeValue("4.000");  // nothing reads the field that is gone
    // Gives anything still queued for the field the chance to run. It must neither touch the
    // destroyed field nor rename the text, so the name keeps the 0.000 A it had before.
    drain();
    EXPECT_EQ(nameOf(text), "Channel 1, Target, 0.000 A");
}

}  // namespace
}  // namespace kalvix
