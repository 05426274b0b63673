/*
 * Checks the units' watches on a timer, logs an alarm for each cause that rises, and shows it by
 * reddening the unit's column headings. check() stores the present causes per column, and active()
 * combines them with the log to say which alarms still matter. Nothing is checked until
 * configure() turns alarms on. AlarmsView lists the log as rows; its buttons go back through
 * Alarms::acknowledge(), which brings the log, the colours, the view and the listeners up to date.
 */
#include "app/safety/alarms.h"

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app/grid/stale_columns.h"
#include "app/window/single_view.h"
#include "app/safety/unit_watches.h"
#include "app/window/placement.h"
#include "fields/accessible.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {
namespace {

const char* const VIEW_NAME = "alarmsView";

bool contains(const std::vector<AlarmCause>& causes, AlarmCause cause) {
    return std::find(causes.begin(), causes.end(), cause) != causes.end();
}

#ifdef __WXGTK3__
// The alarm's colours as a style above the application's own, so that
// neither the window's colours nor a stale column's grey show through.
GtkStyleProvider* alarmStyle() {
    // Built on first use and shared by all widgets: GTK removes a style only when given the same
    // provider object that was added, so a fresh one per call could not be taken off again.
    static GtkCssProvider* const provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        const wxString rule =
            wxString::Format("* { color: %s; background-color: %s; background-image: none; }",
                             Alarms::alarmTextColour().GetAsString(wxC2S_HTML_SYNTAX),
                             Alarms::alarmColour().GetAsString(wxC2S_HTML_SYNTAX));
        gtk_css_provider_load_from_data(css, rule.utf8_str(), -1, nullptr);
        return css;
    }();
    return GTK_STYLE_PROVIDER(provider);
}

void showAlarmStyle(GtkWidget* widget, bool on) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    if (on)
        gtk_style_context_add_provider(context, alarmStyle(), GTK_STYLE_PROVIDER_PRIORITY_USER);
    else
        gtk_style_context_remove_provider(context, alarmStyle());
}

#endif

}  // namespace

Alarms::Alarms(wxFrame& frame, wxMenu& viewMenu, UnitWatches& watches, const ChannelsLines& grid,
               const std::vector<int>& addresses, Hooks hooks)
    : _frame(frame), _viewMenu(viewMenu), _watches(watches), _grid(grid), _hooks(std::move(hooks)) {
    for (int address : addresses) {
        Column column;
        column.headings = columnHeadings(grid, address);
        // An address without headings in the grid gets no column, so check() never looks at it and
        // it raises no alarm.
        if (!column.headings.empty()) _columns.emplace(address, std::move(column));
    }
    _timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { check(); });
}

Alarms::~Alarms() { _timer.Stop(); }

wxColour Alarms::alarmColour() { return wxColour(220, 40, 40); }

wxColour Alarms::alarmTextColour() { return *wxWHITE; }

void Alarms::showAlarmLook(wxWindow* window, bool on) {
#ifdef __WXGTK3__
    GtkWidget* widget = window->GetHandle();
    if (!widget) return;
    showAlarmStyle(widget, on);
    // A button's text is a label of its own.
    if (GTK_IS_BIN(widget))
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) showAlarmStyle(child, on);
#else
    window->SetForegroundColour(on ? alarmTextColour() : wxNullColour);
#endif
    window->Refresh();
}

void Alarms::configure(bool enabled, bool laserOff) {
    // Taken before the early return, so that a change of this switch alone still takes effect.
    _laserOff = laserOff;
    if (enabled == _enabled) return;
    _enabled = enabled;
    if (enabled) {
        _menuItem = _viewMenu.Append(wxID_ANY, _("&Alarms"));
        _frame.Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { AlarmsView::open(&_frame, *this); },
            _menuItem->GetId());
        _timer.Start(CHECK_MS);
        _tellListeners();
        return;
    }
    _timer.Stop();
    _viewMenu.Destroy(_menuItem);
    _menuItem = nullptr;
    for (auto& [address, column] : _columns) {
        column.present.clear();
        _show(column, false);
        // _enabled is already false, so active() returns nothing and the description is cleared.
        // The log is kept: alarms still unacknowledged redden their columns again at the first
        // check after alarms are turned back on.
        _describe(address, column);
    }
    _tellListeners();
}

