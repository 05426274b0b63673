/*
 * Makes the history sized for the plotted commands and opens the one window that reads it. Both
 * share that history, so values added while no window is open are still there when one opens.
 */
#include "app/trend/trend.h"

#include <wx/intl.h>

#include <algorithm>

#include "app/grid/channels.h"

namespace kalvix {

namespace {

std::vector<std::string> plottedCommands() {
    std::vector<std::string> commands;
    for (const PlottedQuantity& quantity : plottedQuantities())
        commands.push_back(quantity.command);
    return commands;
}

}  // namespace

Trend::Trend(std::vector<int> addresses)
    : _addresses(std::move(addresses)),
      _history(std::make_shared<TrendHistory>(
          plottedCommands(),
          _addresses.empty() ? 0 : *std::max_element(_addresses.begin(), _addresses.end()))) {}

void Trend::addMenuItem(wxWindow* owner, wxMenu* menu) {
    wxMenuItem* item = menu->Append(wxID_ANY, _("&Trend"));
    owner->Bind(
        wxEVT_MENU, [this, owner](wxCommandEvent&) { open(owner); }, item->GetId());
}

TrendWindow* Trend::open(wxWindow* owner) {
    // The weak reference goes null once the window is destroyed, so the next call builds a new
    // one.
    if (!_window) _window = new TrendWindow(owner, _history, _addresses);
    _window->Show();
    _window->Raise();
    return _window;
}

}  // namespace kalvix
