#include "remote_writes.h"

#include <chrono>
#include <utility>

#include "driver/quantities.h"
#include "formats/limits.h"
#include "formats/value_text.h"
#include "link/errors.h"
#include "session.h"

namespace kalvix::gateway {
namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The payload as kalvixctl takes a value on its command line: device units,
// within what the panel lets an operator enter.
std::optional<ParamValue> valueOf(const Command& command, const Quantity& row,
                                  std::string_view payload) {
    const auto type = command.typ();
    const auto value = type ? parseValue(*type, trimmed(payload)) : std::nullopt;
    if (!value || std::holds_alternative<bool>(*value)) return value;
    const double number = std::holds_alternative<std::int64_t>(*value)
                              ? static_cast<double>(std::get<std::int64_t>(*value))
                              : std::get<double>(*value);
    if (!inDeviceRange(row, number)) return std::nullopt;
    return value;
}

bool expired(const RemoteCommand& command) {
    return command.expiresAt && std::chrono::steady_clock::now() >= *command.expiresAt;
}

}  // namespace

void CommandInbox::put(RemoteCommand command) {
    std::lock_guard lock(_mutex);
    _commands.push_back(std::move(command));
}

std::deque<RemoteCommand> CommandInbox::takeAll() {
    std::lock_guard lock(_mutex);
    return std::exchange(_commands, {});
}

bool CommandInbox::empty() const {
    std::lock_guard lock(_mutex);
    return _commands.empty();
}

RemoteWrites::RemoteWrites(CommandInbox& inbox, const ctl::Invocation& invocation, Drivers& drivers,
                           MqttPublisher& publisher, std::string clientId, std::ostream& log)
    : _inbox(inbox),
      _invocation(invocation),
      _drivers(drivers),
      _publisher(publisher),
      _guard(invocation, drivers),
      _clientId(std::move(clientId)),
      _log(log) {}

void RemoteWrites::serve(bool busUp) {
    std::deque<RemoteCommand> waiting = std::exchange(_held, {});
    for (RemoteCommand& command : _inbox.takeAll()) waiting.push_back(std::move(command));
    for (RemoteCommand& command : waiting)
        if (!_serveOne(command, busUp)) _held.push_back(std::move(command));
}

bool RemoteWrites::_serveOne(const RemoteCommand& command, bool busUp) {
    namespace code = reply_code;
    Address unitAddress;
    const bool named = readUnitLevel(command.unit, unitAddress);
    // Where its refusal is published: nowhere for a unit the topic cannot name.
    const std::optional<Address> address =
        named ? std::make_optional(unitAddress) : std::optional<Address>();
    // Checked in this order so that a command that could never run says why
    // before one that only has to wait for its unit.
    if (command.responseTopic.empty()) {
        _refuse(command, address, std::nullopt,
                {code::NO_RESPONSE_TOPIC, "no response topic: no answer could be sent"});
        return true;
    }
    if (command.retained) {
        _refuse(command, address, std::nullopt,
                {code::RETAINED, "a retained command is never carried out"});
        return true;
    }
    if (expired(command)) {
        _refuse(command, address, std::nullopt,
                {code::EXPIRED, "expired before it could reach the bus"});
        return true;
    }
    const auto driver = address ? _drivers.driver(*address) : nullptr;
    if (!driver) {
        _refuse(command, std::nullopt, std::nullopt,
                {code::UNKNOWN_UNIT, "no unit '" + command.unit + "' on this bus"});
        return true;
    }
    const Quantity* row = quantity(command.command);
    const CommandPtr wire = row ? cmds::all().get(row->command) : nullptr;
    if (!row || !row->writable || !wire || !wire->writeable()) {
        _refuse(command, address, std::nullopt,
                {code::UNKNOWN_COMMAND, "'" + command.command + "' is not a command to write"});
        return true;
    }
    const std::string name(row->command);
    const std::optional<ParamValue> value = valueOf(*wire, *row, command.payload);
    if (!value) {
        _refuse(
            command, address, std::nullopt,
            {code::BAD_VALUE, "'" + command.payload + "' is not a value " + name + " takes (" +
                                  (row->range ? deviceRangeText(*row) : "true or false") + ")"});
        return true;
    }
    if (!busUp || !driver->is_connected()) {
        if (command.expiresAt) return false;
        _refuse(command, address, value,
                {code::BUS, ctl::unitName(*address) + " does not answer now; nothing sent"});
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
            _refuse(command, address, value, {code::BUS, error.what()});
        }
        return false;
    };
    std::optional<std::int64_t> serial;
    const UnitLimits* limits = nullptr;
    // The unit's serial number, where the limits name units by it or the
    // audit log records it.
    if (!onBus([&] {
            serial = _guard.serialOf(*address);
            limits = _guard.unitLimits(*address);
        }))
        return true;
    if (!Limits::allowsRemoteWrite(limits, name, *value)) {
        const bool laserOn = name == "L" && std::get_if<bool>(&*value) && std::get<bool>(*value);
        _refuse(command, address, value,
                {code::NOT_ALLOWED,
                 laserOn ? std::string("switching the laser on remotely is not allowed")
                         : name + " may not be written remotely"});
        return true;
    }
    if (const auto refusal = Limits::check(limits, name, *value)) {
        _refuse(command, address, value, {code::LIMIT, describeRefusal(*refusal)});
        return true;
    }
    // Once: a second try could set it twice.
    if (!onBus([&] { _drivers.sendCmd(wire, *value, *address, false); })) return true;
    _written.push_back({command, *address, name, *value, _latestOf(*address, name), serial});
    return true;
}