void Alarms::check() {
    if (!_enabled) return;
    const double now = UnitWatches::now();
    bool added = false;
    bool changed = false;
    for (auto& [address, column] : _columns) {
        const UnitWatch& watch = _watches.of(address);
        const std::vector<AlarmCause> present = watch.alarmCauses(now);
        // Only a difference from the last check counts, including a cause that went away; the
        // earlier result is kept in the sum, so one changed unit is enough.
        changed = changed || present != column.present;
        column.present = present;
        for (AlarmCause cause : column.edges.rising(present)) {
            Alarm alarm;
            alarm.time = std::chrono::system_clock::now();
            alarm.address = address;
            alarm.cause = cause;
            if (cause == AlarmCause::ErrorCode)
                alarm.errorCode =
                    static_cast<std::int64_t>(watch.check(Check::NoError, now).value.value_or(0.0));
            // The log numbers its own copy; the id is written back so that the switch-off hook
            // gets the alarm under its logged id.
            alarm.id = _log.add(alarm);
            added = true;
            // A laser known to be off needs no switching.
            if (_laserOff && watch.laserOn() != false) _hooks.switchOff(alarm);
        }
        // Red needs one of two reasons: an interlock that opened and closed again stays red until
        // acknowledged, and one acknowledged while still open stays red until it closes.
        _show(column, !present.empty() || _log.unacknowledged(address));
    }
    if (added) _refreshView();
    if (!added && !changed) return;
    for (auto& [address, column] : _columns) _describe(address, column);
    _tellListeners();
}

void Alarms::acknowledge(std::uint64_t id) {
    const auto& entries = _log.entries();
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [id](const Alarm& alarm) { return alarm.id == id; });
    // An unknown id or a second call for the same alarm ends here, so the hook runs once per alarm
    // at most.
    if (found == entries.end() || found->acknowledged) return;
    // Copied before the log marks it, so the hook sees the alarm as it stood, with acknowledged
    // still false.
    const Alarm alarm = *found;
    _log.acknowledge(id);
    _hooks.acknowledged(alarm);
    // Recolours the column now instead of at the next tick. When no cause has changed, check()
    // returns before it describes the columns or tells the listeners, so both are done below as
    // well.
    check();
    _refreshView();
    for (auto& [address, column] : _columns) _describe(address, column);
    _tellListeners();
}

// An alarm is active while unacknowledged, or while its cause lasts if it is the newest of its
// unit and cause. With ids 4 and 9 both for channel 3's open interlock and both acknowledged, only
// 9 is returned; were 4 unacknowledged, both would be. The pointers lead into the log, so use them
// before another alarm is added, which may drop the oldest entry.
std::vector<const Alarm*> Alarms::active() const {
    std::vector<const Alarm*> found;
    if (!_enabled) return found;
    // Newest first, so the newest of each unit and cause is met first.
    std::set<std::pair<int, AlarmCause>> met;
    const auto& entries = _log.entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const bool newest = met.insert({entry->address, entry->cause}).second;
        const auto column = _columns.find(entry->address);
        const bool lasting =
            newest && column != _columns.end() && contains(column->second.present, entry->cause);
        if (!entry->acknowledged || lasting) found.push_back(&*entry);
    }
    std::reverse(found.begin(), found.end());
    return found;
}

// Reads only the log, so unlike active() it still answers while alarms are off.
std::optional<wxString> Alarms::unacknowledgedCause(int address) const {
    const auto& entries = _log.entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (entry->address == address && !entry->acknowledged) return causeText(*entry);
    return std::nullopt;
}

void Alarms::_describe(int address, Column& column) {
    wxString causes;
    for (const Alarm* alarm : active()) {
        if (alarm->address != address) continue;
        const wxString cause = causeText(*alarm);
        if (causes.Find(cause) != wxNOT_FOUND) continue;
        causes = accessibleText({causes, cause});
    }
    const wxString description =
        causes.empty() ? wxString() : wxString::Format(_("Alarm: %s"), causes);
    if (description == column.description) return;
    column.description = description;
    for (wxStaticText* heading : column.headings) setAccessibleDescription(heading, description);
}

void Alarms::_tellListeners() {
    for (const auto& listener : _listeners) listener();
}

bool Alarms::alarmed(int address) const {
    const auto found = _columns.find(address);
    return found != _columns.end() && found->second.red;
}

void Alarms::_show(Column& column, bool red) {
    if (column.red == red) return;
    column.red = red;
    // The headings' own colours are saved in heading order and put back by index. The early return
    // above matters for this: a second call with red would otherwise save the alarm colour as the
    // heading's own.
    if (red) column.ownBackgrounds.clear();
    for (std::size_t i = 0; i < column.headings.size(); ++i) {
        wxStaticText* heading = column.headings[i];
        if (red) {
            column.ownBackgrounds.push_back(heading->GetBackgroundColour());
            heading->SetBackgroundColour(alarmColour());
        } else {
            heading->SetBackgroundColour(column.ownBackgrounds[i]);
        }
        showAlarmLook(heading, red);
    }
}

void Alarms::_refreshView() {
    if (AlarmsView* view = AlarmsView::find(&_frame)) view->refresh();
}

