#include "poller.h"

#include "actions.h"
#include "driver/unit_poll.h"

namespace kalvix::ctl {
namespace {

// How often a lost bus is tried again.
constexpr std::chrono::seconds RECONNECT_INTERVAL{1};

}  // namespace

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
            // Waiting for a lost bus to come back is no pass.
            if (!_lost) ++passes;
            if (_settings.passes && passes >= *_settings.passes) break;
            _interrupt.waitFor(_pause());
        }
    } catch (const SerialStoppedError&) {
        // Ctrl-C cut an exchange short: the run ends with what it has.
        if (!_interrupt.raised()) throw;
    }
    _flush();
}

void Poller::_flush() { checkOutput(_out); }

std::chrono::duration<double> Poller::_pause() const {
    if (_lost) return RECONNECT_INTERVAL;
    return std::chrono::duration<double>(_settings.intervalSeconds);
}

void Poller::_lose(const std::string& why) {
    if (_lost) return;
    _lost = true;
    _flush();
    _err << "kalvixctl: " << why << "; reconnecting (port " << _session.port() << ")" << std::endl;
}

bool Poller::_ensureConnected() {
    Drivers& drivers = _session.drivers();
    if (!drivers.is_connected()) {
        if (!drivers.isPortOpen()) {
            if (!_settings.reconnect) throw CommFailure("the port closed");
            _lose("the port closed");
            // The link still claims the dead port (and a failed opening
            // claims it too); without letting go it could never open it again.
            drivers.disconnect();
        }
        // Opens the port again when it closed; a port that is still missing
        // throws nothing here and is tried again after the pause.
        drivers.reconnect();
        reportSwitchFailures(_session, _err);
    }
    if (drivers.is_connected()) {
        if (_lost) {
            _lost = false;
            _err << "kalvixctl: reconnected (port " << _session.port() << ")" << std::endl;
        }
        return true;
    }
    if (_settings.reconnect) {
        _lose("no unit answers");
    } else {
        _err << "kalvixctl: no unit answers (port " << _session.port() << ")" << std::endl;
    }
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
    const UnitPollOutcome polled = pollUnit(
        _commands, address,
        [this](const CommandPtr& command, Address at) {
            return _session.drivers().sendCmd(command, std::nullopt, at, false);
        },
        [this](const CommandPtr&, const std::optional<Measurement>& measurement) {
            if (!measurement) return;
            _writer.write(Record::of(*measurement));
            ++_records;
        },
        [this] { return _interrupt.raised(); });
    if (polled.end != UnitPollOutcome::End::Failed) return;
    // The port went away under the exchange: without --reconnect that ends
    // the run; with it, the next pass finds it closed and tries to open it again.
    if (polled.portError && !_settings.reconnect) std::rethrow_exception(polled.portError);
    _reportFailure(address, polled.failure);
}

void Poller::_reportFailure(Address address, const std::string& what) {
    _flush();
    _err << "kalvixctl: " << what;
    if (address) _err << " at address " << *address;
    _err << " (port " << _session.port() << ")" << std::endl;
}

}  // namespace kalvix::ctl
