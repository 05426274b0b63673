/*
 * Shows the active alarms outside the grid, as a button with a count and as a status bar field.
 * Both register a listener with Alarms when built and redraw from its state at each call, so
 * neither keeps alarms of its own. The field's listener captures the field itself, which therefore
 * has to live as long as listeners are called.
 */
#include "app/safety/alarm_signs.h"

#include <wx/intl.h>
#include <wx/weakref.h>

#include <vector>

#include "fields/accessible.h"

namespace kalvix {
namespace {

// Room either side of a status field's text.
constexpr int FIELD_MARGIN = 25;

}  // namespace

AlarmCountButton::AlarmCountButton(wxWindow* parent, wxFrame& window, Alarms& alarms)
    : wxButton(parent, wxID_ANY, wxString::Format(_("Alarms: %d"), 0)), _alarms(alarms) {
    Hide();
    Bind(wxEVT_BUTTON, [&window, &alarms](wxCommandEvent&) { AlarmsView::open(&window, alarms); });
    // The alarms outlive no window of theirs: the listener asks for the
    // button anew each time.
    alarms.addListener([button = wxWeakRef<AlarmCountButton>(this)] {
        if (button) button->_show();
    });
}

void AlarmCountButton::_show() {
    const bool on = _alarms.enabled();
    if (on != IsShown()) {
        Show(on);
        GetParent()->Layout();
    }
    if (!on) return;
    const int count = static_cast<int>(_alarms.active().size());
    // _shownCount starts at -1, so the first call with alarms on sets the label and accessible
    // name even for a count of 0.
    if (count != _shownCount) {
        _shownCount = count;
        SetLabel(wxString::Format(_("Alarms: %d"), count));
        setAccessibleName(this, wxString::Format(_("Active alarms: %d"), count));
        GetParent()->Layout();
    }
    if ((count > 0) != _red) {
        _red = count > 0;
        Alarms::showAlarmLook(this, _red);
    }
}

AlarmStatusField::AlarmStatusField(wxStatusBar& bar, Alarms& alarms) : _bar(bar), _alarms(alarms) {
    alarms.addListener([this] { _show(); });
}

void AlarmStatusField::_show() {
    // The field is added once, on the first call with alarms on, and stays: after they are turned
    // off, active() is empty and only the text goes. A bar with three fields gives it index 3.
    if (_field < 0) {
        if (!_alarms.enabled()) return;
        _field = _bar.GetFieldsCount();
        std::vector<int> widths;
        for (int field = 0; field < _field; ++field) widths.push_back(_bar.GetStatusWidth(field));
        widths.push_back(FIELD_MARGIN);
        _bar.SetFieldsCount(_field + 1, widths.data());
    }
    const std::vector<const Alarm*> active = _alarms.active();
    wxString text;
    if (!active.empty()) {
        // active() lists the oldest first, so the last one is the newest.
        const Alarm& newest = *active.back();
        text =
            active.size() == 1
                ? wxString::Format(_("Alarm on channel %d: %s"), newest.address,
                                   Alarms::causeText(newest))
                : wxString::Format(_("Alarm on channel %d: %s (%d alarms in all)"), newest.address,
                                   Alarms::causeText(newest), static_cast<int>(active.size()));
    }
    // The field widens to show the text whole; it never narrows again, so
    // the bar does not jump about.
    const int wanted = _bar.GetTextExtent(text).GetWidth() + FIELD_MARGIN;
    if (wanted > _bar.GetStatusWidth(_field)) {
        // The widths can only be set all together, so the other fields get their present ones
        // back.
        std::vector<int> widths;
        for (int field = 0; field < _bar.GetFieldsCount(); ++field)
            widths.push_back(field == _field ? wanted : _bar.GetStatusWidth(field));
        _bar.SetStatusWidths(_bar.GetFieldsCount(), widths.data());
    }
    if (_bar.GetStatusText(_field) != text) _bar.SetStatusText(text, _field);
}

}  // namespace kalvix
