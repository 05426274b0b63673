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

class Frame;
class UnitWatches;

class LaserOnGate {
  public:
    // `send` puts one value on the bus for one unit, as the panel's fields do.
    using Send =
        std::function<void(const std::string& command, const ParamValue& value, int address)>;

    LaserOnGate(Frame& frame, UnitWatches& watches, Send send)
        : _frame(frame), _watches(watches), _send(std::move(send)) {}

    void setSafety(const SafetySettings& safety) { _safety = safety; }
    const SafetySettings& safety() const { return _safety; }

    // Called for every value the operator sends to `address` (0: every
    // unit). True when the gate took it over and nothing may go out now.
    bool takesOver(const std::string& command, const std::optional<ParamValue>& value, int address);

    // The laser-on dialog while it is open, else null.
    LaserOnDialog* dialog() const { return _dialog.get(); }

  private:
    std::vector<int> _unitsOf(int address) const;

    Frame& _frame;
    UnitWatches& _watches;
    Send _send;
    SafetySettings _safety;
    wxWeakRef<LaserOnDialog> _dialog;
};

}  // namespace kalvix
