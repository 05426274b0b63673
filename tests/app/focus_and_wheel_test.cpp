// The keyboard and the mouse wheel on the connected window, as an operator
// uses them: Tab from the toolbar reaches the grid and every stop on the way
// has a name a screen reader says, the placeholder that takes the focus after
// Enter says which field was applied and is no dead end, and the wheel
// scrolls the grid without stepping the fields it passes over. Real keys and
// real wheel notches (XTest) on the shown window against a kalvix-sim.
#include <wx/app.h>
#include <wx/uiaction.h>

#include <map>
#include <vector>

#include "window_fixture.h"

namespace kalvix::test {
namespace {

class OperatorFocus : public WindowTest {
  protected:
    const ChannelsLines& grid() const { return *_frame->channelsLines(); }
    wxScrolledWindow& body() const { return *grid().scrolledArea(); }
    wxTextCtrl* entry(const std::string& command, int address) const {
        return textPart(grid().group(address)->line(command)->getField(address)->mainWidget().front());
    }
    bool inGrid(const wxWindow* window) const {
        for (; window; window = window->GetParent())
            if (window == &grid()) return true;
        return false;
    }

    // Presses Tab until the focus is in the grid, at most `presses` times;
    // every window the focus stopped on, in order.
    std::vector<wxWindow*> tabIntoTheGrid(int presses) {
        std::vector<wxWindow*> stops;
        for (int press = 0; press < presses; ++press) {
            wxWindow* before = wxWindow::FindFocus();
            wxUIActionSimulator().Char(WXK_TAB);
            // The grid moves a focus that came in to where Tab enters it.
            waitFor([&] { return wxWindow::FindFocus() != before; }, 5000);
            waitFor([] { return !wxTheApp->Pending(); }, 1000);
            stops.push_back(wxWindow::FindFocus());
            if (inGrid(stops.back())) break;
        }
        return stops;
    }
};

class TabIntoTheGrid : public OperatorFocus, public ::testing::WithParamInterface<const char*> {};

TEST_P(TabIntoTheGrid, FromTheToolbarWithinThreePressesEveryStopNamed) {
    std::unique_ptr<GermanScope> german;
    if (std::string(GetParam()) == "de") german = std::make_unique<GermanScope>();
    ASSERT_NO_FATAL_FAILURE(openConnectedWindow());

    // From the toolbar: into the first entry field (channel 1's Laser
    // Current Target), never onto channel 1's laser switch before it.
    ASSERT_TRUE(focus(_frame->disconnectButton())) << describeFocus();
    std::vector<wxWindow*> stops = tabIntoTheGrid(3);
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.back(), entry("LCT", 1)) << describeFocus();
    for (wxWindow* stop : stops) {
        EXPECT_NE(stop, _frame->nullWidget()) << "the placeholder is a stop of Tab";
        EXPECT_FALSE(accessibleName(stop).empty()) << "a stop without a name: " << describeFocus();
    }

    // Enter hands the focus to the placeholder, which says what was applied.
    wxTextCtrl* first = entry("LCT", 1);
    first->SelectAll();
    ASSERT_TRUE(typeText(first, "1"));
    ASSERT_TRUE(pressKey(_frame->nullWidget(), WXK_RETURN)) << describeFocus();
    ASSERT_EQ(wxWindow::FindFocus(), _frame->nullWidget()) << describeFocus();
    const std::string applied = accessibleName(_frame->nullWidget());
    EXPECT_EQ(wxString::FromUTF8(applied),
              wxString::Format(_("Applied: %s"),
                               grid().group(1)->line("LCT")->getField(1)->spokenName()));
    EXPECT_NE(applied.find(decimalDisplayText(1.0, 3).utf8_string()), std::string::npos)
        << applied;

    // Tab goes on from the field just applied.
    wxUIActionSimulator().Char(WXK_TAB);
    ASSERT_TRUE(waitFor([this] { return wxWindow::FindFocus() == entry("LCT", 2); }))
        << describeFocus();
    EXPECT_FALSE(accessibleName(wxWindow::FindFocus()).empty());

    // From the toolbar again: back to the field last in use.
    ASSERT_TRUE(focus(_frame->disconnectButton())) << describeFocus();
    stops = tabIntoTheGrid(3);
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.back(), entry("LCT", 2)) << describeFocus();
}

