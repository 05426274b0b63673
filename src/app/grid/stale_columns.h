#pragma once
// Marks the grid's channels whose driver is not connected (absent when the bus
// was detected, lost to time-outs, or the whole connection gone): the heading
// turns grey and the values dim, but stay, so the operator sees the last
// values and knows they are not live. The heading's tooltip says how long ago
// the column's last value came.
//
// GUI thread only. The grid's update path pays one clock read per value;
// colours change only when a column's state does, and the tooltips are
// refreshed once a second.
#include <wx/colour.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "app/grid/channels.h"
#include "connection/events.h"

namespace kalvix {

// The heading of `address`'s column, then its copy in the frozen heading
// pane if it has one; empty for an address the grid does not show.
std::vector<wxStaticText*> columnHeadings(const ChannelsLines& grid, int address);

class StaleColumns {
  public:
    using Clock = std::chrono::steady_clock;

    StaleColumns(const ChannelsLines& grid, const std::vector<int>& addresses);
    StaleColumns(const StaleColumns&) = delete;
    StaleColumns& operator=(const StaleColumns&) = delete;

    // The colour of a stale column's heading and values.
    static wxColour staleColour();

    // A value of `address` was shown just now.
    void valueArrived(int address) {
        if (Column* column = _column(address)) column->lastValue = Clock::now();
    }
    // Detection's results and later changes of a driver's health.
    void apply(const std::vector<DriverState>& states);
    // The connection is gone: every channel is stale.
    void markAll();
    bool isStale(int address) const;

    // What the heading's tooltip says at `now`.
    wxString tooltipText(int address, Clock::time_point now = Clock::now()) const;

  private:
    struct Column {
        // The heading; then its copy in the frozen heading pane, if any.
        std::vector<wxStaticText*> headings;
        std::vector<wxWindow*> widgets;  // the headings first, then the values
        std::vector<wxColour> ownColours;  // wxNullColour: the theme's
        bool stale = false;
        std::optional<Clock::time_point> lastValue;
    };

    Column* _column(int address);
    void _setStale(Column& column, bool stale);
    void _refreshTooltips();

    std::map<int, Column> _columns;
    wxTimer _tooltipTimer;
};

}  // namespace kalvix
