// The menu bar's keys on the main window, pressed for real while the focus
// sits in the grid: a spin field, a toggle, or the grid's background. GTK
// hands a key to the menus only when the focused widget leaves it alone, so
// every widget that can hold the focus is tried with every key.
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <functional>

#include "app/settings/settings_files.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

class MenuKeys : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        startSim();
        ASSERT_NO_FATAL_FAILURE(openWindow());
        ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
        // Bound after the window's own handlers, so these run first: a
        // command is seen arriving and goes no further (no file dialog, no
        // closing window).
        _frame->Bind(wxEVT_MENU,
                     [this](wxCommandEvent& event) { _commands.push_back(event.GetId()); });
        _frame->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
            if (event.GetMenu()) _opened.push_back(event.GetMenu());
            event.Skip();
        });
        _frame->Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
            ++_closed;
            event.Skip();
        });
    }

    std::vector<int> _commands;
    std::vector<wxMenu*> _opened;
    int _closed = 0;
};

TEST_F(MenuKeys, EveryMenuKeyWorksWhereverTheFocusIsInTheGrid) {
    wxWindow* const grid = _frame->channelsLines();
    wxWindow* const floatSpin = textPart(cell(0, ROW_LCT, column(3)));
    wxWindow* const intSpin = textPart(cell(0, ROW_PP, column(7)));
    wxWindow* const broadcastSpin = textPart(cell(0, ROW_LCT, ALL_CHANNELS));
    auto* const toggle = dynamic_cast<wxToggleButton*>(cell(0, ROW_L, column(4)));
    ASSERT_NE(floatSpin, nullptr);
    ASSERT_NE(intSpin, nullptr);
    ASSERT_NE(broadcastSpin, nullptr);
    ASSERT_NE(toggle, nullptr);

    // Where the focus goes, and how: the spin fields and the background are
    // clicked; the toggle is focused without a click, which would switch a
    // laser. `holder` is the widget that then has the focus; null for the
    // background, which hands the focus on to one of its widgets.
    const struct Target {
        const char* name;
        wxWindow* holder;
        std::function<void()> focusIt;
    } targets[] = {
        {"float spin field", floatSpin, [&] { click(floatSpin); }},
        {"integer spin field", intSpin, [&] { click(intSpin); }},
        {"broadcast spin field", broadcastSpin, [&] { click(broadcastSpin); }},
        {"toggle", toggle, [&] { toggle->SetFocus(); }},
        // Where applying a value leaves the focus.
        {"placeholder", _frame->nullWidget(), [&] { _frame->hide_focus(); }},
        {"grid background", nullptr,
         [&] {
             // Row 0 of column 0, left of the headings and above the labels.
             const wxRect label = cell(0, ROW_L, 0)->GetScreenRect();
             const wxRect heading = cell(0, 0, column(1))->GetScreenRect();
             const wxPoint empty(label.x + 2, heading.y + heading.height / 2);
             ASSERT_TRUE(clickAt(grid, empty)) << "the click did not reach the grid";
         }},
    };
    // What each key must do: open its menu, or send its item's command.
    const struct Key {
        const char* name;
        char key;
        int modifiers;
        wxMenu* menu;
        int command;
    } keys[] = {
        {"Alt+F", 'f', wxMOD_ALT, _frame->fileMenu(), wxID_NONE},
        {"Alt+V", 'v', wxMOD_ALT, _frame->viewMenu(), wxID_NONE},
        {"Ctrl+S", 's', wxMOD_CONTROL, nullptr, _frame->settingsFiles().saveItem()->GetId()},
        {"Ctrl+O", 'o', wxMOD_CONTROL, nullptr, _frame->settingsFiles().applyItem()->GetId()},
        {"Ctrl+Q", 'q', wxMOD_CONTROL, nullptr, wxID_EXIT},
    };

    for (const Target& target : targets) {
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string(key.name) + " from the " + target.name);
            target.focusIt();
            if (HasFatalFailure()) return;
            if (target.holder) {
                ASSERT_TRUE(waitFor([&] { return wxWindow::FindFocus() == target.holder; }))
                    << describeFocus();
            }
            wxWindow* const focused = wxWindow::FindFocus();
            ASSERT_NE(focused, nullptr) << "nothing has the focus";
            const std::string textBefore = cellText(focused);
            ASSERT_TRUE(waitFor([this] { return _frame->IsActive(); }));
            _opened.clear();
            _commands.clear();
            const int closedBefore = _closed;

            wxUIActionSimulator().Char(key.key, key.modifiers);
            if (key.menu) {
                EXPECT_TRUE(waitFor([&] { return !_opened.empty(); }, 5000))
                    << "no menu opened; focus on " << describeFocus();
                if (_opened.empty()) continue;
                EXPECT_EQ(_opened.front(), key.menu) << "another menu opened";
                wxUIActionSimulator().Char(WXK_ESCAPE);
                ASSERT_TRUE(waitFor([&] { return _closed > closedBefore && _frame->IsActive(); }))
                    << "the menu did not close";
            } else {
                EXPECT_TRUE(waitFor([&] { return !_commands.empty(); }, 5000))
                    << "no command arrived; focus on " << describeFocus();
                if (_commands.empty()) continue;
                EXPECT_EQ(_commands.front(), key.command) << "another command arrived";
                EXPECT_EQ(_commands.size(), 1u) << "the command arrived twice";
            }
            // The key went to the menus, not into the field as well.
            EXPECT_EQ(cellText(focused), textBefore);
        }
    }
}

}  // namespace
}  // namespace kalvix::test
