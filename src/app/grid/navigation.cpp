#include "app/grid/navigation.h"

#include <wx/intl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include <algorithm>
#include <vector>

#include "fields/accessible.h"

namespace kalvix {
namespace {

// The widget of a field that the keyboard reaches: a spin field's text part,
// a button; null for a text or a lamp, which take no focus.
wxWindow* keyboardTarget(const DriverField* field) {
    if (!field) return nullptr;
    for (wxWindow* widget : field->mainWidget()) {
        if (widget->GetChildren().empty()) {
            if (widget->AcceptsFocusFromKeyboard()) return widget;
            continue;
        }
        // A control of parts takes the focus in one of them.
        for (wxWindow* part : widget->GetChildren())
            if (part->AcceptsFocusFromKeyboard()) return part;
    }
    return nullptr;
}

bool holds(const DriverField* field, const wxWindow* window) {
    if (!field) return false;
    const auto& widgets = field->mainWidget();
    return std::find(widgets.begin(), widgets.end(), window) != widgets.end();
}

std::optional<GridNavigation::Step> stepOf(int keyCode) {
    switch (keyCode) {
        case WXK_UP:
        case WXK_NUMPAD_UP:
            return GridNavigation::Step::Up;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            return GridNavigation::Step::Down;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            return GridNavigation::Step::Left;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            return GridNavigation::Step::Right;
        default:
            return std::nullopt;
    }
}

// Page Up and Page Down: a page up (-1) or down (1).
std::optional<int> pagesOf(int keyCode) {
    switch (keyCode) {
        case WXK_PAGEUP:
        case WXK_NUMPAD_PAGEUP:
            return -1;
        case WXK_PAGEDOWN:
        case WXK_NUMPAD_PAGEDOWN:
            return 1;
        default:
            return std::nullopt;
    }
}

// The text entry of a dialog, or null.
wxTextCtrl* entryOf(wxWindow* dialog) {
    for (wxWindow* child : dialog->GetChildren())
        if (auto* entry = dynamic_cast<wxTextCtrl*>(child)) return entry;
    return nullptr;
}

}  // namespace

FocusPlaceholder::FocusPlaceholder(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(1, 1)) {}

GridNavigation::GridNavigation(wxFrame& window, ChannelsLines& grid, wxWindow* placeholder,
                               wxMenu& menu, Say say)
    : _window(window), _say(std::move(say)), _grid(grid), _placeholder(placeholder) {
    // The frame sees every key before the focused control does, so a spin
    // field never steps its value on a Ctrl+arrow the grid takes.
    _window.Bind(wxEVT_CHAR_HOOK, &GridNavigation::onCharHook, this);
    // Every widget of the grid is a child of its panel, which hears of each
    // focus change inside it.
    _grid.Bind(wxEVT_CHILD_FOCUS, &GridNavigation::onChildFocus, this);
    _goToChannelId = menu.Append(wxID_ANY, _("&Go to Channel...\tCtrl+G"))->GetId();
    _window.Bind(wxEVT_MENU, &GridNavigation::onGoToChannel, this, _goToChannelId);
}

GridNavigation::~GridNavigation() {
    _window.Unbind(wxEVT_CHAR_HOOK, &GridNavigation::onCharHook, this);
    _grid.Unbind(wxEVT_CHILD_FOCUS, &GridNavigation::onChildFocus, this);
    _window.Unbind(wxEVT_MENU, &GridNavigation::onGoToChannel, this, _goToChannelId);
}

const DriverField* GridNavigation::field(const Cell& cell) const {
    if (cell.group >= _grid.channels().size()) return nullptr;
    const Channels& group = *_grid.channels()[cell.group];
    if (cell.address == 0)
        return group.allChannels() ? group.allChannels()->field(cell.command) : nullptr;
    const DriverFieldLine* line = group.line(cell.command);
    return line ? line->getField(cell.address) : nullptr;
}

wxWindow* GridNavigation::editable(const Cell& cell) const { return keyboardTarget(field(cell)); }

bool GridNavigation::isEntry(const Cell& cell) const {
    return dynamic_cast<wxTextCtrl*>(editable(cell)) != nullptr;
}

bool GridNavigation::inGrid(const wxWindow* window) const {
    for (; window; window = window->GetParent())
        if (window == &_grid) return true;
    return false;
}

std::optional<GridNavigation::Cell> GridNavigation::firstEntry() const {
    // The entry rows come in the same order in the display and in Tab's.
    const auto& groups = _grid.channels();
    for (std::size_t index = 0; index < groups.size(); ++index) {
        for (const std::string& command : groups[index]->get_commands()) {
            for (const DriverField* candidate : groups[index]->line(command)->get_fields()) {
                if (!candidate->address()) continue;
                const Cell cell{index, command, *candidate->address()};
                if (isEntry(cell)) return cell;
            }
        }
    }
    return std::nullopt;
}

void GridNavigation::focusFirstEntry() const {
    if (const std::optional<Cell> cell = firstEntry()) editable(*cell)->SetFocus();
}

void GridNavigation::hideFocus() {
    wxWindow* applied = wxWindow::FindFocus();
    wxString name;
    if (const std::optional<Cell> cell = applied ? cellOf(applied) : std::nullopt) {
        _lastFocus = applied;
        if (const DriverField* at = field(*cell)) name = at->spokenName();
    }
    // Named before it takes the focus, so a screen reader says where the
    // operator is instead of nothing.
    setAccessibleName(_placeholder, name.empty() ? wxString(_("Value applied"))
                                                 : wxString::Format(_("Applied: %s"), name));
    _placeholder->SetFocus();
}

std::optional<GridNavigation::Cell> GridNavigation::cellOf(wxWindow* window) const {
    const auto& groups = _grid.channels();
    for (wxWindow* widget = window; widget && widget != &_grid; widget = widget->GetParent()) {
        for (std::size_t index = 0; index < groups.size(); ++index) {
            const Channels& group = *groups[index];
            for (const std::string& command : group.get_commands()) {
                for (const DriverField* candidate : group.line(command)->get_fields())
                    if (holds(candidate, widget) && candidate->address())
                        return Cell{index, command, *candidate->address()};
                if (group.allChannels() && holds(group.allChannels()->field(command), widget))
                    return Cell{index, command, 0};
            }
        }
    }
    return std::nullopt;
}

std::optional<GridNavigation::Cell> GridNavigation::neighbour(const Cell& from, Step step) const {
    if (step == Step::Up || step == Step::Down) {
        const std::vector<std::string>& rows = _grid.channels().at(from.group)->get_commands();
        const auto at = std::find(rows.begin(), rows.end(), from.command);
        if (at == rows.end()) return std::nullopt;
        const int direction = step == Step::Down ? 1 : -1;
        for (auto index = (at - rows.begin()) + direction;
             index >= 0 && index < static_cast<std::ptrdiff_t>(rows.size()); index += direction) {
            const Cell cell{from.group, rows[static_cast<std::size_t>(index)], from.address};
            if (editable(cell)) return cell;
        }
        return std::nullopt;
    }
    // The row's editable cells from left to right, group after group.
    std::vector<Cell> columns;
    const auto& groups = _grid.channels();
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const Cell all{index, from.command, 0};
        if (editable(all)) columns.push_back(all);
        if (const DriverFieldLine* line = groups[index]->line(from.command)) {
            for (const DriverField* candidate : line->get_fields()) {
                const Cell cell{index, from.command, candidate->address().value_or(0)};
                if (candidate->address() && editable(cell)) columns.push_back(cell);
            }
        }
    }
    const auto at = std::find(columns.begin(), columns.end(), from);
    if (at == columns.end()) return std::nullopt;
    if (step == Step::Right) {
        if (at + 1 == columns.end()) return std::nullopt;
        return *(at + 1);
    }
    if (at == columns.begin()) return std::nullopt;
    return *(at - 1);
}

