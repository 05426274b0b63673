#include "poller.h"

#include "actions.h"

namespace kalvix::ctl {

Poller::Poller(BusSession& session, std::vector<Address> targets, std::vector<CommandPtr> commands,
               const PollSettings& settings, const InterruptRequest& interrupt, std::ostream& out,
               std::ostream& err)
    : _session(session),
      _targets(std::move(targets)),
      _commands(std::move(commands)),
      _settings(settings),
      _interrupt(interrupt),
      _writer(settings.format, out),
      _out(out),
      _err(err) {}

void Poller::run() {
    _writer.writeHeader();
    _flush();
    std::int64_t passes = 0;
    try {
        while (!_interrupt.raised()) {
            if (_ensureConnected()) _pass();
            _flush();
            ++passes;
            if (_settings.passes && passes >= *_settings.passes) break;
            _interrupt.waitFor(std::chrono::duration<double>(_settings.intervalSeconds));
        }
    } catch (const SerialStoppedError&) {
        // Ctrl-C cut an exchange short: the run ends with what it has.
        if (!_interrupt.raised()) throw;
    }
    _flush();
}

void Poller::_flush() { checkOutput(_out); }

bool Poller::_ensureConnected() {
    Drivers& drivers = _session.drivers();
    if (drivers.is_connected()) return true;
    if (!drivers.is_port_open()) throw CommFailure("the port closed");
    drivers.reconnect();
    reportSwitchFailures(_session, _err);
    if (drivers.is_connected()) return true;
    _err << "kalvixctl: no unit answers (port " << _session.port() << ")" << std::endl;
    return false;
}

void Poller::_pass() {
    const bool single = _targets.size() == 1 && !_targets.front();
    if (single && !_switchSingleToBinary()) return;
    for (const Address& address : _targets) {
        if (_interrupt.raised()) return;
        _pollAddress(address);
        _flush();
    }
}

bool Poller::_switchSingleToBinary() {
    try {
        _session.drivers().sendCmd(cmds::binaryModeOn(), ParamValue{cmds::BINARY_MODE_CODE},
                                   std::nullopt, true);
        return true;
    } catch (const SerialTimeoutError& error) {
        _reportFailure(std::nullopt, error.what());
    } catch (const KalvixError& error) {
        _reportFailure(std::nullopt, error.what());
    }
    return false;
}

void Poller::_pollAddress(Address address) {
    for (const CommandPtr& command : _commands) {
        if (_interrupt.raised()) return;
        SendResult result;
        try {
            result = _session.drivers().sendCmd(command, std::nullopt, address, false);
        } catch (const SerialTimeoutError& error) {
            return _reportFailure(address, error.what());
        } catch (const KalvixError& error) {
            return _reportFailure(address, error.what());
        }
        if (std::holds_alternative<NotConnected>(result)) {
            return _reportFailure(address, "unit not connected");
        }
        if (const auto* measurement = std::get_if<Measurement>(&result)) {
            _writer.write(Record{measurement->time, measurement->address, measurement->command,
                                 measurement->value});
            ++_records;
        }
    }
}

void Poller::_reportFailure(Address address, const std::string& what) {
    _flush();
    _err << "kalvixctl: " << what;
    if (address) _err << " at address " << *address;
    _err << " (port " << _session.port() << ")" << std::endl;
}

}  // namespace kalvix::ctl
