#pragma once
// Where the panel's ON for a laser goes when [safety] confirm_laser_on is
// set: not to the bus but into the laser-on dialog, which sends it only
// once the units' conditions held through a countdown. OFF always goes out
// at once, and stops a pending laser-on of the units it switches off.
// Without the setting it lets everything pass. GUI thread only.
#include <wx/dialog.h>
#include <wx/weakref.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/safety/laser_on_dialog.h"
#include "formats/config.h"
#include "link/values.h"

namespace kalvix {

class UnitWatches;

class LaserOnGate {
  public:
    struct Hooks {
        // Puts one value on the bus for one unit, as the panel's fields do.
        std::function<void(const std::string& command, const ParamValue& value, int address)>
            send;
        // The units the bus has found now, by address.
        std::function<std::vector<int>()> unitsFound;
        // The unacknowledged alarm of a unit, if any: no ON over it.
        LaserOnDialog::UnacknowledgedAlarm alarmOf;
    };

    // The dialog opens over `window`.
    LaserOnGate(wxWindow& window, UnitWatches& watches, Hooks hooks)
        : _window(window), _watches(watches), _hooks(std::move(hooks)) {}

    void setSafety(const SafetySettings& safety) { _safety = safety; }
    const SafetySettings& safety() const { return _safety; }

    // Called for every value the operator sends to `address` (0: every
    // unit). True when the gate took it over and nothing may go out now.
    bool takesOver(const std::string& command, const std::optional<ParamValue>& value, int address);

    // The laser-on dialog while it is open, else null.
    LaserOnDialog* dialog() const { return _dialog.get(); }

  private:
    std::vector<int> _unitsOf(int address) const;

    wxWindow& _window;
    UnitWatches& _watches;
    Hooks _hooks;
    SafetySettings _safety;
    wxWeakRef<LaserOnDialog> _dialog;
};

}  // namespace kalvix
