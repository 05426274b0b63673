// Driver field lines: their addresses, routing, headings, bold texts and the
// keyboard order their creation order gives.
#include "fields/driverfieldline.h"

#include <wx/uiaction.h>

#include <memory>
#include <stdexcept>

#include "field_fixture.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

std::string label(wxWindow* window) { return window->GetLabel().utf8_string(); }

bool isBold(wxWindow* window) { return window->GetFont().GetWeight() == wxFONTWEIGHT_BOLD; }

// A cell holds either a text or a spacer size. For a spacer get_if yields null, and so does this
// function. isBold dereferences its argument, so only cells known to hold a text may go on to it.
wxStaticText* textCell(const LineCell& cell) {
    auto* const* text = std::get_if<wxStaticText*>(&cell);
    return text ? *text : nullptr;
}

using DriverFieldLineTest = FieldFixture;

TEST_F(DriverFieldLineTest, AddressesAreAListACountOrOneAbsentAddress) {
    using Addresses = std::vector<std::optional<int>>;
    // A count n stands for the addresses 1 to n, a list keeps its own order, and the default
    // stands for one field without an address. A count of 0 gives a line without fields, and then
    // get_command is empty too.
    const std::pair<LineAddresses, Addresses> cases[] = {
        {3, {1, 2, 3}},
        {std::vector<int>{12, 3, 7}, {12, 3, 7}},
        {LineAddresses{}, {std::nullopt}},
        {0, {}},
    };
    for (const auto& [given, expected] : cases) {
        auto* line = make<IntViewDriverFieldLine>("GE", LineSettings{.addresses = given});
        Addresses addresses;
        for (DriverField* field : line->get_fields()) {
            addresses.push_back(field->address());
            EXPECT_EQ(field->command(), "GE");
        }
        EXPECT_EQ(addresses, expected);
        EXPECT_EQ(line->get_command(),
                  expected.empty() ? std::nullopt : std::optional<std::string>("GE"));
    }
    // Values are routed by address, so a repeated one would leave two fields with the same claim.
    // The constructor has to refuse the list rather than drop the second 1.
    EXPECT_THROW(
        make<IntViewDriverFieldLine>("GE", LineSettings{.addresses = std::vector{1, 2, 1}}),
        std::invalid_argument);
}

TEST_F(DriverFieldLineTest, EachValueReachesOnlyTheFieldOfItsAddress) {
    auto* line = make<IntViewDriverFieldLine>("GE", LineSettings{.addresses = 10});
    // The line has addresses 1 to 10, so the pairs with 15, no address and 0 have to be ignored
    // without an error. The joined row therefore has 7 in fourth place, 3 in tenth and 0
    // elsewhere.
    const std::pair<std::optional<int>, long long> measured[] = {
        {15, 9}, {std::nullopt, 9}, {0, 9}, {4, 7}, {10, 3}};
    for (const auto& [address, value] : measured) line->set_value(address, value);
    std::string shown;
    for (DriverField* field : line->get_fields())
        shown += label(static_cast<IntViewDriverField*>(field)->text()) + " ";
    EXPECT_EQ(shown, "0 0 0 7 0 0 0 0 0 3 ");

    // Without addresses the line has one field, reached by nullopt: 1500 / 1000 gives "1.500", and
    // the 2500 for address 1 must not turn it into "2.500".
    auto* single = make<FloatViewDriverFieldLine>("LCA", LineSettings{},
                                                  FloatViewFieldSettings{.factor = 1000.0});
    single->set_value(std::nullopt, 1500.0);
    single->set_value(1, 2500.0);
    EXPECT_EQ(label(single->field(std::nullopt)->text()), "1.500");
    drain();
    EXPECT_TRUE(log.empty());
}

TEST_F(DriverFieldLineTest, EveryFieldGetsTheLineSettingsAndItsOwnAddress) {
    auto* all = make<FloatSpinBroadcastDriverFieldLine>(
        "LMW", LineSettings{.addresses = std::vector{4, 5}},
        FloatSpinFieldSettings{.frame = this, .digits = 2, .factor = 1000.0});
    auto* lamps =
        make<BoolViewDriverFieldLine>("GS", LineSettings{.addresses = 2},
                                      BoolViewFieldSettings{.bit = 1, .color = LED_COLOR_RED});
    all->set_value(5, 0.25);
    EXPECT_EQ(valueText(all->field(5)->get_value()), "250");
    EXPECT_EQ(all->field(4)->address(), 4);  // not the broadcast class's own default 0
    EXPECT_EQ(all->field(5)->spin()->GetDigits(), 2);
    // Bit 1 has the value 2, so 2, binary 10, lights lamp 2, and 1, binary 01, leaves lamp 1 dark.
    // If the bit setting were lost, both would light.
    lamps->set_value(2, 2LL);
    lamps->set_value(1, 1LL);
    EXPECT_TRUE(lamps->field(2)->led()->GetBitmap().IsSameAs(lamps->field(2)->led()->onIcon()));
    EXPECT_TRUE(lamps->field(1)->led()->GetBitmap().IsSameAs(lamps->field(1)->led()->offIcon()));
}

TEST_F(DriverFieldLineTest, LabelAndUnitAreTextsOrOnePixelSpacers) {
    auto* current = make<FloatViewDriverFieldLine>(
        "LCA", LineSettings{.addresses = 2, .label = "Laser Current (Actual)", .unit = "A"});
    auto* error = make<IntViewDriverFieldLine>("GE", LineSettings{.addresses = 2});
    ASSERT_NE(textCell(current->get_label()), nullptr);
    EXPECT_EQ(label(textCell(current->get_label())), "Laser Current (Actual)");
    EXPECT_EQ(label(textCell(current->get_unit())), "A");
    // std::get throws if the cell holds a text, so this checks the kind of the cell as well as its
    // size.
    EXPECT_EQ(std::get<wxSize>(error->get_label()), wxSize(1, 1));
    EXPECT_EQ(std::get<wxSize>(error->get_unit()), wxSize(1, 1));
}

