#include "app/session/deliberate_disconnect.h"

#include <wx/intl.h>

#include <algorithm>
#include <utility>

#include "app/safety/unit_watches.h"
#include "driver/quantities.h"

namespace kalvix {

DeliberateDisconnect::DeliberateDisconnect(wxWindow& window, UnitWatches& watches, Hooks hooks)
    : _window(window), _watches(watches), _hooks(std::move(hooks)), _timeout(this) {
    _window.Bind(wxMEASUREMENT_EVENT, &DeliberateDisconnect::onMeasurement, this);
    Bind(wxEVT_TIMER, &DeliberateDisconnect::onTimeout, this, _timeout.GetId());
}

DeliberateDisconnect::~DeliberateDisconnect() {
    _timeout.Stop();
    _window.Unbind(wxMEASUREMENT_EVENT, &DeliberateDisconnect::onMeasurement, this);
}

bool DeliberateDisconnect::mayEnd(Ending ending, std::function<void()> proceed) {
    // Once asked, the operator's answer stands until the lasers read off.
    if (switchingOff()) return false;
    Connection* link = _hooks.connection();
    // A bus that is gone can switch nothing off; reconnecting ends as ever.
    if (!link || !link->is_connected()) return true;
    std::vector<int> lit = _watches.lasersOn();
    if (lit.empty()) return true;
    LasersOnQuestion question(&_window, lit, ending);
    switch (question.ask()) {
        case LasersOnChoice::LeaveOn:
            return true;
        case LasersOnChoice::Cancel:
            return false;
        case LasersOnChoice::SwitchOff:
            startSwitchingOff(std::move(lit), std::move(proceed));
            return false;
    }
    return false;
}

void DeliberateDisconnect::startSwitchingOff(std::vector<int> addresses,
                                             std::function<void()> proceed) {
    Connection* link = _hooks.connection();
    _hooks.switchOff(addresses);
    // Queued behind the OFFs: a laser read after this ran was read after
    // its unit took the OFF.
    auto sentAt = std::make_shared<std::atomic<double>>(0.0);
    if (!link || !link->markWhenSent(sentAt)) return;
    _sentAt = std::move(sentAt);
    _waitingFor = std::move(addresses);
    _proceed = std::move(proceed);
    _hooks.showStatus(_("Switching the lasers off..."));
    _timeout.StartOnce(CONFIRM_MS);
}

void DeliberateDisconnect::onMeasurement(MeasurementEvent& event) {
    event.Skip();
    if (!switchingOff()) return;
    const double sentAt = _sentAt->load();
    if (sentAt <= 0.0) return;
    const auto confirms = [&](const Measurement& measurement) {
        // The watches took the value in before the window handed it on.
        return measurement.command == LASER_SWITCH_COMMAND && measurement.address &&
               measurement.steadyTime > sentAt && _watches.of(*measurement.address).laserOn() == false;
    };
    const auto readOff = [&](const Measurement& measurement) {
        if (!confirms(measurement)) return;
        const int address = *measurement.address;
        _waitingFor.erase(std::remove(_waitingFor.begin(), _waitingFor.end(), address),
                          _waitingFor.end());
    };
    if (const auto* one = std::get_if<Measurement>(&event.measurement())) {
        readOff(*one);
    } else {
        for (const auto& measurement : std::get<MeasurementBatch>(event.measurement()))
            if (measurement) readOff(*measurement);
    }
    if (!_waitingFor.empty()) return;
    std::function<void()> proceed = std::move(_proceed);
    stopWaiting();
    // Not from inside the window's handing on of a pass.
    if (proceed) _window.CallAfter(std::move(proceed));
}

void DeliberateDisconnect::onTimeout(wxTimerEvent&) {
    if (!switchingOff()) return;
    const std::vector<int> stillOn = _waitingFor;
    stopWaiting();
    // The connection stays: a laser that may be on stays watched.
    for (int address : stillOn)
        _hooks.report(address, _("the laser did not read off; the connection stays open"));
    _hooks.showStatus(std::nullopt);
}

void DeliberateDisconnect::connectionEnded() { stopWaiting(); }

void DeliberateDisconnect::stopWaiting() {
    _timeout.Stop();
    _waitingFor.clear();
    _sentAt.reset();
    _proceed = nullptr;
}

}  // namespace kalvix