void RemoteWrites::polled(Address address, const std::vector<CommandPtr>& commands,
                          const std::vector<std::optional<Measurement>>& results) {
    auto& latest = _latest[address];
    for (std::size_t i = 0; i < commands.size() && i < results.size(); ++i) {
        if (results[i] && results[i]->value)
            latest[commands[i]->name()] = *results[i]->value;
        else
            latest.erase(commands[i]->name());
    }
    for (auto at = _written.begin(); at != _written.end();) {
        if (at->address != address) {
            ++at;
            continue;
        }
        const std::optional<ReplyValue> readBack = _latestOf(address, at->name);
        // Recorded first: whoever hears of it can find it in the log.
        AuditEntry entry;
        entry.address = address;
        entry.serial = at->serial;
        entry.command = at->name;
        entry.before = at->before;
        entry.requested = at->value;
        entry.sent = true;
        entry.readBack = readBack;
        _audit(std::move(entry), at->command);
        _publisher.publishReply(at->command.responseTopic, at->command.correlation,
                                replyPayload(true, reply_code::OK, "sent", readBack));
        at = _written.erase(at);
    }
}

void RemoteWrites::_refuse(const RemoteCommand& command, std::optional<Address> address,
                           std::optional<ParamValue> value, const Refusal& refusal) {
    // Recorded first: whoever hears of it can find it in the log.
    AuditEntry entry;
    entry.address = address.value_or(std::nullopt);
    entry.command = command.command;
    entry.before = address ? _latestOf(*address, command.command) : std::nullopt;
    entry.requested = value;
    entry.reason = std::string(refusal.code) + ": " + refusal.message;
    _audit(std::move(entry), command);
    if (!command.responseTopic.empty())
        _publisher.publishReply(command.responseTopic, command.correlation,
                                replyPayload(false, refusal.code, refusal.message, std::nullopt));
    if (address)
        _publisher.publishEventPayload(
            *address, refusalEventPayload(now(), command.command, refusal.code, refusal.message,
                                          command.commander));
    _log << "kalvix-gateway: " << command.unit << "/set/" << command.command << " from "
         << command.commander << " refused: " << refusal.code << ": " << refusal.message
         << std::endl;
}

void RemoteWrites::_audit(AuditEntry entry, const RemoteCommand& command) {
    if (!_invocation.auditLog) return;
    entry.time = now();
    entry.source = "gateway";
    entry.commander = command.commander;
    entry.clientId = _clientId;
    try {
        _invocation.auditLog->append(entry);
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
