#pragma once
// Asks before a laser goes on: names the units, shows for each whether its
// values are fresh, its error code is 0, its interlock closed, its
// temperature settled and its current target within its limit, live while
// the dialog is open. ON is offered only while every condition holds; it
// starts a countdown that Escape or Cancel stops, and only at its end does
// the laser go on, if every condition still holds then. A condition that
// fails during the countdown stops it.
//
// Modeless, so that the panel (its OFF buttons above all) stays usable while
// the operator reads. GUI thread only.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "driver/unit_watch.h"

namespace kalvix {

class UnitWatches;

class LaserOnDialog : public wxDialog {
  public:
    using SwitchOn = std::function<void(const std::vector<int>& addresses)>;
    // How often the conditions and the countdown are shown anew.
    static constexpr int REFRESH_MS = 100;

    // `switchOn` is called once, at the end of the countdown, with the
    // dialog's units; the dialog then closes itself.
    LaserOnDialog(wxWindow* parent, UnitWatches& watches, std::vector<int> addresses,
                  int countdownSeconds, SwitchOn switchOn);
    ~LaserOnDialog() override;

    const std::vector<int>& addresses() const { return _addresses; }
    wxButton* onButton() const { return _onButton; }
    wxButton* cancelButton() const { return _cancelButton; }
    bool countingDown() const { return _countdownEnd.has_value(); }
    // What a unit's condition shows now, and what the countdown line says.
    wxString conditionText(int address, Check check) const;
    wxString countdownText() const { return _countdown->GetLabel(); }

    // Stops the countdown and closes without switching anything.
    void cancel();

  private:
    struct Row {
        int address = 0;
        std::vector<wxStaticText*> cells;  // one per check, in ALL_CHECKS order
    };

    void _refresh();
    void _onOn(wxCommandEvent& event);
    wxString _unitsText() const;

    UnitWatches& _watches;
    const std::vector<int> _addresses;
    const std::chrono::seconds _countdownLength;
    SwitchOn _switchOn;
    std::vector<Row> _rows;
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
