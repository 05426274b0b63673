#pragma once
// The main window's trend feature: the history its measurements feed, and
// the trend window, which the View menu opens and which reads that history.
#include <wx/menu.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

#include "app/trend/trend_history.h"
#include "app/trend/trend_window.h"
#include "link/measurement.h"

namespace kalvix {

class Trend {
  public:
    // Keeps the values of the grid's numeric rows at `addresses`.
    explicit Trend(std::vector<int> addresses);

    // Called for every measurement the main window receives: O(1).
    void add(const Measurement& measurement) { _history->add(measurement); }

    // Appends "Trend" to `menu`; choosing it opens the window over `owner`.
    void addMenuItem(wxWindow* owner, wxMenu* menu);
    // Opens the window, or brings the open one to the front.
    TrendWindow* open(wxWindow* owner);
    // The open window, or null.
    TrendWindow* window() const { return _window; }
    const TrendHistory& history() const { return *_history; }

  private:
    std::vector<int> _addresses;
    // Shared with the window, which may outlive this object by a moment while
    // the main window's children are torn down.
    std::shared_ptr<TrendHistory> _history;
    wxWeakRef<TrendWindow> _window;
};

}  // namespace kalvix