std::optional<GridNavigation::Cell> GridNavigation::channelCell(
    int address, const std::optional<std::string>& row) const {
    if (address <= 0) return std::nullopt;
    const Channels* holder = _grid.group(address);
    const auto& groups = _grid.channels();
    for (std::size_t index = 0; index < groups.size(); ++index) {
        if (groups[index].get() != holder) continue;
        if (row) {
            const Cell cell{index, *row, address};
            if (isEntry(cell)) return cell;
        }
        // The first entry row is the Laser Current Target.
        for (const std::string& command : holder->get_commands()) {
            const Cell cell{index, command, address};
            if (isEntry(cell)) return cell;
        }
    }
    return std::nullopt;
}

std::optional<GridNavigation::Cell> GridNavigation::origin() const {
    wxWindow* focused = wxWindow::FindFocus();
    if (focused && focused == _placeholder) focused = _lastFocus;
    return focused ? cellOf(focused) : std::nullopt;
}

void GridNavigation::onChildFocus(wxChildFocusEvent& event) {
    event.Skip();
    // The event names the grid's direct child; the focus may be in a part of it.
    wxWindow* focused = wxWindow::FindFocus();
    if (!focused || focused == &_grid) return;
    if (_tabbing) {
        // Tab came in from outside: the toolkit picked the grid's first
        // widget in its order (channel 1's laser switch) or its last. On to
        // the field focused before, else to the first entry field.
        _tabbing = false;
        wxWindow* target = _lastFocus && _lastFocus->CanAcceptFocusFromKeyboard()
                               ? _lastFocus.get()
                               : nullptr;
        if (!target && !_tabbingBack) {
            if (const std::optional<Cell> cell = firstEntry()) target = editable(*cell);
        }
        if (target && target != focused) {
            _grid.CallAfter([target = wxWeakRef<wxWindow>(target)] {
                if (target) target->SetFocus();
            });
            return;
        }
    }
    _lastFocus = focused;
}

