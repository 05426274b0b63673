#include "app/safety/laser_on_gate.h"

#include <algorithm>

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
    return _hooks.unitsFound();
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
        &_window, _watches, units, _safety.countdownSeconds, _hooks.alarmOf,
        [this](const std::vector<int>& addresses) {
            for (int unit : addresses)
                _hooks.send(std::string(LASER_SWITCH_COMMAND), ParamValue{true}, unit);
        });
    _dialog->Show();
    // The question takes the keyboard from the window it was asked from.
    _dialog->Raise();
    return true;
}

}  // namespace kalvix
