#include "app/safety/laser_on_gate.h"

#include <algorithm>

#include "app/window/frame.h"
#include "driver/quantities.h"

namespace kalvix {
namespace {

bool switchesOn(const std::optional<ParamValue>& value) {
    const auto* on = value ? std::get_if<bool>(&*value) : nullptr;
    return on && *on;
}

}  // namespace

std::vector<int> LaserOnGate::_unitsOf(int address) const {
    if (address != 0) return {address};
    // All Channels: each unit found, checked and switched on its own, so
    // that no unit the checks never saw is reached.
    const Connection* link = _frame.connection();
    const Drivers* drivers = link ? link->drivers() : nullptr;
    return drivers ? drivers->connectedAddresses() : std::vector<int>{};
}

bool LaserOnGate::takesOver(const std::string& command, const std::optional<ParamValue>& value,
                            int address) {
    if (command != LASER_SWITCH_COMMAND) return false;
    if (!switchesOn(value)) {
        // OFF never asks; it ends a pending ON of the units it reaches.
        if (_dialog) {
            const auto& pending = _dialog->addresses();
            if (address == 0 || std::find(pending.begin(), pending.end(), address) != pending.end())
                _dialog->cancel();
        }
        return false;
    }
    if (!_safety.confirmLaserOn) return false;
    // One question at a time: a second ON replaces the first.
    if (_dialog) _dialog->cancel();
    const std::vector<int> units = _unitsOf(address);
    if (units.empty()) return true;
    _dialog = new LaserOnDialog(
        &_frame, _watches, units, _safety.countdownSeconds,
        [this](int unit) { return _frame.alarms().unacknowledgedCause(unit); },
        [this](const std::vector<int>& addresses) {
            for (int unit : addresses) _send(std::string(LASER_SWITCH_COMMAND), ParamValue{true}, unit);
        });
    _dialog->Show();
    // The question takes the keyboard from the window it was asked from.
    _dialog->Raise();
    return true;
}

}  // namespace kalvix
