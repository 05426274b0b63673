// The grid's keys on the main window, pressed for real: Ctrl+arrows move
// between the cells that take input, Ctrl+G goes to a channel, and once Enter
// has applied a value (which hides the focus) Tab and the Ctrl+arrows go on
// from the field just edited. Cells are found through the grid's rows and
// fields, not through where the layout puts them.
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <memory>

#include "window_fixture.h"

namespace kalvix::test {
namespace {

constexpr int ALL = 0;  // the All Channels column

class GridKeys : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        startSim();
        ASSERT_NO_FATAL_FAILURE(openWindow());
        ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
    }

    // The widget that takes the keyboard in a cell: a spin field's text part
    // or a button (the OFF button of an All Channels pair).
    wxWindow* at(const std::string& command, int address) const {
        const ChannelsLines& grid = *_frame->channelsLines();
        const DriverField* field = address == ALL
                                       ? grid.channels().front()->allChannels()->field(command)
                                       : grid.group(address)->line(command)->getField(address);
        if (!field) return nullptr;
        wxWindow* widget = field->mainWidget().front();
        if (wxTextCtrl* text = textPart(widget)) return text;
        return widget;
    }

    // Gives a cell the focus; a spin field's text is selected whole, ready
    // to be typed over.
    void focusCell(const std::string& command, int address) {
        wxWindow* cell = at(command, address);
        ASSERT_NE(cell, nullptr) << command << " " << address;
        ASSERT_TRUE(focus(cell)) << describeFocus();
        if (auto* text = dynamic_cast<wxTextCtrl*>(cell)) text->SelectAll();
    }

    // Types a value into the focused spin field and applies it with Enter,
    // which hides the focus.
    void applyValue(const std::string& typed) {
        wxWindow* cell = wxWindow::FindFocus();
        ASSERT_TRUE(typeText(cell, typed));
        wxUIActionSimulator().Char(WXK_RETURN);
        ASSERT_TRUE(waitFor([this] { return wxWindow::FindFocus() == _frame->nullWidget(); }))
            << "Enter left the focus on " << describeFocus();
    }

