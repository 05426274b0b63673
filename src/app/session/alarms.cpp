/*
 * Judges each channel column on a timer, logs the alarm causes that newly appear, can have the
 * unit's laser switched off, and paints the column's headings red. The view lists the log with a
 * button per entry; pressing it goes back through acknowledge, which judges the columns again and
 * then brings the view up to date. Checking starts only once configure enables it. The log
 * outlives the view, so a view opened later is filled from it.
 */
#include "app/session/alarms.h"

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/intl.h>

#include <algorithm>

#include "app/grid/stale_columns.h"
#include "app/session/single_view.h"
#include "app/session/unit_watches.h"

namespace kalvix {
namespace {

// The view is created under this name and looked up by it, so both must use the same one for an
// open view to be found.
const char* const VIEW_NAME = "alarmsView";

}  // namespace

Alarms::Alarms(wxFrame& frame, wxMenu& viewMenu, UnitWatches& watches, const ChannelsLines& grid,
               const std::vector<int>& addresses, SwitchOff switchOff)
    : _frame(frame), _viewMenu(viewMenu), _watches(watches), _switchOff(std::move(switchOff)) {
    // An address without headings in the grid gets no column, so check passes it over and alarmed
    // answers false for it.
    for (int address : addresses) {
        Column column;
        column.headings = columnHeadings(grid, address);
        if (!column.headings.empty()) _columns.emplace(address, std::move(column));
    }
    _timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check(); });
}

// The timer's handler holds this object, so no tick may come once it is going away.
Alarms::~Alarms() { _timer.Stop(); }

wxColour Alarms::alarmColour() { return wxColour(220, 40, 40); }

void Alarms::configure(bool enabled, bool laserOff) {
    // Stored before the early return, so that a change of this setting alone still takes effect
    // while alarms stay enabled.
    _laserOff = laserOff;
    if (enabled == _enabled) return;
    _enabled = enabled;
    if (enabled) {
        _menuItem = _viewMenu.Append(wxID_ANY, _("&Alarms"));
        _frame.Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { AlarmsView::open(&_frame, *this); },
            _menuItem->GetId());
        _timer.Start(CHECK_MS);
        return;
    }
    _timer.Stop();
    _viewMenu.Destroy(_menuItem);
    _menuItem = nullptr;
    // Only the paint is taken back. The log is kept, so an alarm still unacknowledged turns its
    // column red again at the first check after enabling.
    for (auto& [address, column] : _columns) _show(column, false);
}

void Alarms::check() {
    if (!_enabled) return;
    // One time for the whole pass, so that all columns, and the error code read below, are judged
    // at the same moment.
    const double now = UnitWatches::now();
    bool added = false;
    for (auto& [address, column] : _columns) {
        const UnitWatch& watch = _watches.of(address);
        const std::vector<AlarmCause> present = watch.alarmCauses(now);
        // Only causes that newly appear are logged, not those that merely persist from tick to
        // tick. Two at once make two entries and can call _switchOff twice; a laser whose state is
        // unknown is switched off too.
        for (AlarmCause cause : column.edges.rising(present)) {
            Alarm alarm;
            alarm.time = std::chrono::system_clock::now();
            alarm.address = address;
            alarm.cause = cause;
            if (cause == AlarmCause::ErrorCode)
                alarm.errorCode =
                    static_cast<std::int64_t>(watch.check(Check::NoError, now).value.value_or(0.0));
            _log.add(alarm);
            added = true;
            // A laser known to be off needs no switching.
            if (_laserOff && watch.laserOn() != false) _switchOff(address);
        }
        // Red ends only when both reasons are gone: an interlock that closes again leaves the
        // column red until its alarm is acknowledged, and acknowledging while it is still open
        // does not clear it either.
        _show(column, !present.empty() || _log.unacknowledged(address));
    }
    if (added) _refreshView();
}

void Alarms::acknowledge(std::uint64_t id) {
    _log.acknowledge(id);
    // Lets the headings lose their red at once instead of at the next tick. The view is refreshed
    // separately because check does so only when it has added an alarm.
    check();
    _refreshView();
}

bool Alarms::alarmed(int address) const {
    const auto found = _columns.find(address);
    return found != _columns.end() && found->second.red;
}

void Alarms::_show(Column& column, bool red) {
    // Without this return a second call with red would save the alarm colour as the headings' own,
    // and the real backgrounds would be lost.
    if (column.red == red) return;
    column.red = red;
    // Saved colours are matched to headings by index, so the list must start empty each time the
    // column turns red.
    if (red) column.ownBackgrounds.clear();
    for (std::size_t i = 0; i < column.headings.size(); ++i) {
        wxStaticText* heading = column.headings[i];
        if (red) {
            column.ownBackgrounds.push_back(heading->GetBackgroundColour());
            heading->SetBackgroundColour(alarmColour());
        } else {
            heading->SetBackgroundColour(column.ownBackgrounds[i]);
        }
        heading->Refresh();
    }
}

