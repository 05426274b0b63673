#pragma once
// The limits file's check before the panel sends a value an operator set: a
// channel field, the All Channels column or a settings file. A refused value
// is named in the operator's language and nothing of it goes out.
#include <wx/string.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/drivers.h"
#include "formats/limits.h"
#include "link/values.h"

namespace kalvix {

// A value as sent (device units) of `command`, as its row shows it.
wxString shownDeviceValue(const std::string& command, double deviceValue);

// A value about to go to one unit (an address from 1), or to every unit (0).
struct PanelWrite {
    int address = 0;
    std::string command;
    ParamValue value;
};

// One unit's refusal of a value: its address and the line naming it.
struct ChannelRefusal {
    int address = 0;
    wxString line;
};

class LimitGate {
  public:
    LimitGate() = default;
    explicit LimitGate(Limits limits) : _limits(std::move(limits)) {}

    // Whether a limits file is in force.
    bool active() const { return !_limits.empty(); }
    // Whether the units' identities must be read at connect to find their limits.
    bool needsIdentities() const { return _limits.keyedBySerial(); }

    // A line per refused value, "Channel 3: Laser Current Target 2.500 A is
    // above the limit 2.000 A; nothing sent", in the order of `writes`; empty
    // when all may go. A write to 0 is checked for every unit `drivers` has
    // connected. GUI thread; reads only what the drivers already know.
    std::vector<wxString> refusals(const std::vector<PanelWrite>& writes,
                                   const Drivers* drivers) const;
    // The same lines, each with the address of the unit that refuses.
    std::vector<ChannelRefusal> channelRefusals(const std::vector<PanelWrite>& writes,
                                                const Drivers* drivers) const;

    // Why `write` is refused, in English for the audit log ("Laser Current
    // Target 2.500 A is above the limit 2.000 A"; for a write to 0 each unit's
    // refusal after its address, "address 7: …", joined by "; "); none when
    // it may go. GUI thread.
    std::optional<std::string> refusalReason(const PanelWrite& write, const Drivers* drivers) const;

    // The limits of the unit at `address` (by its serial number where the
    // drivers know it); null when none name it. GUI thread.
    const UnitLimits* unitLimits(int address, const Drivers* drivers) const;

  private:
    Limits _limits;
};

}  // namespace kalvix
