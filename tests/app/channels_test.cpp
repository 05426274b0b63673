// The channel grid on a shown frame: where each kind of cell sits in both
// groups, how measurements are routed, which row is bold and the keyboard order.
#include "app/grid/channels.h"

#include <wx/app.h>
#include <wx/statline.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <sstream>

#include "driver/quantities.h"
#include "support/gui/gui_support.h"

namespace kalvix {
namespace {
using namespace kalvix::test;

// Both ends are included, so range(11, 20) holds ten addresses. `last` may be as low as first - 1,
// which gives an empty list; below that the size would be negative.
std::vector<int> range(int first, int last) {
    std::vector<int> addresses(last - first + 1);
    std::iota(addresses.begin(), addresses.end(), first);
    return addresses;
}

// A null window gives "-", which keeps a missing window apart from one whose label is empty.
std::string label(wxWindow* window) { return window ? window->GetLabel().utf8_string() : "-"; }

// Looks at direct children and no deeper, and `window` must not be null. The null result matters
// to callers: it tells a plain widget, such as a button, from a spin that wraps a text control.
wxTextCtrl* textOf(wxWindow* window) {
    for (wxWindow* child : window->GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) return text;
    return nullptr;
}

// What a field shows: a text, a spin's text, a button's label or a lamp's state.
std::string shown(wxWindow* widget) {
    if (wxTextCtrl* text = textOf(widget)) return text->GetValue().utf8_string();
    // The lamp is tested before the fallback because every window has a label, and that label
    // would say nothing of the lamp's state.
    if (auto* lamp = dynamic_cast<LED*>(widget)) return lamp->GetState() ? "lit" : "unlit";
    return label(widget);
}

// Each test gets a fresh grid of two groups on the shared test panel. The fixture hands itself to
// the grid as its FocusHider. Both pointers below are to windows owned by the panel, so nothing
// here deletes them one by one.
class ChannelsTest : public ::testing::Test, public FocusHider {
  protected:
    void SetUp() override {
        // Set before the grid takes over the panel's client size below; TearDown puts the smaller
        // size back for the next user of the frame.
        testFrame()->SetSize(1580, 1150);
        placeholder = new wxTextCtrl(testPanel(), wxID_ANY);
        // Group index 0 holds addresses 1 to 10 and index 1 holds 11 to 20; the tests below rely
        // on this split.
        grid = new ChannelsLines(testPanel(), this, {range(1, 10), range(11, 20)});
        grid->SetSize(testPanel()->GetClientSize());
        grid->Layout();
        // Lets events queued by the building and layout run before the test body looks at the
        // grid. The wait ends when none is pending or at its limit, and the test goes on either
        // way.
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
    }
    void TearDown() override {
        // Deletes the placeholder, the grid and any further grid a test has put on the panel. The
        // fixture's pointers are invalid from here on.
        testPanel()->DestroyChildren();
        testFrame()->SetSize(600, 300);
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
    }
    // The placeholder lies outside the grid, so giving it the focus takes the focus off whichever
    // field had it.
    void hide_focus() override { placeholder->SetFocus(); }

    Channels& group(int index) const { return *grid->channels().at(index); }
    // The address must belong to the group and the command to one of its rows. For a field made of
    // several widgets this is the first.
    wxWindow* fieldWidget(int groupIndex, const std::string& command, int address) const {
        return group(groupIndex).line(command)->getField(address)->mainWidget().front();
    }
    // Every field of the grid and what it shows, one line each.
    std::string snapshot() const {
        // Lines read like "LCT@11=1.500", with address 0 for All Channels. Two snapshots taken
        // around an update show whether anything in either group changed, not just the field
        // expected to.
        std::ostringstream out;
        for (const auto& channels : grid->channels()) {
            for (const std::string& command : channels->get_commands())
                for (DriverField* field : channels->line(command)->get_fields())
                    out << command << "@" << *field->address() << "="
                        << shown(field->mainWidget().front()) << "\n";
            // Null for a group without an All Channels column, as the second group is.
            if (const AllChannels* all = channels->allChannels())
                for (const auto& field : all->fields())
                    out << field->command() << "@0=" << shown(field->mainWidget().front()) << "\n";
        }
        return out.str();
    }