void Alarms::_refreshView() {
    if (AlarmsView* view = AlarmsView::find(&_frame)) view->refresh();
}

wxString Alarms::causeText(const Alarm& alarm) {
    switch (alarm.cause) {
        case AlarmCause::InterlockOpen:
            return _("Interlock open");
        case AlarmCause::ErrorCode:
            return wxString::Format(_("Error code %lld"),
                                    static_cast<long long>(alarm.errorCode.value_or(0)));
        case AlarmCause::TemperatureOutOfWindow:
            return _("Temperature out of its window for longer than the settle time");
        case AlarmCause::StaleWhileLaserOn:
            return _("No values while the laser is on");
    }
    // Reached only if the cause holds a value that no case names.
    return {};
}

// ------------------------------------------------------------------ view

AlarmsView* AlarmsView::find(wxWindow* parent) {
    return findSingleView<AlarmsView>(parent, VIEW_NAME);
}

AlarmsView* AlarmsView::open(wxWindow* parent, Alarms& alarms) {
    return openSingleView<AlarmsView>(parent, VIEW_NAME,
                                      [&] { return new AlarmsView(parent, alarms); });
}

AlarmsView::AlarmsView(wxWindow* parent, Alarms& alarms)
    : wxFrame(parent, wxID_ANY, _("Alarms"), wxDefaultPosition, wxSize(720, 320),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, VIEW_NAME),
      _alarms(alarms) {
    _rows = new wxScrolledWindow(this);
    // A horizontal rate of 0 turns sideways scrolling off; vertically one scroll unit is 10
    // pixels.
    _rows->SetScrollRate(0, 10);
    _grid = new wxFlexGridSizer(4, 4, 12);
    _grid->AddGrowableCol(2);
    for (const wxString& heading : {_("Time"), _("Channel"), _("Cause")}) {
        auto* text = new wxStaticText(_rows, wxID_ANY, heading);
        text->SetFont(text->GetFont().Bold());
        _grid->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    }
    // Fills the fourth cell of the heading row, above the buttons, so that the first alarm starts
    // on a row of its own.
    _grid->AddSpacer(0);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(_grid, 0, wxEXPAND | wxALL, 6);
    _rows->SetSizer(outer);
    refresh();
}

void AlarmsView::refresh() {
    const auto& entries = _alarms.log().entries();
    for (const Alarm& alarm : entries) {
        // Adds only what is not shown yet: with _seen at 3, entries 2 and 3 are skipped and 4 gets
        // a row. This relies on ids that grow in the order of the log.
        if (alarm.id <= _seen) continue;
        const wxDateTime time(std::chrono::system_clock::to_time_t(alarm.time));
        _grid->Add(new wxStaticText(_rows, wxID_ANY, time.Format("%Y-%m-%d %H:%M:%S")), 0,
                   wxALIGN_CENTER_VERTICAL);
        _grid->Add(new wxStaticText(_rows, wxID_ANY, wxString::Format("%d", alarm.address)), 0,
                   wxALIGN_CENTER_VERTICAL);
        auto* cause = new wxStaticText(_rows, wxID_ANY, Alarms::causeText(alarm));
        _grid->Add(cause, 0, wxALIGN_CENTER_VERTICAL);
        auto* button = new wxButton(_rows, wxID_ANY, _("Acknowledge"));
        // The handler keeps a copy of the id, not the entry, as it runs long after this loop has
        // ended.
        const std::uint64_t id = alarm.id;
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { _alarms.acknowledge(id); });
        _grid->Add(button, 0, wxALIGN_CENTER_VERTICAL);
        // The id and its button must be added together, since the loop below pairs them by index.
        _ids.push_back(id);
        _buttons.push_back(button);
        _causes.push_back(cause);
        _seen = alarm.id;
    }
    // Acknowledged lines keep their place; their button is spent.
    for (std::size_t i = 0; i < _ids.size(); ++i) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const Alarm& alarm) { return alarm.id == _ids[i]; });
        // An entry no longer in the log counts as acknowledged, so its row does not keep a live
        // button.
        const bool acknowledged = found == entries.end() || found->acknowledged;
        if (acknowledged && _buttons[i]->IsEnabled()) {
            _buttons[i]->SetLabel(_("Acknowledged"));
            _buttons[i]->Disable();
        }
    }
    // The scrollable size has to take in the new rows before the scroll below can reach them.
    _rows->FitInside();
    _rows->Layout();
    // Scroll counts in scroll units, not pixels, so the pixel height lies beyond the last position
    // and the view ends up at the newest row.
    if (!_buttons.empty()) _rows->Scroll(0, _rows->GetVirtualSize().y);
}

}  // namespace kalvix