TEST_F(DriverFieldLineTest, ABoldLineMakesItsTextsBoldAndLeavesControlsAlone) {
    const LineSettings bold{.addresses = 1, .label = "Label", .unit = "A", .bold = true};
    std::vector<DriverFieldLine*> made = {
        make<FloatViewDriverFieldLine>("LCA", bold),  make<IntViewDriverFieldLine>("GE", bold),
        make<FloatSpinDriverFieldLine>("LCT", bold),  make<IntSpinDriverFieldLine>("PP", bold),
        make<ToggleButtonDriverFieldLine>("L", bold), make<BoolViewDriverFieldLine>("GS", bold),
    };
    // The entries match made by position, so both lists must change together. Only the two number
    // views take the bold font.
    const bool textIsBold[] = {true, true, false, false, false, false};
    for (std::size_t i = 0; i < made.size(); ++i) {
        DriverFieldLine* line = made[i];
        const std::string name = *line->get_command();
        EXPECT_TRUE(isBold(textCell(line->get_label()))) << name;
        EXPECT_TRUE(isBold(textCell(line->get_unit()))) << name;
        wxWindow* widget = line->get_fields().front()->mainWidget().front();
        // The text of a spin is a child control with a font of its own, so the check moves to it.
        // The loop keeps running over the children of the original widget even after widget is
        // reassigned. A widget without a text child is checked itself.
        for (wxWindow* child : widget->GetChildren())  // a spin's text part
            if (dynamic_cast<wxTextCtrl*>(child)) widget = child;
        EXPECT_EQ(isBold(widget), textIsBold[i]) << name;
    }
    auto* plain = make<FloatViewDriverFieldLine>("1TA", LineSettings{.addresses = 1, .label = "T"});
    EXPECT_FALSE(isBold(textCell(plain->get_label())));
    EXPECT_FALSE(isBold(plain->get_fields().front()->mainWidget().front()));
}

TEST_F(DriverFieldLineTest, HeadingsNumberTheChannelsWithTwoDigits) {
    // Two digits are a minimum width: 1 becomes "01", while 100 stays whole. An absent address
    // leaves the bare word without a trailing space, and a given channel label replaces "Channel".
    const struct {
        LineAddresses addresses;
        std::optional<wxString> channelLabel;
        std::vector<std::string> expected;
    } cases[] = {
        {std::vector{1, 2, 10}, std::nullopt, {"Channel 01", "Channel 02", "Channel 10"}},
        {std::vector{11, 20}, std::nullopt, {"Channel 11", "Channel 20"}},
        {2, wxString("Kanal"), {"Kanal 01", "Kanal 02"}},
        {std::vector{100}, std::nullopt, {"Channel 100"}},
        {LineAddresses{}, std::nullopt, {"Channel"}},
    };
    for (const auto& c : cases) {
        HeadingLine headings(testPanel(), c.addresses, c.channelLabel);
        std::vector<std::string> texts;
        for (wxStaticText* heading : headings.get_headings()) texts.push_back(label(heading));
        EXPECT_EQ(texts, c.expected);
    }
}

// The window holding the focus, named by the line field it belongs to.
std::string focusedField(const std::vector<DriverFieldLine*>& lines, wxWindow* other) {
    // The focus can sit in a control inside the widget, such as the text of a spin, so the search
    // climbs the parents until it meets a known window. If it meets none, the description of the
    // focus turns up in the failed comparison.
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent()) {
        if (w == other) return "other";
        for (DriverFieldLine* line : lines)
            for (DriverField* field : line->get_fields())
                for (wxWindow* widget : field->mainWidget())
                    if (widget == w)
                        return field->command() + "@" +
                               (field->address() ? std::to_string(*field->address()) : "none");
    }
    return describeFocus();
}

TEST_F(DriverFieldLineTest, TabFollowsTheCreationOrder) {
    // The first line lists address 2 before 1, so that the walk can tell creation order from
    // address order.
    std::vector<DriverFieldLine*> made = {
        make<FloatSpinDriverFieldLine>("LCT", LineSettings{.addresses = std::vector{2, 1}}),
        make<ToggleButtonDriverFieldLine>("L", LineSettings{.addresses = 2, .label = "Laser"}),
        make<BoolViewDriverFieldLine>("GS", LineSettings{.addresses = 1}),
        make<IntSpinDriverFieldLine>("PP"),
    };
    int slot = 0;
    for (DriverFieldLine* line : made)
        for (DriverField* field : line->get_fields())
            for (wxWindow* widget : field->mainWidget()) {
                widget->Move(10 + 100 * (slot % 5), 10 + 40 * (slot / 5));
                ++slot;
            }
    ASSERT_TRUE(focus(placeholder)) << describeFocus();
    std::vector<std::string> walk;
    // Six steps visit the five controls that take the focus and then return to the placeholder,
    // which SetUp made before the lines. The GS lamp is missing from the walk because Tab passes
    // it over.
    for (int step = 0; step < 6; ++step) {
        wxWindow* before = wxWindow::FindFocus();
        wxUIActionSimulator().Char(WXK_TAB);
        EXPECT_TRUE(waitFor([&] { return wxWindow::FindFocus() != before; })) << describeFocus();
        walk.push_back(focusedField(made, placeholder));
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"LCT@2", "LCT@1", "L@1", "L@2", "PP@none", "other"}));
}

}  // namespace
}  // namespace kalvix