    // Presses a key and waits until the focus is on `expected`.
    ::testing::AssertionResult keyMovesTo(int key, int modifiers, wxWindow* expected) {
        if (!expected) return ::testing::AssertionFailure() << "no such cell";
        wxUIActionSimulator().Char(key, modifiers);
        if (waitFor([expected] { return wxWindow::FindFocus() == expected; }, 5000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the focus is on " << describeFocus() << " '"
                                             << cellText(wxWindow::FindFocus()) << "'";
    }
};

TEST_F(GridKeys, CtrlArrowsMoveToTheNextCellThatTakesInput) {
    const struct Move {
        const char* name;
        std::string fromCommand;
        int fromAddress;
        int key;
        std::string toCommand;
        int toAddress;
    } moves[] = {
        {"down to the next row", "LCT", 3, WXK_DOWN, "LCB", 3},
        {"up over texts and the lamp", "LCT", 3, WXK_UP, "L", 3},
        {"down from a toggle", "L", 5, WXK_DOWN, "LCT", 5},
        {"down in display order", "PP", 2, WXK_DOWN, "LMDX", 2},
        {"right to the next channel", "LCT", 3, WXK_RIGHT, "LCT", 4},
        {"right into the second group", "LCT", 10, WXK_RIGHT, "LCT", 11},
        {"left back into the first group", "LCT", 11, WXK_LEFT, "LCT", 10},
        {"left into All Channels", "LCT", 1, WXK_LEFT, "LCT", ALL},
        {"right out of All Channels", "1TT", ALL, WXK_RIGHT, "1TT", 1},
        {"up in All Channels", "PP", ALL, WXK_UP, "PL", ALL},
        {"down in All Channels", "LCT", ALL, WXK_DOWN, "LCB", ALL},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        ASSERT_NO_FATAL_FAILURE(focusCell(move.fromCommand, move.fromAddress));
        wxWindow* from = at(move.fromCommand, move.fromAddress);
        const std::string before = cellText(from);
        EXPECT_TRUE(keyMovesTo(move.key, wxMOD_CONTROL, at(move.toCommand, move.toAddress)));
        // The key moved the focus; it did not step the value as well.
        EXPECT_EQ(cellText(from), before);
    }
}

TEST_F(GridKeys, AtTheGridsEdgeCtrlArrowsStayAndPlainArrowsStillStep) {
    const struct Edge {
        std::string command;
        int address;
        int key;
    } edges[] = {
        {"LCT", ALL, WXK_LEFT},
        {"LMDIC", 20, WXK_RIGHT},
        {"LMDIC", 20, WXK_DOWN},
        {"L", 7, WXK_UP},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.command + " " + std::to_string(edge.address));
        ASSERT_NO_FATAL_FAILURE(focusCell(edge.command, edge.address));
        wxWindow* cell = at(edge.command, edge.address);
        const std::string before = cellText(cell);
        ASSERT_TRUE(pressKey(cell, edge.key, wxMOD_CONTROL));
        EXPECT_EQ(wxWindow::FindFocus(), cell) << describeFocus();
        EXPECT_EQ(cellText(cell), before);
    }

    // Without Ctrl an arrow is the field's own: it steps the value in place.
    ASSERT_NO_FATAL_FAILURE(focusCell("LCT", 3));
    wxWindow* field = at("LCT", 3);
    ASSERT_TRUE(pressKey(field, WXK_UP));
    EXPECT_EQ(cellText(field), "0.100");
    EXPECT_EQ(wxWindow::FindFocus(), field) << describeFocus();
    ASSERT_TRUE(pressKey(field, WXK_ESCAPE));
}

TEST_F(GridKeys, AfterEnterTabAndCtrlArrowsGoOnFromTheFieldJustEdited) {
    // Tab: on to the next channel of the same row, which follows in the
    // grid's creation order.
    ASSERT_NO_FATAL_FAILURE(focusCell("LCT", 15));
    ASSERT_NO_FATAL_FAILURE(applyValue("1.5"));
    EXPECT_TRUE(_sim->waitForReceived("15LCT"));
    EXPECT_TRUE(keyMovesTo(WXK_TAB, wxMOD_NONE, at("LCT", 16)));

    // Shift+Tab: back to the one before.
    static_cast<wxTextCtrl*>(at("LCT", 16))->SelectAll();
    ASSERT_NO_FATAL_FAILURE(applyValue("2"));
    EXPECT_TRUE(keyMovesTo(WXK_TAB, wxMOD_SHIFT, at("LCT", 15)));

    // A Ctrl+arrow: from the edited cell.
    static_cast<wxTextCtrl*>(at("LCT", 15))->SelectAll();
    ASSERT_NO_FATAL_FAILURE(applyValue("1"));
    EXPECT_TRUE(keyMovesTo(WXK_DOWN, wxMOD_CONTROL, at("LCB", 15)));

    // The same from the All Channels column.
    ASSERT_NO_FATAL_FAILURE(focusCell("LMW", ALL));
    ASSERT_NO_FATAL_FAILURE(applyValue("0.2"));
    EXPECT_TRUE(keyMovesTo(WXK_RIGHT, wxMOD_CONTROL, at("LMW", 1)));
}

TEST_F(GridKeys, CtrlGGoesToTheChannelAskedForAndNeverToASwitch) {
    auto answer = [](const std::string& typed) {
        return [typed](wxDialog*) {
            wxUIActionSimulator keys;
            keys.Text(typed.c_str());
            keys.Char(WXK_RETURN);
        };
    };

    // Ctrl+G lands in an entry field, never on a switch, which Enter or
    // Space would then throw: the current row's field where it has one,
    // else the channel's Laser Current Target.
    const struct From {
        const char* name;
        std::string command;  // empty: the Disconnect button
        int address;
        const char* typed;
        std::string toCommand;
        int toAddress;
    } starts[] = {
        {"an entry field: the same row", "LCT", 3, "15", "LCT", 15},
        {"another entry row", "LMW", 2, "7", "LMW", 7},
        {"the All Channels column", "PP", ALL, "12", "PP", 12},
        {"outside the grid", "", 0, "7", "LCT", 7},
        {"the Laser On switch", "L", 3, "7", "LCT", 7},
        {"a modulation switch", "LMDX", 9, "14", "LCT", 14},
        {"an All Channels ON/OFF pair", "PL", ALL, "4", "LCT", 4},
    };
    for (const From& from : starts) {
        SCOPED_TRACE(from.name);
        if (from.command.empty()) {
            ASSERT_TRUE(focus(_frame->disconnectButton())) << describeFocus();
        } else {
            ASSERT_NO_FATAL_FAILURE(focusCell(from.command, from.address));
        }
        _dialogs.expect({answer(from.typed)});
        EXPECT_TRUE(keyMovesTo('g', wxMOD_CONTROL, at(from.toCommand, from.toAddress)));
        EXPECT_NE(dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus()), nullptr) << describeFocus();
    }

    // A channel the grid does not show: the focus stays.
    ASSERT_NO_FATAL_FAILURE(focusCell("LCB", 4));
    _dialogs.expect({answer("25")});
    const std::size_t dialogsBefore = _dialogs.seen().size();
    wxUIActionSimulator().Char('g', wxMOD_CONTROL);
    ASSERT_TRUE(waitFor([&] { return _dialogs.seen().size() > dialogsBefore; }));
    ASSERT_TRUE(waitFor([&] { return _frame->IsActive(); }));
    EXPECT_TRUE(waitFor([&] { return wxWindow::FindFocus() == at("LCB", 4); })) << describeFocus();
    EXPECT_EQ(_dialogs.seen().back().caption, "Go to Channel");
}

