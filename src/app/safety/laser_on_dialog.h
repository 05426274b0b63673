#pragma once
// Asks before a laser goes on: names the units, shows for each whether its
// values are fresh, its error code is 0, its interlock closed, its
// temperature settled, its current target within its limit and no alarm of
// it waits for acknowledgement, live while the dialog is open. ON is offered
// only while every condition holds; it starts a countdown that Escape or
// Cancel stops, and only at its end does the laser go on, if every condition
// still holds then. A condition that fails during the countdown stops it.
//
// Cancel is the default and has the focus from the start, and the focus
// never drops out of the dialog while it is active, so Enter never starts a
// countdown by accident and Escape always stops. A screen reader meets a
// dialog whose conditions are a table: one row a condition, naming its
// channel, the condition, its verdict and the detail.
//
// Modeless, so that the panel (its OFF buttons above all) stays usable while
// the operator reads. GUI thread only.
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "write/unit_watch.h"

namespace kalvix {

class UnitWatches;

class LaserOnDialog : public wxDialog {
  public:
    using SwitchOn = std::function<void(const std::vector<int>& addresses)>;
    // The cause of the unit's alarm that waits for acknowledgement, if any.
    using UnacknowledgedAlarm = std::function<std::optional<wxString>(int address)>;
    // How often the conditions and the countdown are shown anew.
    static constexpr int REFRESH_MS = 100;
    enum Column { CHANNEL, CONDITION, VERDICT, DETAIL, COLUMNS };

    // `switchOn` is called once, at the end of the countdown, with the
    // dialog's units; the dialog then closes itself.
    LaserOnDialog(wxWindow* parent, UnitWatches& watches, std::vector<int> addresses,
                  int countdownSeconds, UnacknowledgedAlarm alarmOf, SwitchOn switchOn);
    ~LaserOnDialog() override;

    const std::vector<int>& addresses() const { return _addresses; }
    wxButton* onButton() const { return _onButton; }
    wxButton* cancelButton() const { return _cancelButton; }
    wxDataViewCtrl* table() const { return _table; }
    bool countingDown() const { return _countdownEnd.has_value(); }
    // The detail a unit's condition shows now (nothing: the alarm's), and
    // what the countdown line says.
    wxString conditionText(int address, std::optional<Check> check) const;
    wxString countdownText() const { return _countdown->GetLabel(); }
    // Every text the dialog shows: its labels, the table's headings and cells.
    std::vector<wxString> shownTexts() const;

    // Stops the countdown and closes without switching anything.
    void cancel();

  private:
    class Conditions;

    void _refresh();
    void _onOn(wxCommandEvent& event);
    // Gives Cancel the focus while the dialog is active and the focus is
    // nowhere in it (ON, holding it, was just disabled).
    void _keepFocus();
    wxString _unitsText() const;

    UnitWatches& _watches;
    const std::vector<int> _addresses;
    const std::chrono::seconds _countdownLength;
    UnacknowledgedAlarm _alarmOf;
    SwitchOn _switchOn;
    Conditions* _conditions = nullptr;  // the table's model, owned by the table
    wxDataViewCtrl* _table = nullptr;
    wxStaticText* _countdown = nullptr;
    wxButton* _onButton = nullptr;
    wxButton* _cancelButton = nullptr;
    wxTimer _timer;
    std::optional<std::chrono::steady_clock::time_point> _countdownEnd;
    // A countdown was stopped by a failing condition: said until ON again.
    bool _stopped = false;
    bool _done = false;
};

}  // namespace kalvix