// The translated counterpart of auditCause(): a new cause needs a case in both, or its text is
// empty.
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
    // There is no sideways scrolling, so _fitWidth() has to make the window wide enough for the
    // rows.
    _rows->SetScrollRate(0, 10);
    _grid = new wxFlexGridSizer(4, 4, 12);
    _grid->AddGrowableCol(2);
    for (const wxString& heading : {_("Time"), _("Channel"), _("Cause")}) {
        auto* text = new wxStaticText(_rows, wxID_ANY, heading);
        text->SetFont(text->GetFont().Bold());
        _grid->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    }
    // Fills the heading cell above the buttons; without it the first alarm's time would land in
    // the heading row and shift each cell after it.
    _grid->AddSpacer(0);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(_grid, 0, wxEXPAND | wxALL, 6);
    _rows->SetSizer(outer);
    // Filled before it is placed, since the rows may widen the window and the position depends on
    // its size.
    refresh();
    _placeBeside(parent);
    // Placed again once shown: on a busy display the window manager may frame
    // the main window only after this view was built, and the toolbar's place
    // on screen is known for certain only then.
    Bind(wxEVT_SHOW, [this, parent](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || _placedOnceShown) return;
        _placedOnceShown = true;
        CallAfter([this, parent] { _placeBeside(parent); });
    });
}

void AlarmsView::_placeBeside(wxWindow* parent) {
    const wxRect owner = parent->GetScreenRect();
    const wxRect grid = _alarms.grid().GetScreenRect();
    SetPosition(besidePosition(owner, GetSize(), workAreaFor(owner), grid.y - owner.y));
}

void AlarmsView::_fitWidth() {
    const int wanted =
        _rows->GetSizer()->CalcMin().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    const wxSize client = GetClientSize();
    if (client.x >= wanted) return;
    const wxRect area = workAreaFor(GetScreenRect());
    // The frame's borders count against the work area: with an area 1000 wide, a window of 720 and
    // a client width of 700, the client width may grow to 980 at most.
    SetClientSize(wxSize(std::min(wanted, area.width - (GetSize().x - client.x)), client.y));
}

void AlarmsView::refresh() {
    const auto& entries = _alarms.log().entries();
    for (const Alarm& alarm : entries) {
        // Ids ascend through the log, so _seen marks where the rows end: with _seen at 7 and
        // entries 5 to 9, rows are added for 8 and 9 only.
        if (alarm.id <= _seen) continue;
        const wxDateTime time(std::chrono::system_clock::to_time_t(alarm.time));
        _grid->Add(new wxStaticText(_rows, wxID_ANY, time.Format("%Y-%m-%d %H:%M:%S")), 0,
                   wxALIGN_CENTER_VERTICAL);
        _grid->Add(new wxStaticText(_rows, wxID_ANY, wxString::Format("%d", alarm.address)), 0,
                   wxALIGN_CENTER_VERTICAL);
        auto* cause = new wxStaticText(_rows, wxID_ANY, Alarms::causeText(alarm));
        _grid->Add(cause, 0, wxALIGN_CENTER_VERTICAL);
        auto* button = new wxButton(_rows, wxID_ANY, _("Acknowledged"));
        // As wide as its longer label, so neither is ever cut.
        const wxSize spent = button->GetBestSize();
        button->SetLabel(_("Acknowledge"));
        button->SetMinSize(wxSize(std::max(spent.x, button->GetBestSize().x), spent.y));
        setAccessibleName(button, wxString::Format(_("Acknowledge the alarm on channel %d: %s"),
                                                   alarm.address, Alarms::causeText(alarm)));
        // The button keeps the id and not the entry, which the log may drop while the row remains.
        const std::uint64_t id = alarm.id;
        button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { _alarms.acknowledge(id); });
        _grid->Add(button, 0, wxALIGN_CENTER_VERTICAL);
        _ids.push_back(id);
        _channels.push_back(alarm.address);
        _buttons.push_back(button);
        _causes.push_back(cause);
        _seen = alarm.id;
    }
    // Acknowledged lines keep their place; their button is spent.
    for (std::size_t i = 0; i < _ids.size(); ++i) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const Alarm& alarm) { return alarm.id == _ids[i]; });
        // An entry the log has dropped counts as acknowledged, because acknowledge() could no
        // longer find it. The row stays, worded from the channel and cause the view keeps itself.
        const bool acknowledged = found == entries.end() || found->acknowledged;
        if (acknowledged && _buttons[i]->IsEnabled()) {
            _buttons[i]->SetLabel(_("Acknowledged"));
            setAccessibleName(_buttons[i],
                              wxString::Format(_("Alarm on channel %d acknowledged: %s"),
                                               _channels[i], _causes[i]->GetLabel()));
            _buttons[i]->Disable();
        }
    }
    _rows->FitInside();
    _fitWidth();
    _rows->Layout();
    // Scroll() counts in steps of 10 pixels, so the height in pixels overshoots and is held to the
    // end, which brings the newest row into view. FitInside() must have updated the virtual size
    // first.
    if (!_buttons.empty()) _rows->Scroll(0, _rows->GetVirtualSize().y);
}

}  // namespace kalvix
