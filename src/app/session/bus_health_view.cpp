/*
 * Fills a table of link figures, one row per configured address, and keeps it current from a
 * timer. The constructor fixes the rows in the order of the addresses given. From then on each
 * refresh asks the source for the driver set, takes one snapshot and writes each row from its
 * record. The driver pointer is not kept between ticks, because the set may be gone by the next
 * one. A reset clears the statistics and takes the same refresh path.
 */
#include "app/session/bus_health_view.h"

#include <wx/intl.h>
#include <wx/numformatter.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/window/single_view.h"

namespace kalvix {
namespace {

// The constructor gives the frame this window name, and find() and open() look it up by the same
// one, so all three must agree.
const char* const VIEW_NAME = "busHealthView";

// The cast makes the argument match %llu on platforms where std::uint64_t is unsigned long.
wxString count(std::uint64_t value) { return wxString::Format("%llu", (unsigned long long)value); }

// A figure in the operator's number format, or a dash while there is none.
wxString figure(std::optional<double> value, double scale, int decimals) {
    if (!value) return wxString::FromUTF8("\u2013");
    // Scaling turns seconds into the column's unit: 0.01234 with scale 1000 and 2 decimals shows
    // as 12.34. Style_None leaves out thousands separators and keeps trailing zeros.
    return wxNumberFormatter::ToString(*value * scale, decimals, wxNumberFormatter::Style_None);
}

}  // namespace

BusHealthView* BusHealthView::find(wxWindow* parent) {
    return findSingleView<BusHealthView>(parent, VIEW_NAME);
}

BusHealthView* BusHealthView::open(wxWindow* parent, DriversSource source,
                                   const std::vector<int>& addresses) {
    // The source is moved from only when a new view is made; a view already open keeps its own
    // source and addresses.
    return openSingleView<BusHealthView>(
        parent, VIEW_NAME, [&] { return new BusHealthView(parent, std::move(source), addresses); });
}

BusHealthView::BusHealthView(wxWindow* parent, DriversSource source,
                             const std::vector<int>& addresses)
    : wxFrame(parent, wxID_ANY, _("Bus Health"), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, VIEW_NAME),
      _source(std::move(source)),
      _addresses(addresses) {
    auto* panel = new wxPanel(this);
    _table = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    // In the order of the Column enum, which indexes this array and the cells alike.
    const wxString headings[COLUMNS] = {
        _("Address"),
        _("Detected"),
        _("Health"),
        _("Exchanges"),
        _("Time-outs"),
        _("Wrong checksums"),
        _("Echo differences"),
        _("Retries"),
        _("Median (ms)"),
        _("95th percentile (ms)"),
        _("Since last good reply (s)"),
    };
    for (int column = 0; column < COLUMNS; ++column)
        _table->AppendColumn(
            headings[column],
            column == DETECTED || column == HEALTH ? wxLIST_FORMAT_LEFT : wxLIST_FORMAT_RIGHT,
            wxLIST_AUTOSIZE_USEHEADER);
    // Row n stays the row of _addresses[n]; refresh() relies on that and never inserts or sorts.
    for (std::size_t row = 0; row < _addresses.size(); ++row)
        _table->InsertItem(static_cast<long>(row), wxString::Format("%d", _addresses[row]));

    _resetButton = new wxButton(panel, wxID_ANY, _("Reset Counters"));
    _resetButton->Bind(wxEVT_BUTTON, &BusHealthView::reset, this);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(_table, 1, wxEXPAND | wxALL, 6);
    sizer->Add(_resetButton, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    panel->SetSizer(sizer);

    refresh();
    for (int column = 0; column < COLUMNS; ++column)
        _table->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    int width = 0;
    for (int column = 0; column < COLUMNS; ++column) width += _table->GetColumnWidth(column);
    const wxRect lastRow = [this] {
        wxRect rect;
        _table->GetItemRect(_table->GetItemCount() - 1, rect);
        return rect;
    }();
    SetClientSize(FromDIP(wxSize(width + 40, lastRow.GetBottom() + 80)));

    _timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
    _timer.Start(REFRESH_MS);
}

void BusHealthView::refresh() {
    Drivers* drivers = _source ? _source() : nullptr;
    std::vector<BusAddressHealth> rows;
    if (drivers) rows = busHealth(*drivers);
    for (std::size_t row = 0; row < _addresses.size(); ++row) {
        // Starts from a default record, so an address missing from the snapshot, or every address
        // while there is no driver set, loses its old figures.
        BusAddressHealth health;
        health.address = _addresses[row];
        for (const BusAddressHealth& found : rows)
            if (found.address == _addresses[row]) health = found;
        showRow(static_cast<long>(row), health);
    }
}

void BusHealthView::showRow(long row, const BusAddressHealth& health) {
    setCell(row, DETECTED, health.detected ? _("yes") : _("no"));
    setCell(row, HEALTH,
            !health.detected ? wxString::FromUTF8("\u2013")
            : health.healthy ? _("healthy")
                             : _("lost"));
    setCell(row, EXCHANGES, count(health.link.sent));
    setCell(row, TIMEOUTS, count(health.link.timedOut));
    setCell(row, CHECKSUMS, count(health.link.checksumWrong));
    setCell(row, ECHOES, count(health.link.echoDiffered));
    setCell(row, RETRIES, count(health.link.retried));
    setCell(row, MEDIAN, figure(health.link.medianSeconds, 1000.0, 2));
    setCell(row, P95, figure(health.link.p95Seconds, 1000.0, 2));
    setCell(row, LAST_REPLY, figure(health.link.secondsSinceGoodReply, 1.0, 1));
}

void BusHealthView::setCell(long row, int column, const wxString& text) {
    // Only a changed text goes to the toolkit, which redraws the row for it.
    if (_table->GetItemText(row, column) != text) _table->SetItem(row, column, text);
}

void BusHealthView::reset(wxCommandEvent&) {
    // Asks the source again, since the driver set shown at the last tick may be gone. The refresh
    // after it shows the cleared figures without waiting for the timer.
    if (Drivers* drivers = _source ? _source() : nullptr) drivers->get_stats().clear();
    refresh();
}

}  // namespace kalvix