    wxTextCtrl* placeholder = nullptr;
    ChannelsLines* grid = nullptr;
};

// What sits in one cell of a group's grid.
struct Cell {
    // Positions in the group's own grid: row 0 holds the headings, column 0 the labels, column 1
    // the units, column 2 All Channels. Channels start at column 3, so the tenth sits in column
    // 12.
    int group, row, column;
    std::string expected;  // see describeCell
};

// "label:<text>", "spacer:1x1", "line:<columns>", "box:<labels of its windows>",
// "field:<command>@<address>" or "empty".
std::string describeCell(const Channels& channels, int row, int column) {
    // A label or a heading sits in its pane's grid at its cell.
    for (wxGridBagSizer* pane : {channels.labelSizer(), channels.headingSizer()})
        if (wxGBSizerItem* item = pane->FindItemAtPosition(wxGBPosition(row, column)))
            if (dynamic_cast<wxStaticText*>(item->GetWindow()))
                return "label:" + label(item->GetWindow());
    // Reached when neither pane has a text at this cell. The lookup finds an item at any cell it
    // spans, so a separator is reported from its first column to its last.
    wxGBSizerItem* item = channels.channelSizer()->FindItemAtPosition(wxGBPosition(row, column));
    if (!item) return "empty";
    if (item->IsSpacer()) {
        const wxSize size = item->GetSpacer();
        return "spacer:" + std::to_string(size.x) + "x" + std::to_string(size.y);
    }
    // A broadcast cell is a nested sizer: a pair of buttons gives "box:OFF,ON", while a spin is
    // known by its text child and gives "box:spin".
    if (wxSizer* box = item->GetSizer()) {
        std::string labels;
        for (wxSizerItem* child : box->GetChildren()) {
            if (!labels.empty()) labels += ',';
            labels += textOf(child->GetWindow()) ? std::string("spin") : label(child->GetWindow());
        }
        return "box:" + labels;
    }
    wxWindow* window = item->GetWindow();
    if (dynamic_cast<wxStaticLine*>(window))
        return "line:" + std::to_string(item->GetSpan().GetColspan());
    // Fields are matched by window before the plain text check below, since a field's value can
    // itself be a wxStaticText and would then be reported as a label.
    for (const std::string& command : channels.get_commands())
        for (DriverField* field : channels.line(command)->get_fields())
            if (field->mainWidget().front() == window)
                return "field:" + command + "@" + std::to_string(*field->address());
    if (dynamic_cast<wxStaticText*>(window)) return "label:" + label(window);
    return "unknown window";
}

// A separator spans 13 columns: label, unit, All Channels and ten channels, that is columns 0 to
// 12. The second group keeps column 2 though it is empty, so Channel 11 starts at column 3 just
// like Channel 01 and the two groups line up.
TEST_F(ChannelsTest, EachKindOfCellSitsWhereTheLayoutPutsIt) {
    const Cell cells[] = {
        {0, 0, 0, "empty"},
        {0, 3, 0, "label:Laser Current (Actual)"},
        {0, 16, 0, "label:Pilot laser level (16 = 100%)"},
        {0, 0, 2, "label:All Channels"},
        {0, 2, 2, "box:OFF,ON"},
        {0, 3, 2, "empty"},  // a read-only row has no broadcast field
        {0, 11, 2, "box:spin"},
        {0, 19, 2, "box:OFF,ON"},  // LMDI
        {0, 0, 3, "label:Channel 01"},
        {0, 0, 12, "label:Channel 10"},
        {0, 3, 3, "field:LCA@1"},
        {0, 11, 12, "field:LCT@10"},
        {0, 18, 3, "field:LMDX@1"},
        {0, 1, 0, "line:13"},
        {0, 17, 12, "line:13"},  // the separator spans the channel columns
        {0, 17, 13, "empty"},    // and nothing beyond them
        {0, 3, 13, "empty"},
        {0, 3, 1, "label:A"},  // the units beside the labels, in the frozen pane
        {0, 4, 1, "label:\u00b0C"},
        {0, 5, 1, "label:mA"},
        {0, 22, 1, "label:ms"},
        {0, 2, 1, "empty"},
        {0, 24, 1, "empty"},
        {1, 0, 2, "empty"},
        {1, 11, 2, "empty"},
        {1, 2, 2, "empty"},
        {1, 3, 0, "label:Laser Current (Actual)"},
        {1, 0, 3, "label:Channel 11"},
        {1, 0, 12, "label:Channel 20"},
        {1, 11, 3, "field:LCT@11"},
        {1, 24, 12, "field:LMDIC@20"},
        {1, 10, 0, "line:13"},
        {1, 9, 1, "empty"},
        {1, 23, 1, "label:ms"},
        {1, 23, 13, "empty"},
    };
    for (const Cell& c : cells)
        EXPECT_EQ(describeCell(group(c.group), c.row, c.column), c.expected)
            << "group " << c.group << " (" << c.row << ", " << c.column << ")";
    for (int g = 0; g < 2; ++g) {
        wxGridBagSizer* sizer = group(g).channelSizer();
        // Spare width goes to the label column and not to the first channel's column.
        EXPECT_TRUE(sizer->IsColGrowable(0));
        EXPECT_FALSE(sizer->IsColGrowable(3));
        EXPECT_EQ(sizer->GetVGap(), 5);
        EXPECT_EQ(sizer->GetHGap(), 3);
        EXPECT_EQ(group(g).separatorRows(), (std::vector<int>{1, 7, 10, 14, 17}));
    }
    EXPECT_EQ(group(0).row("LMDIC"), 24);
    EXPECT_EQ(group(1).allChannels(), nullptr);
}

TEST_F(ChannelsTest, AGroupOfNAddressesEndsWithItsLastChannelsColumn) {
    // Three addresses give 3 + 3 = 6 columns, so column 6 is the first beyond the grid. Columns
    // follow the list's order, not the numbers: 4, 6, 5 land in columns 3, 4 and 5. The panel owns
    // this second grid.
    auto* small = new ChannelsLines(testPanel(), this, {{4, 6, 5}});
    const Channels& only = *small->channels().front();
    EXPECT_EQ(describeCell(only, 3, 1), "label:A");
    EXPECT_EQ(describeCell(only, 3, 6), "empty");
    EXPECT_EQ(describeCell(only, 1, 5), "line:6");
    EXPECT_EQ(describeCell(only, 0, 4), "label:Channel 06");  // the addresses as given
    EXPECT_EQ(describeCell(only, 3, 5), "field:LCA@5");
    EXPECT_EQ(describeCell(only, 0, 2), "label:All Channels");
}

// Digits sort before capitals and a prefix before its longer form, as LMDI before LMDIC. This is
// not the order of the rows on screen, where LMDX in row 18 stands above LMDI in row 19. Commands
// present in both groups are listed once.
TEST_F(ChannelsTest, CommandsComeOnceEachInCharacterCodeOrder) {
    EXPECT_EQ(grid->get_commands(),
              (std::vector<std::string>{"1TA", "1TT", "GE", "GS", "L", "LCA", "LCB", "LCT", "LG",
                                        "LMAX", "LMDI", "LMDIC", "LMDX", "LMP", "LMW", "LPCA",
                                        "LPET", "PL", "PP"}));
}

TEST_F(ChannelsTest, MeasurementsReachTheFieldOfTheirGroupAddressAndCommand) {
    // The address picks the group and column, so 11 lands in the second group. Currents show a
    // thousandth of the measured number, 1500.0 as "1.500", and 23.456 is rounded to "23.46".
    // Address 0, no address, an address outside the grid, an unknown command, a value of the wrong
    // type and no value must all leave the grid as it was.
    const struct {
        Measurement measurement;
        int group;  // where it shows, -1 for nowhere
        const char* shows;
    } cases[] = {
        {Measurement("LCT", std::nullopt, 1500.0, 11), 1, "1.500"},
        {Measurement("LCT", std::nullopt, 250.0, 10), 0, "0.250"},
        {Measurement("LCA", std::nullopt, 875.0, 3), 0, "0.875"},
        {Measurement("1TA", std::nullopt, 23.456, 20), 1, "23.46"},
        {Measurement("GS", std::nullopt, std::int64_t{3}, 4), 0, "lit"},
        {Measurement("GE", std::nullopt, std::int64_t{42}, 12), 1, "42"},
        {Measurement("L", std::nullopt, true, 12), 1, "ON"},
        {Measurement("LCT", std::nullopt, 500.0, 0), -1, ""},
        {Measurement("LCT", std::nullopt, 500.0, std::nullopt), -1, ""},
        {Measurement("LCT", std::nullopt, 500.0, 21), -1, ""},
        {Measurement("XYZ", std::nullopt, 500.0, 3), -1, ""},
        {Measurement("GE", std::nullopt, std::string("text"), 3), -1, ""},
        {Measurement("GE", std::nullopt, std::nullopt, 3), -1, ""},
    };
    for (const auto& c : cases) {
        const std::string before = snapshot();
        grid->update(c.measurement);
        const Measurement& m = c.measurement;
        if (c.group < 0) {
            // The snapshot includes the All Channels fields, so a measurement for address 0 must
            // not show there either.
            EXPECT_EQ(snapshot(), before) << m.toString();
        } else {
            EXPECT_EQ(shown(fieldWidget(c.group, m.command, *m.address)), c.shows) << m.toString();
            // Guards against a field that already showed the expected text before the update.
            EXPECT_NE(snapshot(), before) << m.toString();
        }
    }
}

TEST_F(ChannelsTest, OnlyTheActualCurrentRowIsBold) {
    auto bold = [](wxWindow* window) { return window->GetFont().GetWeight() == wxFONTWEIGHT_BOLD; };
    for (int g = 0; g < 2; ++g) {
        for (const std::string& command : group(g).get_commands()) {
            const DriverFieldLine* line = group(g).line(command);
            auto* const* labelText = std::get_if<wxStaticText*>(&line->get_label());
            // The label must be a text control; a unit may be something else, and such rows skip
            // the unit check below.
            ASSERT_NE(labelText, nullptr) << command;
            EXPECT_EQ(bold(*labelText), command == "LCA") << command;
            if (auto* const* unitText = std::get_if<wxStaticText*>(&line->get_unit())) {
                EXPECT_EQ(bold(*unitText), command == "LCA") << command;
            }
            // The first channel's value stands for its row, and it is checked where it is a plain
            // text; entry controls, buttons and lamps are passed over.
            wxWindow* value = line->get_fields().front()->mainWidget().front();
            if (dynamic_cast<wxStaticText*>(value)) {
                EXPECT_EQ(bold(value), command == "LCA") << command;
            }
        }
    }
}

// Each entry control, at an address and in All Channels, takes the range the
// quantity table gives its row, which settings files and kalvixctl check too.
TEST_F(ChannelsTest, EntryFieldsTakeTheQuantityTableRanges) {
    // Counts the fields looked at, two for each row with a range. Without the check at the end, a
    // table with no ranges would pass without testing anything.
    int checked = 0;
    for (const Quantity& row : quantities()) {
        if (!row.range) continue;
        const std::string command(row.command);
        SCOPED_TRACE(command);
        std::vector<DriverField*> fields{group(0).line(command)->getField(1),
                                         group(0).allChannels()->field(command)};
        for (DriverField* field : fields) {
            ASSERT_NE(field, nullptr);
            ++checked;
            if (auto* decimal = dynamic_cast<FloatSpinDriverField*>(field)) {
                // Either limit may be unset, so both are tested before they are dereferenced
                // below.
                ASSERT_TRUE(decimal->spin()->GetMin() && decimal->spin()->GetMax());
                EXPECT_EQ(decimal->spin()->GetMin()->toDouble(), row.range->lowest);
                EXPECT_EQ(decimal->spin()->GetMax()->toDouble(), row.range->highest);
            } else if (auto* integer = dynamic_cast<IntSpinDriverField*>(field)) {
                // The integer spin is probed at its edges instead of being asked for its limits:
                // for a range of 2 to 9, it must accept 2 and 9 and refuse 1 and 10.
                const auto lowest = static_cast<long long>(row.range->lowest);
                const auto highest = static_cast<long long>(row.range->highest);
                EXPECT_TRUE(integer->spin()->InRange(lowest));
                EXPECT_TRUE(integer->spin()->InRange(highest));
                EXPECT_FALSE(integer->spin()->InRange(lowest - 1));
                EXPECT_FALSE(integer->spin()->InRange(highest + 1));
            } else {
                ADD_FAILURE() << "no entry field";
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// The order differs from the layout: each row is walked across its group's addresses, LMDI comes
// before LMDX although it sits one row lower, and All Channels follows the last row of the first
// group.
TEST_F(ChannelsTest, TabWalksTheCreationOrder) {
    // Every focusable widget of the grid, by name.
    std::map<wxWindow*, std::string> names;
    for (int g = 0; g < 2; ++g) {
        for (const std::string& command : group(g).get_commands())
            for (DriverField* field : group(g).line(command)->get_fields())
                names[field->mainWidget().front()] =
                    command + "@" + std::to_string(*field->address());
        if (const AllChannels* all = group(g).allChannels())
            for (const auto& field : all->fields()) {
                const auto& widgets = field->mainWidget();
                // A field with two widgets is a pair of buttons, OFF first and ON last, and each
                // needs its own name because each is a Tab stop.
                names[widgets.front()] = field->command() + (widgets.size() > 1 ? "@0 OFF" : "@0");
                if (widgets.size() > 1) names[widgets.back()] = field->command() + "@0 ON";
            }
    }
    auto focused = [&names]() -> std::string {
        // The focus may be on the text inside a spin, so the search climbs the parents until it
        // meets a named widget. If none is found, the description of the focus makes the mismatch
        // readable.
        for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
            if (names.count(w)) return names[w];
        return describeFocus();
    };
    auto widgetNamed = [&names](const std::string& name) -> wxWindow* {
        for (const auto& [window, windowName] : names)
            if (windowName == name) return window;
        return nullptr;
    };
    const struct {
        const char* from;
        std::vector<std::string> then;
    } walks[] = {
        {"L@10", {"LCT@1"}},    // the read-only rows take no focus
        {"PP@10", {"LMDI@1"}},  // the internal modulation before the external one
        {"LMDI@10", {"LMDX@1"}},
        {"LMDIC@10", {"L@0 OFF", "L@0 ON", "LCT@0", "LCB@0", "1TT@0", "PL@0 OFF"}},
        {"LMDI@0 ON", {"LMDX@0 OFF"}},
        {"LMDIC@0", {"L@11"}},  // then the second group
    };
    for (const auto& walk : walks) {
        wxWindow* start = widgetNamed(walk.from);
        ASSERT_NE(start, nullptr) << walk.from;
        // A spin takes the focus in its inner text control, other widgets take it themselves.
        wxWindow* target = textOf(start) ? textOf(start) : start;
        ASSERT_TRUE(focus(target)) << walk.from << ": " << describeFocus();
        std::vector<std::string> visited;
        for (std::size_t i = 0; i < walk.then.size(); ++i) {
            // The simulated key is handled later by the event loop. Waiting until the focus has
            // left this window keeps the next Tab and the recorded name from being taken too
            // early.
            wxWindow* before = wxWindow::FindFocus();
            wxUIActionSimulator().Char(WXK_TAB);
            EXPECT_TRUE(waitFor([&] { return wxWindow::FindFocus() != before; }))
                << describeFocus();
            visited.push_back(focused());
        }
        EXPECT_EQ(visited, walk.then) << "from " << walk.from;
    }
}

}  // namespace
}  // namespace kalvix
