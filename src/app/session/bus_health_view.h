#pragma once
// View > Bus health: one row per bus address with what detection found, the
// driver's health, the link's counters, the median and 95th-percentile
// exchange times and the time since the last good reply. It reads one
// snapshot of the driver set twice a second, so the polling path does no work
// for it; "Reset counters" starts the link's figures afresh.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

#include "driver/bus_health.h"
#include "driver/drivers.h"

namespace kalvix {

class BusHealthView : public wxFrame {
  public:
    // The driver set to show, or nullptr while there is none. Asked on every
    // refresh, so the view follows connects and disconnects.
    using DriversSource = std::function<Drivers*()>;

    static constexpr int REFRESH_MS = 500;

    // The one view of `parent`, raised, or a new one shown.
    static BusHealthView* open(wxWindow* parent, DriversSource source,
                               const std::vector<int>& addresses);
    // The view of `parent`, or null while none is open.
    static BusHealthView* find(wxWindow* parent);

    wxListCtrl* table() const { return _table; }
    wxButton* resetButton() const { return _resetButton; }
    // Column of each figure in the table.
    enum Column {
        ADDRESS,
        DETECTED,
        HEALTH,
        EXCHANGES,
        TIMEOUTS,
        CHECKSUMS,
        ECHOES,
        RETRIES,
        MEDIAN,
        P95,
        LAST_REPLY,
        COLUMNS
    };

  private:
    BusHealthView(wxWindow* parent, DriversSource source, const std::vector<int>& addresses);

    void refresh();
    void showRow(long row, const BusAddressHealth& health);
    void setCell(long row, int column, const wxString& text);
    void reset(wxCommandEvent& event);

    DriversSource _source;
    std::vector<int> _addresses;
    wxListCtrl* _table = nullptr;
    wxButton* _resetButton = nullptr;
    wxTimer _timer;
};

}  // namespace kalvix
