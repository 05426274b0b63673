/*
 * Carries remote commands from the broker's thread to the bus and their results back. CommandInbox
 * is the one place both threads touch; serve() empties it on the polling thread, checks each
 * command and starts a WriteJob for those that pass. A job done in one go waits in _written, a
 * ramping one in _ramps until it ends and joins _written too. The unit's next polled() then reads
 * the value back, records the write and replies. Refusals skip that wait and are answered at once.
 */
#include "remote_writes.h"

#include <chrono>
#include <utility>

#include "formats/limits.h"
#include "link/errors.h"
#include "link/measurement.h"
#include "write/write_messages.h"

namespace kalvix::gateway {
// Turns a command away instead of blocking, which would hold up the broker's thread. The command
// is taken by value, so a caller that must answer a refusal keeps its own copy, as main does.
bool CommandInbox::put(RemoteCommand command) {
    std::lock_guard lock(_mutex);
    if (_commands.size() >= MAX_WAITING) return false;
    _commands.push_back(std::move(command));
    return true;
}

std::deque<RemoteCommand> CommandInbox::takeAll() {
    std::lock_guard lock(_mutex);
    // Taking the whole queue in one swap keeps the lock short: the bus exchanges that follow run
    // without it, and put() need not wait for them.
    return std::exchange(_commands, {});
}

bool CommandInbox::empty() const {
    std::lock_guard lock(_mutex);
    return _commands.empty();
}

// _auditLog is copied before _guard moves the parameter away. Members are initialized in the order
// the class declares them, so _auditLog must stay declared ahead of _guard.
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

// Held commands go ahead of newly arrived ones, so the older is tried first. _held is emptied
// before the loop because commands that must still wait are put back into it.
void RemoteWrites::serve(bool busUp) {
    std::deque<RemoteCommand> waiting = std::exchange(_held, {});
    for (RemoteCommand& command : _inbox.takeAll()) waiting.push_back(std::move(command));
    for (RemoteCommand& command : waiting)
        if (!_serveOne(command, busUp)) _held.push_back(std::move(command));
    // Comes after the commands, so that a goal moved just now already counts for a step sent here.
    // It runs with no command waiting as well, or a ramp would stand still.
    _stepRamps(busUp);
}

// True means the command is dealt with here: refused, sent, or joined to a running ramp. The
// checks go from the cheapest to those that may need the bus.
bool RemoteWrites::_serveOne(const RemoteCommand& command, bool busUp) {
    // The lambda tells which addresses have a driver. The code below uses driver(address) without
    // a null check and so relies on unknown units being refused here.
    const RemoteReading reading = readRemoteWrite(
        command, [this](Address address) { return _drivers.driver(address) != nullptr; });
    if (const auto* refusal = std::get_if<RemoteRefusal>(&reading.outcome)) {
        _refuse(command, reading.unit, std::nullopt, *refusal);
        return true;
    }
    const RemoteWrite& write = std::get<RemoteWrite>(reading.outcome);
    const Address address = write.address;
    if (!busUp || !_drivers.driver(address)->is_connected()) {
        // Back to _held; the next serve() reads the command again from the start.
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
    // Stands before the ramp branch, so a new goal for a running ramp passes the same check as a
    // first write.
    if (const auto refusal = checkWrite(write.request(command.commander, _clientId), limits, &watch,
                                        steadySeconds())) {
        _refuse(command, address, write.value, *refusal);
        return true;
    }
    const auto* goal = std::get_if<double>(&write.value);
    // One job per ramp: if a ramp heads for 40 and 25 arrives, the same job turns to 25 and both
    // commands are answered when it ends. Other commands for the unit get a job of their own
    // meanwhile.
    if (const auto running = _ramps.find(address); running != _ramps.end() && goal &&
                                                   write.name == RAMPED_COMMAND) {
        running->second.job.retarget(*goal);
        running->second.commands.push_back(command);
        return true;
    }
    // Once: a second try could set it twice.
    WriteJob job(write.request(command.commander, _clientId), rampPaceOf(limits), serial,
                 _latestOf(address, write.name), false);
    if (!onBus([&] { job.start(_drivers); })) return true;
    // The job can also decline without a link error, so a completed exchange alone does not mean
    // the value was sent.
    if (const auto refusal = job.refused()) {
        _refuse(command, address, write.value, *refusal);
        return true;
    }
    if (job.ramping())
        _ramps.emplace(address, Ramp{std::move(job), {command}});
    else
        _written.push_back({command, std::move(job)});
    return true;
}

// A ramp that is stopped, by a lost bus or a failed step, leaves through _endRamp() like one that
// arrived, so its commanders still get an answer. A failed step ends only its own ramp.
void RemoteWrites::_stepRamps(bool busUp) {
    for (auto at = _ramps.begin(); at != _ramps.end();) {
        WriteJob& job = at->second.job;
        if (!busUp) {
            job.stop("the bus is lost");
        } else {
            try {
                job.step(_drivers, WriteJob::Clock::now());
            } catch (const SerialStoppedError&) {
                throw;
            } catch (const LinkError& error) {
                job.stop(error.what());
            }
        }
        if (job.ramping()) {
            ++at;
            continue;
        }
        // Must come before the erase, which destroys the commands and the job it copies.
        _endRamp(at->second);
        at = _ramps.erase(at);
    }
}

void RemoteWrites::_endRamp(const Ramp& ramp) {
    // Each answered with the unit's next poll, as a write sent at once is.
    for (const RemoteCommand& command : ramp.commands) _written.push_back({command, ramp.job});
}

// Stores the new values first, because the answers further down read them back through
// _latestOf(). After a failed poll the missing values are simply absent, and a waiting write is
// answered without a read-back.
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
            // Dropped, not kept, so that an old value cannot pass for a fresh read-back.
            latest.erase(commands[i]->name());
        }
    }
    // One value is enough: a poll that broke off after its first reading does not count as stale.
    watch.setStale(!answered);
    for (auto at = _written.begin(); at != _written.end();) {
        const WriteRequest& request = at->job.request();
        if (request.address != address) {
            ++at;
            continue;
        }
        const WriteOutcome outcome = at->job.outcome(_latestOf(address, request.command));
        // Recorded first: whoever hears of it can find it in the log. Each
        // commander of a ramp's goals has a line of its own.
        AuditEntry entry = at->job.auditEntry(outcome.readBack);
        entry.commander = at->command.commander;
        _audit(entry);
        _publisher.publishReply(at->command.responseTopic, at->command.correlation,
                                replyPayload(outcome.ok(), outcome.code, outcome.message,
                                             outcome.readBack));
        at = _written.erase(at);
    }
}

// The outer optional is empty when no unit could be read from the command; an empty Address inside
// it is the unit without address. In the first case the entry has no value before and no event is
// published, as there is no unit to publish it under.
void RemoteWrites::_refuse(const RemoteCommand& command, std::optional<Address> address,
                           std::optional<ParamValue> value, const RemoteRefusal& refusal) {
    // Recorded first: whoever hears of it can find it in the log.
    AuditEntry entry = _entryOf(command, address.value_or(std::nullopt), command.command, value);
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
                                  const std::string& name,
                                  const std::optional<ParamValue>& value) const {
    return auditEntryOf(
        {WriteOrigin::RemoteCommander, address, name, value, command.commander, _clientId},
        std::nullopt);
}

// An AuditLogError ends here, so the caller still goes on to publish its reply.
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

// Looks up with find(), so asking about a unit not yet polled adds no entry. Empty also when the
// unit's last poll lacked this value.
std::optional<ReplyValue> RemoteWrites::_latestOf(Address address, const std::string& name) const {
    const auto unit = _latest.find(address);
    if (unit == _latest.end()) return std::nullopt;
    const auto value = unit->second.find(name);
    if (value == unit->second.end()) return std::nullopt;
    return value->second;
}

}  // namespace kalvix::gateway