INSTANTIATE_TEST_SUITE_P(Languages, TabIntoTheGrid, ::testing::Values("en", "de"));

// Everything the grid's entry fields show, for a before and after.
std::map<wxTextCtrl*, wxString> entryTexts(const ChannelsLines& grid) {
    std::map<wxTextCtrl*, wxString> texts;
    for (const auto& group : grid.channels())
        for (const std::string& command : group->get_commands())
            for (const DriverField* field : group->line(command)->get_fields())
                for (wxWindow* part : field->mainWidget().front()->GetChildren())
                    if (auto* text = dynamic_cast<wxTextCtrl*>(part)) texts[text] = text->GetValue();
    return texts;
}

TEST_F(OperatorFocus, TheWheelOverTwentyFieldsChangesNoneWhileTheGridScrolls) {
    ASSERT_NO_FATAL_FAILURE(openConnectedWindow());
    // Small enough that the grid scrolls both ways.
    _frame->SetSize(wxSize(800, 600));
    ASSERT_TRUE(waitFor([this] { return body().GetClientSize().y < body().GetVirtualSize().y; }));
    int stepX = 0;
    int stepY = 0;
    body().GetScrollPixelsPerUnit(&stepX, &stepY);
    ASSERT_GT(stepY, 0);
    ASSERT_TRUE(focus(_frame->disconnectButton())) << describeFocus();
    // The last unit's values are in: from here on the static model's values stay.
    ASSERT_TRUE(waitForField(ROW_PP, 20, "16"));
    waitFor([] { return !wxTheApp->Pending(); }, 2000);

    // Twenty entry fields of every entry row, both groups, many channels.
    const std::pair<const char*, int> passedOver[] = {
        {"LCT", 1},  {"LCT", 2},  {"LCB", 1},   {"LCB", 3},   {"1TT", 2},
        {"1TT", 4},  {"PP", 1},   {"PP", 3},    {"LMW", 2},   {"LMW", 4},
        {"LMP", 1},  {"LMP", 3},  {"LMDIC", 2}, {"LMDIC", 4}, {"LCT", 11},
        {"LCB", 12}, {"1TT", 13}, {"PP", 11},   {"LMW", 12},  {"LMDIC", 13},
    };
    const std::map<wxTextCtrl*, wxString> before = entryTexts(grid());
    for (const auto& [command, address] : passedOver) {
        SCOPED_TRACE(std::string(command) + " " + std::to_string(address));
        wxTextCtrl* text = entry(command, address);
        // The field near the bottom of the view, so the wheel turned up
        // (which would step its 0 up) has room to scroll; where the grid
        // cannot scroll up, turned down (a field that took it would take the
        // focus).
        const wxPoint at = body().CalcUnscrolledPosition(text->GetParent()->GetPosition());
        const wxSize view = body().GetClientSize();
        body().Scroll(std::max(0, at.x - view.x / 2) / stepX,
                      std::max(0, at.y + 3 * text->GetSize().y - view.y) / stepY);
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
        ASSERT_TRUE(screenClientRect(&body()).Contains(text->GetScreenRect()));
        const wxPoint start = body().GetViewStart();
        const bool up = start.y > 0;
        ASSERT_TRUE(wheelOver(text, up)) << "no XTest for the wheel";
        EXPECT_TRUE(waitFor([&] {
            return up ? body().GetViewStart().y < start.y : body().GetViewStart().y > start.y;
        })) << "the grid did not scroll";
        waitFor([] { return !wxTheApp->Pending(); }, 1000);
        EXPECT_FALSE(inGrid(wxWindow::FindFocus())) << "a field took the focus: " << describeFocus();
    }
    EXPECT_EQ(entryTexts(grid()), before) << "a field passed over stepped its value";

    // A field that has the focus takes the wheel: it steps and the grid stays.
    wxTextCtrl* focused = entry("LCT", 3);
    body().Scroll(0, 0);
    ASSERT_TRUE(focus(focused)) << describeFocus();
    const wxPoint start = body().GetViewStart();
    ASSERT_TRUE(wheelOver(focused, true));
    EXPECT_TRUE(waitFor([&] { return focused->GetValue() == decimalDisplayText(0.1, 3); }))
        << focused->GetValue();
    EXPECT_EQ(body().GetViewStart(), start);
    ASSERT_TRUE(pressKey(focused, WXK_ESCAPE));
}

}  // namespace
}  // namespace kalvix::test