TEST_F(GridKeys, PageUpAndDownScrollTheGridOutsideAFieldAndStepInsideOne) {
    // Small enough that the grid scrolls.
    _frame->SetSize(wxSize(800, 600));
    wxScrolledWindow& body = *_frame->channelsLines()->scrolledArea();
    ASSERT_TRUE(waitFor([&] { return body.GetClientSize().y < body.GetVirtualSize().y; }));
    ASSERT_TRUE(waitForField(ROW_PP, 20, "16"));

    // Where the focus is in no entry field, the keys page the grid.
    const struct Outside {
        const char* name;
        wxWindow* window;
    } outside[] = {
        {"the Disconnect button", _frame->disconnectButton()},
        {"a laser switch", at("L", 3)},
        {"an All Channels ON/OFF pair", at("L", ALL)},
    };
    for (const Outside& from : outside) {
        SCOPED_TRACE(from.name);
        body.Scroll(0, 0);
        ASSERT_TRUE(focus(from.window)) << describeFocus();
        const std::string before = cellText(from.window);
        wxUIActionSimulator().Char(WXK_PAGEDOWN);
        EXPECT_TRUE(waitFor([&] { return body.GetViewStart().y > 0; }))
            << "Page Down did not scroll";
        const int paged = body.GetViewStart().y;
        wxUIActionSimulator().Char(WXK_PAGEUP);
        EXPECT_TRUE(waitFor([&] { return body.GetViewStart().y < paged; }))
            << "Page Up did not scroll";
        EXPECT_EQ(wxWindow::FindFocus(), from.window) << describeFocus();
        EXPECT_EQ(cellText(from.window), before);
    }

    // In an entry field they step its value ten steps, and the grid stays.
    body.Scroll(0, 0);
    ASSERT_NO_FATAL_FAILURE(focusCell("LCT", 3));
    wxWindow* field = at("LCT", 3);
    const wxPoint start = body.GetViewStart();
    wxUIActionSimulator().Char(WXK_PAGEUP);
    EXPECT_TRUE(waitFor([&] { return cellText(field) == "1.000"; })) << cellText(field);
    wxUIActionSimulator().Char(WXK_PAGEDOWN);
    EXPECT_TRUE(waitFor([&] { return cellText(field) == "0.000"; })) << cellText(field);
    EXPECT_EQ(body.GetViewStart(), start);
    EXPECT_EQ(wxWindow::FindFocus(), field) << describeFocus();
    ASSERT_TRUE(pressKey(field, WXK_ESCAPE));
}

// Ctrl+G in either language: its entry has a name a screen reader says, and
// a channel that does not exist is named in the window's message field.
using GoToChannel = InEachLanguage<GridKeys>;

TEST_P(GoToChannel, ItsEntryIsNamedAndAChannelThatDoesNotExistIsSaidSo) {
    ASSERT_NO_FATAL_FAILURE(focusCell("LCB", 4));
    std::string entryName;
    _dialogs.expect({[&entryName](wxDialog*) {
        wxWindow* entry = wxWindow::FindFocus();
        entryName = accessibleName(entry);
        // Each digit seen by the entry before Enter: on a busy machine keys
        // sent at once can reach the dialog before its entry has the focus.
        EXPECT_TRUE(typeText(entry, "25"));
        wxUIActionSimulator().Char(WXK_RETURN);
    }});
    const std::size_t dialogsBefore = _dialogs.seen().size();
    wxUIActionSimulator().Char('g', wxMOD_CONTROL);
    ASSERT_TRUE(waitFor([&] { return _dialogs.seen().size() > dialogsBefore; }));
    ASSERT_TRUE(waitFor([&] { return _frame->IsActive(); }));
    EXPECT_EQ(wxString::FromUTF8(entryName),
              wxString::Format(_("Bus address of the channel, %d to %d"), 1, 20));

    // The focus stays where it was, and the message field says why.
    EXPECT_TRUE(waitFor([&] { return wxWindow::FindFocus() == at("LCB", 4); })) << describeFocus();
    wxStatusBar* bar = _frame->statusBar();
    const int pane = _frame->GetStatusBarPane();
    const wxString said =
        wxString::Format(_("There is no channel %s: the channels are %d to %d"), "25", 1, 20);
    EXPECT_TRUE(waitFor([&] { return bar->GetStatusText(pane) == said; }))
        << bar->GetStatusText(pane);
    wxRect field;
    ASSERT_TRUE(bar->GetFieldRect(pane, field));
    EXPECT_LT(bar->GetTextExtent(said).x, field.width) << "the message is cut";
}

INSTANTIATE_TEST_SUITE_P(Languages, GoToChannel, ::testing::Values("en", "de"));

}  // namespace
}  // namespace kalvix::test