void GridNavigation::onCharHook(wxKeyEvent& event) {
    const int modifiers = event.GetModifiers();
    if (modifiers == wxMOD_NONE) {
        if (const std::optional<int> pages = pagesOf(event.GetKeyCode())) {
            // In an entry field the key steps the value; elsewhere it pages the grid.
            if (!dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus())) {
                _grid.scrollPages(*pages);
                return;
            }
        }
    }
    if (modifiers == wxMOD_CONTROL) {
        if (const std::optional<Step> step = stepOf(event.GetKeyCode())) {
            if (const std::optional<Cell> from = origin()) {
                // At the grid's edge the key does nothing; it never reaches the field.
                if (const std::optional<Cell> to = neighbour(*from, *step))
                    editable(*to)->SetFocus();
                return;
            }
        }
    }
    const bool tab =
        event.GetKeyCode() == WXK_TAB && (modifiers == wxMOD_NONE || modifiers == wxMOD_SHIFT);
    wxWindow* focused = wxWindow::FindFocus();
    if (tab && focused == _placeholder) {
        // On from the field just edited, as Tab goes; past the grid's last
        // field, back to that field. Never a dead end: without one, into
        // the grid.
        if (_lastFocus && _lastFocus->CanAcceptFocusFromKeyboard()) {
            if (!_grid.tabFrom(_lastFocus, modifiers == wxMOD_SHIFT)) _lastFocus->SetFocus();
        } else {
            focusFirstEntry();
        }
        return;
    }
    if (tab && _grid.IsEnabled() && !inGrid(focused)) {
        // Where the focus lands, if in the grid, is decided once it got there
        // (onChildFocus); the mark lasts as long as this key's handling.
        _tabbing = true;
        _tabbingBack = modifiers == wxMOD_SHIFT;
        _grid.CallAfter([this] { _tabbing = false; });
    }
    event.Skip();
}

void GridNavigation::onGoToChannel(wxCommandEvent&) {
    std::optional<std::string> row;
    if (const std::optional<Cell> from = origin()) row = from->command;
    int first = 0;
    int last = 0;
    for (const auto& group : _grid.channels()) {
        for (const DriverField* candidate :
             group->line(group->get_commands().front())->get_fields()) {
            const int address = candidate->address().value_or(0);
            if (address <= 0) continue;
            first = first ? std::min(first, address) : address;
            last = std::max(last, address);
        }
    }
    wxTextEntryDialog dialog(
        &_window, wxString::Format(_("Bus address of the channel (%d to %d):"), first, last),
        _("Go to Channel"));
    dialog.SetTextValidator(wxFILTER_DIGITS);
    // A screen reader names the entry, not only the text above it.
    if (wxTextCtrl* entry = entryOf(&dialog))
        setAccessibleName(entry,
                          wxString::Format(_("Bus address of the channel, %d to %d"), first, last));
    if (dialog.ShowModal() != wxID_OK) return;
    wxString typed = dialog.GetValue();
    typed.Trim(true).Trim(false);
    // Nothing typed is nothing asked for.
    if (typed.empty()) return;
    long address = 0;
    const std::optional<Cell> cell = typed.ToLong(&address) && address <= last
                                         ? channelCell(static_cast<int>(address), row)
                                         : std::nullopt;
    if (!cell) {
        wxBell();
        // Said where the window says what it does not do: the message field,
        // where it stays while values come in.
        _say(wxString::Format(_("There is no channel %s: the channels are %d to %d"), typed,
                              first, last));
        return;
    }
    editable(*cell)->SetFocus();
}

}  // namespace kalvix
