/*
 * Turns a remote command into either a write ready for the write path or a refusal with its code
 * and message. readRemoteWrite() runs its checks in order and returns at the first that fails;
 * valueOf() reads the payload for it, and refused() packs a refusal with the unit, where one is
 * known. A successful reading carries a RemoteWrite, whose request() builds what the write path is
 * asked to do. Nothing here keeps state between calls.
 */
#include "mqtt/remote_gate.h"

#include "driver/quantities.h"
#include "formats/value_text.h"
#include "link/cmds.h"

namespace kalvix {
namespace {

// Only moves the ends of the view, so the caller's text must outlive the result. A payload of
// nothing but blanks becomes empty.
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
    // A bool has no range to check, so it leaves here along with a payload that could not be
    // parsed.
    if (!value || std::holds_alternative<bool>(*value)) return value;
    const double number = std::holds_alternative<std::int64_t>(*value)
                              ? static_cast<double>(std::get<std::int64_t>(*value))
                              : std::get<double>(*value);
    // Out of range gives the same empty result as unreadable text, so readRemoteWrite() answers
    // both with BAD_VALUE.
    if (!inDeviceRange(row, number)) return std::nullopt;
    return value;
}

RemoteReading refused(std::optional<Address> unit, std::string_view code, std::string message) {
    return {unit, RemoteRefusal{code, std::move(message)}};
}

}  // namespace

std::string busyReplyPayload() {
    return replyPayload(false, reply_code::BUSY, "too many commands waiting; not sent",
                        std::nullopt);
}

bool RemoteWrite::switchesLaserOn() const {
    // The qualified name is needed: inside the member, the plain name would find the member
    // itself.
    return kalvix::switchesLaserOn({WriteOrigin::RemoteCommander, address, name, value});
}

std::optional<ParamValue> RemoteReading::value() const {
    if (const auto* write = std::get_if<RemoteWrite>(&outcome)) return write->value;
    return std::nullopt;
}

bool remoteCommandExpired(const RemoteCommand& command, std::chrono::steady_clock::time_point now) {
    // A command without an expiry never expires; one that has it is expired from that very instant
    // on.
    return command.expiresAt && now >= *command.expiresAt;
}

RemoteReading readRemoteWrite(const RemoteCommand& command,
                              const std::function<bool(Address)>& unitOnBus) {
    namespace code = reply_code;
    Address address;
    // unitOnBus() is asked only once readUnitLevel() has succeeded and filled in the address.
    const bool named = readUnitLevel(command.unit, address) && unitOnBus(address);
    // Worked out before the first check, though UNKNOWN_UNIT comes fourth, so that the earlier
    // refusals can name the unit too.
    const std::optional<Address> unit = named ? std::make_optional(address) : std::nullopt;
    if (command.responseTopic.empty())
        return refused(unit, code::NO_RESPONSE_TOPIC, "no response topic: no answer could be sent");
    if (command.retained)
        return refused(unit, code::RETAINED, "a retained command is never carried out");
    if (remoteCommandExpired(command))
        return refused(unit, code::EXPIRED, "expired before it could reach the bus");
    if (!unit)
        return refused(unit, code::UNKNOWN_UNIT, "no unit '" + command.unit + "' on this bus");
    const Quantity* row = quantity(command.command);
    const CommandPtr wire = row ? cmds::all().get(row->command) : nullptr;
    // Both tables must allow the write: the quantity's row and the wire command found through it.
    if (!row || !row->writable || !wire || !wire->writeable())
        return refused(unit, code::UNKNOWN_COMMAND,
                       "'" + command.command + "' is not a command to write");
    std::string name(row->command);
    const std::optional<ParamValue> value = valueOf(*wire, *row, command.payload);
    if (!value)
        return refused(unit, code::BAD_VALUE,
                       "'" + command.payload + "' is not a value " + name + " takes (" +
                           (row->range ? deviceRangeText(*row) : "true or false") + ")");
    return {unit, RemoteWrite{*unit, std::move(name), wire, *value}};
}

WriteRequest RemoteWrite::request(std::string commander, std::string clientId) const {
    return {WriteOrigin::RemoteCommander, address, name, value, std::move(commander),
            std::move(clientId)};
}

}  // namespace kalvix
