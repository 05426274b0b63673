#pragma once
// Moving through the channel grid by keyboard, as in a spreadsheet:
//
//   Ctrl+Up, Ctrl+Down     the same channel's previous or next row with an
//                          editable field
//   Ctrl+Left, Ctrl+Right  the same row's previous or next channel column in
//                          address order across the groups, the All Channels
//                          column first where the row has a field there
//   Ctrl+G                 asks for a channel's bus address and goes to its
//                          entry field in the current row, or to its Laser
//                          Current Target (its first entry field) when the
//                          current row has none or the focus is not in the
//                          grid; never to a switch. A channel the grid
//                          does not show is named in the window's message
//                          field (the status bar's pane of menu help)
//   Page Up, Page Down     scroll the grid by a view's height, unless the
//                          focus is in an entry field, which they step
//   Tab, Shift+Tab         from outside the grid into it: to the grid's
//                          field last focused, else (Tab) its first entry
//                          field, never a laser switch
//
// Applying a value hides the focus on the window's placeholder, which a
// screen reader then reads as the field just applied; Tab, Shift+Tab and the
// Ctrl+arrows go on from that field. Tab keeps the toolkit's order, which is
// the grid's creation order.
//
// Cells are found through the grid's logical parts (groups, rows in display
// order, each line's field per address, the broadcast column), never through
// where the layout puts them. GUI thread only.
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/grid/channels.h"

namespace kalvix {

// Takes the keyboard focus from a field whose value was applied, so that the
// field shows measured values again: too small to see, and never a stop of
// Tab of its own.
class FocusPlaceholder : public wxPanel {
  public:
    explicit FocusPlaceholder(wxWindow* parent);
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

class GridNavigation {
  public:
    // A field's place: its group, its row's command and its address (0 for
    // the All Channels column).
    struct Cell {
        std::size_t group = 0;
        std::string command;
        int address = 0;
        bool operator==(const Cell&) const = default;
    };
    enum class Step { Up, Down, Left, Right };

    // Shows a message where the window says what it does not do.
    using Say = std::function<void(const wxString& message)>;

    // Binds the keys on `window`, whose `placeholder` takes the focus when a
    // value was applied, and adds "Go to Channel" to `menu`; `say` tells of
    // a channel that does not exist.
    GridNavigation(wxFrame& window, ChannelsLines& grid, wxWindow* placeholder, wxMenu& menu,
                   Say say);
    ~GridNavigation();
    GridNavigation(const GridNavigation&) = delete;
    GridNavigation& operator=(const GridNavigation&) = delete;

    // The cell holding `window` (a field's widget or a part of one), or nothing.
    std::optional<Cell> cellOf(wxWindow* window) const;
    // The widget the keyboard reaches in `cell`; null where it holds nothing editable.
    wxWindow* editable(const Cell& cell) const;
    // The editable cell one step away, or nothing at the grid's edge.
    std::optional<Cell> neighbour(const Cell& from, Step step) const;
    // `address`'s editable cell in `row`, else its first editable one; nothing
    // for an address the grid does not show.
    std::optional<Cell> channelCell(int address, const std::optional<std::string>& row) const;
    // The cell the keys start from: the focused one, or while the focus is
    // hidden the one last focused; nothing when the focus is elsewhere.
    std::optional<Cell> origin() const;
    // The grid's first entry field in Tab order, or nothing.
    std::optional<Cell> firstEntry() const;

    // Moves the focus from the field just applied to the placeholder, which
    // a screen reader then reads as "Applied: <that field>".
    void hideFocus();

  private:
    void onCharHook(wxKeyEvent& event);
    void onChildFocus(wxChildFocusEvent& event);
    void onGoToChannel(wxCommandEvent& event);
    const DriverField* field(const Cell& cell) const;
    // Whether `cell` takes typed numbers: a spin field, not a switch.
    bool isEntry(const Cell& cell) const;
    bool inGrid(const wxWindow* window) const;
    // Where Tab into the grid, or on from the placeholder, goes when no field
    // of the grid was focused before: the first entry field.
    void focusFirstEntry() const;

    wxFrame& _window;
    Say _say;
    ChannelsLines& _grid;
    wxWindow* _placeholder;
    int _goToChannelId;
    // The grid's widget that had the focus last; null once it is destroyed.
    wxWeakRef<wxWindow> _lastFocus;
    // Set from a Tab pressed outside the grid until that key was handled:
    // the focus it brings into the grid is moved on to where Tab enters.
    bool _tabbing = false;
    bool _tabbingBack = false;
};

}  // namespace kalvix
