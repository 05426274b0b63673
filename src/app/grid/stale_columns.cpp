/*
 * Greys out the columns of unconnected channels, restores them later and keeps the heading
 * tooltips current. The constructor gathers each column's widgets once, as plain pointers in a map
 * keyed by address, so those widgets must stay alive as long as this object uses them. Driver
 * states enter through apply and markAll, and both hand the colour change to _setStale. An
 * arriving value only stamps a time for the tooltip and does not lift the stale mark.
 */
#include "app/grid/stale_columns.h"

#include <wx/intl.h>
#include <wx/settings.h>

namespace kalvix {

std::vector<wxStaticText*> columnHeadings(const ChannelsLines& grid, int address) {
    const Channels* group = grid.group(address);
    if (!group) return {};
    std::vector<wxStaticText*> headings{group->heading(address)};
    // The copy may be missing or be the heading itself. A widget listed twice would have its grey
    // saved as its own colour on the second visit, and would then stay grey.
    if (wxStaticText* copy = group->frozenHeading(address); copy && copy != headings.front())
        headings.push_back(copy);
    return headings;
}

StaleColumns::StaleColumns(const ChannelsLines& grid, const std::vector<int>& addresses) {
    for (int address : addresses) {
        const Channels* group = grid.group(address);
        if (!group) continue;
        Column column;
        column.headings = columnHeadings(grid, address);
        for (wxStaticText* heading : column.headings) column.widgets.push_back(heading);
        for (wxWindow* widget : group->columnWidgets(address)) column.widgets.push_back(widget);
        // For an address listed twice, emplace keeps the first column.
        _columns.emplace(address, std::move(column));
    }
    _tooltipTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _refreshTooltips(); });
    _tooltipTimer.Start(1000);
    // The timer first fires after a second, so the tooltips are filled here at once.
    _refreshTooltips();
}

wxColour StaleColumns::staleColour() { return wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT); }

StaleColumns::Column* StaleColumns::_column(int address) {
    const auto found = _columns.find(address);
    return found == _columns.end() ? nullptr : &found->second;
}

void StaleColumns::apply(const std::vector<DriverState>& states) {
    for (const DriverState& state : states) {
        if (!state.address) continue;
        if (Column* column = _column(*state.address)) _setStale(*column, !state.connected);
    }
}

void StaleColumns::markAll() {
    for (auto& [address, column] : _columns) _setStale(column, true);
}

bool StaleColumns::isStale(int address) const {
    const auto found = _columns.find(address);
    return found != _columns.end() && found->second.stale;
}

void StaleColumns::_setStale(Column& column, bool stale) {
    // A repeated report must stop here: a second stale pass would save the grey as every widget's
    // own colour, and reconnecting would restore grey.
    if (column.stale == stale) return;
    column.stale = stale;
    if (stale) {
        // A widget's own colour is kept (some fields have one); one without
        // gets the theme's back. Its colour as the theme draws it now would
        // not do: a column goes stale as the grid is disabled, and that
        // colour is the disabled grey, which would then stay for good.
        column.ownColours.clear();
        for (wxWindow* widget : column.widgets) {
            column.ownColours.push_back(widget->UseForegroundColour() ? widget->GetForegroundColour()
                                                                      : wxNullColour);
            widget->SetForegroundColour(staleColour());
            widget->Refresh();
        }
    } else {
        // ownColours was filled in the order of widgets, so equal indexes belong together.
        for (std::size_t i = 0; i < column.widgets.size(); ++i) {
            column.widgets[i]->SetForegroundColour(column.ownColours.at(i));
            column.widgets[i]->Refresh();
        }
    }
    _refreshTooltips();
}

wxString StaleColumns::tooltipText(int address, Clock::time_point now) const {
    const auto found = _columns.find(address);
    if (found == _columns.end()) return {};
    const Column& column = found->second;
    wxString text = column.stale ? _("Not connected") + "\n" : wxString();
    if (!column.lastValue) return text + _("No value yet");
    // Whole seconds, rounded down: a value 2.9 s old reads as 2 s ago.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *column.lastValue);
    return text +
           wxString::Format(_("Last value %lld s ago"), static_cast<long long>(seconds.count()));
}

void StaleColumns::_refreshTooltips() {
    const Clock::time_point now = Clock::now();
    for (auto& [address, column] : _columns) {
        const wxString text = tooltipText(address, now);
        // Only a changed text goes to the toolkit.
        for (wxStaticText* heading : column.headings)
            if (heading->GetToolTipText() != text) heading->SetToolTip(text);
    }
}

}  // namespace kalvix
