#include "remote_writes.h"

#include <chrono>
#include <utility>

#include "formats/limits.h"
#include "link/errors.h"
#include "link/measurement.h"
#include "write/write_messages.h"

namespace kalvix::gateway {
bool CommandInbox::put(RemoteCommand command) {
    std::lock_guard lock(_mutex);
    if (_commands.size() >= MAX_WAITING) return false;
    _commands.push_back(std::move(command));
    return true;
}

std::deque<RemoteCommand> CommandInbox::takeAll() {
    std::lock_guard lock(_mutex);
    return std::exchange(_commands, {});
}

bool CommandInbox::empty() const {
    std::lock_guard lock(_mutex);
    return _commands.empty();
}

RemoteWrites::RemoteWrites(CommandInbox& inbox, const Limits& limits,
                           std::shared_ptr<AuditLog> auditLog, Drivers& drivers,
                           MqttPublisher& publisher, std::string clientId, std::ostream& log)
    : _inbox(inbox),
      _auditLog(auditLog),
      _drivers(drivers),
      _publisher(publisher),
      _guard("kalvix-gateway", WriteOrigin::RemoteCommander, limits, std::move(auditLog), drivers),
      _clientId(std::move(clientId)),
      _log(log) {}

void RemoteWrites::serve(bool busUp) {
    std::deque<RemoteCommand> waiting = std::exchange(_held, {});
    for (RemoteCommand& command : _inbox.takeAll()) waiting.push_back(std::move(command));
    for (RemoteCommand& command : waiting)
        if (!_serveOne(command, busUp)) _held.push_back(std::move(command));
    _stepRamps(busUp);
}

bool RemoteWrites::_serveOne(const RemoteCommand& command, bool busUp) {
    const RemoteReading reading = readRemoteWrite(
        command, [this](Address address) { return _drivers.driver(address) != nullptr; });
    if (const auto* refusal = std::get_if<RemoteRefusal>(&reading.outcome)) {
        _refuse(command, reading.unit, std::nullopt, *refusal);
        return true;
    }
    const RemoteWrite& write = std::get<RemoteWrite>(reading.outcome);
    const Address address = write.address;
    if (!busUp || !_drivers.driver(address)->is_connected()) {
        if (command.expiresAt) return false;
        _refuse(command, address, write.value,
                {reply_code::BUS, notAnsweringNow(address)});
        return true;
    }
    // An exchange the unit did not take refuses the command; false then. A
    // stop goes on up to end the loop.
    const auto onBus = [&](const auto& exchange) {
        try {
            exchange();
            return true;
        } catch (const SerialStoppedError&) {
            throw;
        } catch (const LinkError& error) {
            _refuse(command, address, write.value, {reply_code::BUS, error.what()});
        }
        return false;
    };
    std::optional<std::int64_t> serial;
    const UnitLimits* limits = nullptr;
    // The unit's serial number, where the limits name units by it or the
    // audit log records it.
    if (!onBus([&] {
            serial = _guard.serialOf(address);
            limits = _guard.unitLimits(address);
        }))
        return true;
    UnitWatch& watch = _watches[address];
    watch.setLimits(watchLimitsOf(limits));
    if (const auto refusal = gateRemoteWrite(limits, write, watch, steadySeconds())) {
        _refuse(command, address, write.value, *refusal);
        return true;
    }
    const auto* goal = std::get_if<double>(&write.value);
    if (const auto pace = rampPaceOf(limits); pace && goal && write.name == RAMPED_COMMAND) {
        if (const auto running = _ramps.find(address); running != _ramps.end()) {
            running->second.plan.retarget(*goal);
            running->second.commands.push_back(command);
            return true;
        }
        std::optional<CurrentState> state;
        // Read from the unit now: a target changed at its front panel must
        // not be jumped over.
        if (!onBus([&] { state = readCurrentState(_drivers, address); })) return true;
        if (state && state->laserOn) {
            _ramps.emplace(
                address,
                Ramp{CurrentRamp(*pace, state->target, *goal), state->target, {command}, serial});
            return true;
        }
        // With the laser off the target goes out at once, as a ramp would send it.
    }
    // Once: a second try could set it twice.
    if (!onBus([&] { _drivers.sendCmd(write.wire, write.value, address, false); })) return true;
    _written.push_back(
        {command, address, write.name, write.value, _latestOf(address, write.name), serial});
    return true;
}

void RemoteWrites::_stepRamps(bool busUp) {
    for (auto at = _ramps.begin(); at != _ramps.end();) {
        const Address address = at->first;
        CurrentRamp& plan = at->second.plan;
        std::optional<std::string> stoppedBecause;
        if (!busUp) {
            stoppedBecause = "the bus is lost";
        } else if (!plan.reached() && CurrentRamp::Clock::now() >= plan.due()) {
            try {
                // Once: a second try could set it twice.
                if (const RampStep step = stepCurrentRamp(_drivers, address, plan, false); step.stop)
                    stoppedBecause = describeRampStop(*step.stop);
            } catch (const SerialStoppedError&) {
                throw;
            } catch (const LinkError& error) {
                stoppedBecause = error.what();
            }
        }
        if (!stoppedBecause && !plan.reached()) {
            ++at;
            continue;
        }
        _endRamp(address, at->second, stoppedBecause);
        at = _ramps.erase(at);
    }
}

void RemoteWrites::_endRamp(Address address, const Ramp& ramp,
                            std::optional<std::string> stoppedBecause) {
    if (stoppedBecause) stoppedBecause = rampStoppedAt(ramp.plan.last(), *stoppedBecause);
    // Each answered with the unit's next poll, as a write sent at once is.
    for (const RemoteCommand& command : ramp.commands)
        _written.push_back({command, address, std::string(RAMPED_COMMAND),
                            ParamValue{ramp.plan.goal()}, ReplyValue{ramp.start}, ramp.serial,
                            stoppedBecause});
}

void RemoteWrites::polled(Address address, const std::vector<CommandPtr>& commands,
                          const std::vector<std::optional<Measurement>>& results) {
    auto& latest = _latest[address];
    UnitWatch& watch = _watches[address];
    bool answered = false;
    for (std::size_t i = 0; i < commands.size() && i < results.size(); ++i) {
        if (results[i] && results[i]->value) {
            latest[commands[i]->name()] = *results[i]->value;
            watch.observe(commands[i]->name(), results[i]->value, results[i]->steadyTime);
            answered = true;
        } else {
            latest.erase(commands[i]->name());
        }
    }
    watch.setStale(!answered);
    for (auto at = _written.begin(); at != _written.end();) {
        if (at->address != address) {
            ++at;
            continue;
        }
        const std::optional<ReplyValue> readBack = _latestOf(address, at->name);
        // Recorded first: whoever hears of it can find it in the log.
        AuditEntry entry = _entryOf(at->command, address, at->name, at->value, at->serial);
        entry.before = at->before;
        entry.sent = true;
        entry.stopped = at->stoppedBecause.has_value();
        entry.reason = at->stoppedBecause.value_or("");
        entry.readBack = readBack;
        _audit(entry);
        _publisher.publishReply(
            at->command.responseTopic, at->command.correlation,
            at->stoppedBecause
                ? replyPayload(false, reply_code::STOPPED, *at->stoppedBecause, readBack)
                : replyPayload(true, reply_code::OK, "sent", readBack));
        at = _written.erase(at);
    }
}

void RemoteWrites::_refuse(const RemoteCommand& command, std::optional<Address> address,
                           std::optional<ParamValue> value, const RemoteRefusal& refusal) {
    // Recorded first: whoever hears of it can find it in the log.
    AuditEntry entry =
        _entryOf(command, address.value_or(std::nullopt), command.command, value, std::nullopt);
    entry.before = address ? _latestOf(*address, command.command) : std::nullopt;
    entry.reason = std::string(refusal.code) + ": " + refusal.message;
    _audit(entry);
    if (!command.responseTopic.empty())
        _publisher.publishReply(command.responseTopic, command.correlation,
                                replyPayload(false, refusal.code, refusal.message, std::nullopt));
    if (address)
        _publisher.publishEventPayload(
            *address, refusalEventPayload(secondsSinceEpoch(), command.command, refusal.code, refusal.message,
                                          command.commander));
    _log << "kalvix-gateway: " << command.unit << "/set/" << command.command << " from "
         << command.commander << " refused: " << refusal.code << ": " << refusal.message
         << std::endl;
}

AuditEntry RemoteWrites::_entryOf(const RemoteCommand& command, Address address,
                                  const std::string& name, const std::optional<ParamValue>& value,
                                  std::optional<std::int64_t> serial) const {
    return auditEntryOf(
        {WriteOrigin::RemoteCommander, address, name, value, command.commander, _clientId},
        serial);
}

void RemoteWrites::_audit(const AuditEntry& entry) {
    if (!_auditLog) return;
    try {
        _auditLog->append(entry);
    } catch (const AuditLogError& error) {
        // The write happened or was refused either way; the service log
        // must say that its record is missing.
        _log << "kalvix-gateway: " << error.what() << std::endl;
    }
}

std::optional<ReplyValue> RemoteWrites::_latestOf(Address address, const std::string& name) const {
    const auto unit = _latest.find(address);
    if (unit == _latest.end()) return std::nullopt;
    const auto value = unit->second.find(name);
    if (value == unit->second.end()) return std::nullopt;
    return value->second;
}

}  // namespace kalvix::gateway
