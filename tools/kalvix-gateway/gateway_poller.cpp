#include "gateway_poller.h"

#include <algorithm>

#include "driver/quantities.h"
#include "driver/unit_poll.h"
#include "link/errors.h"
#include "write/write_messages.h"

namespace kalvix::gateway {

GatewayPoller::GatewayPoller(BusSession& session, MqttPublisher& publisher,
                             RemoteWrites& remote, double intervalSeconds,
                             const InterruptRequest& interrupt, std::ostream& log)
    : _session(session),
      _publisher(publisher),
      _remote(remote),
      _interval(intervalSeconds),
      _interrupt(interrupt),
      _log(log) {
    for (const std::string& name : panelCommandNames())
        if (CommandPtr command = cmds::all().get(name)) _commands.push_back(std::move(command));
    // On the polling thread, from within an exchange: the publisher only queues.
    _session.drivers().setHealthListener([&publisher](Address address, bool healthy) {
        publisher.publishEvent(address, healthy ? "found" : "lost");
    });
}

GatewayPoller::~GatewayPoller() { _session.drivers().setHealthListener({}); }

void GatewayPoller::run() {
    while (!_interrupt.raised()) {
        try {
            if (_ensureConnected()) {
                _pass();
                _pauseServing(_interval, true);
            } else {
                _pauseServing(_reconnectDelay, false);
                _reconnectDelay = std::min(_reconnectDelay * 2, RECONNECT_DELAY_MAX);
            }
        } catch (const SerialStoppedError&) {
            if (!_interrupt.raised()) throw;
        }
    }
}

bool GatewayPoller::_ensureConnected() {
    Drivers& drivers = _session.drivers();
    if (drivers.is_connected()) return true;
    if (_connected) {
        _connected = false;
        _log << "kalvix-gateway: the bus is lost; reconnecting (port " << _session.port() << ")"
             << std::endl;
    }
    // The link still claims a port that vanished; it must let go to open it again.
    if (!drivers.isPortOpen()) drivers.disconnect();
    drivers.reconnect();
    if (!drivers.is_connected()) return false;
    _connected = true;
    _reconnectDelay = RECONNECT_DELAY_MIN;
    std::size_t found = 0;
    for (const auto& [address, driver] : drivers.drivers()) {
        if (!driver->is_connected()) continue;
        ++found;
        _publisher.publishEvent(address, "detected");
    }
    _log << "kalvix-gateway: " << found << " unit(s) answer (port " << _session.port() << ")"
         << std::endl;
    return true;
}

void GatewayPoller::_pass() {
    Drivers& drivers = _session.drivers();
    // A unit that fell silent is probed now and then, so that it is polled
    // again when it answers.
    drivers.probeOneLost();
    for (const auto& [address, driver] : drivers.drivers()) {
        if (_interrupt.raised()) return;
        _remote.serve(true);
        const auto results = _pollUnit(address);
        _remote.polled(address, _commands, results);
        _publisher.publishPass(address, results);
    }
}

void GatewayPoller::_pauseServing(std::chrono::duration<double> pause, bool busUp) {
    const auto end = std::chrono::steady_clock::now() + pause;
    while (!_interrupt.raised()) {
        if (_remote.pending()) _remote.serve(busUp);
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= decltype(left)::zero()) return;
        _interrupt.waitFor(std::min<std::chrono::duration<double>>(left, SERVE_SLICE));
    }
}

std::vector<std::optional<Measurement>> GatewayPoller::_pollUnit(Address address) {
    std::vector<std::optional<Measurement>> results;
    results.reserve(_commands.size());
    Drivers& drivers = _session.drivers();
    // The unit without address answers in binary only after the switch, which
    // it forgets when it is switched off; the panel sends it before every pass.
    if (!address) {
        try {
            drivers.sendCmd(cmds::binaryModeOn(), ParamValue{cmds::BINARY_MODE_CODE}, address,
                            true);
        } catch (const KalvixError&) {
        } catch (const SerialTimeoutError&) {
        }
    }
    // A failed exchange leaves the rest of the unit's commands absent: its
    // state says stale, and the next pass tries it again. The service log
    // hears of it once, when the unit starts failing, not at every pass.
    const UnitPollOutcome polled = pollUnit(
        _commands, address,
        [&drivers](const CommandPtr& command, Address at) {
            return drivers.sendCmd(command, std::nullopt, at, false);
        },
        [&](const CommandPtr&, std::optional<Measurement> measurement) {
            results.push_back(std::move(measurement));
        },
        // A stop comes as the link's stop, between two exchanges of no unit.
        [] { return false; });
    results.resize(_commands.size());
    const bool failed = polled.end == UnitPollOutcome::End::Failed;
    if (failed && _failing.insert(address).second)
        _log << "kalvix-gateway: " << unitName(address) << " failed: " << polled.failure
             << "; its values are stale until it answers" << std::endl;
    if (!failed && _failing.erase(address) > 0)
        _log << "kalvix-gateway: " << unitName(address) << " answers again" << std::endl;
    return results;
}

}  // namespace kalvix::gateway
