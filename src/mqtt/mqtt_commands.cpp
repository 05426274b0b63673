/*
 * Turns a broker message into a RemoteCommand and builds the JSON texts that go back.
 * remoteCommandOf() takes the topic apart first and reads the MQTT 5 properties only once the
 * topic fits; the helpers above it copy each property into a string and free the library's buffer.
 * readUnitLevel() maps a unit level to an address as a separate step. Nothing here keeps state
 * between calls.
 */
#include "mqtt/mqtt_commands.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdint>
#include <cstdlib>

#include "mqtt/mqtt_messages.h"
#include "driver/drivers.h"
#include "formats/record_writer.h"
#include "formats/value_text.h"

namespace kalvix {
namespace {

// Both slashes belong to the match, so a level that merely ends in "set", as in "3/reset/X", does
// not count.
constexpr std::string_view SET_LEVEL = "/set/";

// A string property the library hands over as a copy to be freed.
std::optional<std::string> stringProperty(const mqtt5__property* properties, int identifier) {
    char* value = nullptr;
    if (!mosquitto_property_read_string(properties, identifier, &value, false) || !value)
        return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

// The length is used because correlation bytes may contain NULs. A missing property gives an empty
// string, for which publishReply() adds no property to the answer.
std::string correlationOf(const mqtt5__property* properties) {
    void* data = nullptr;
    std::uint16_t length = 0;
    if (!mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                        false) ||
        !data)
        return {};
    std::string bytes(static_cast<const char*>(data), length);
    std::free(data);
    return bytes;
}

// Walks the user properties until one is named COMMANDER_PROPERTY and has a non-empty value. From
// the second round on, skipFirst moves the search past the property found last; without it the
// same one would come back forever.
std::optional<std::string> commanderOf(const mqtt5__property* properties) {
    bool skipFirst = false;
    for (const mqtt5__property* at = properties;;) {
        char* name = nullptr;
        char* value = nullptr;
        at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                 skipFirst);
        if (!at) return std::nullopt;
        skipFirst = true;
        const bool found = name && value && COMMANDER_PROPERTY == name && value[0] != '\0';
        std::optional<std::string> commander =
            found ? std::optional<std::string>(value) : std::nullopt;
        // The value was copied above, so both strings are freed on each round, match or not.
        std::free(name);
        std::free(value);
        if (commander) return commander;
    }
}

}  // namespace

std::string commandFilter(const std::string& root) { return root + "+/set/+"; }

// With root "lab/gw/", the topic "lab/gw/3/set/VOLT" leaves "3/set/VOLT": SET_LEVEL is found at 1,
// so the unit is "3" and the command "VOLT". An empty unit, an empty command or a further slash
// after it gives nullopt. Whether the unit names an address is left to readUnitLevel().
std::optional<RemoteCommand> remoteCommandOf(const std::string& root,
                                             const mosquitto_message& message,
                                             const mqtt5__property* properties) {
    const std::string_view topic = message.topic ? message.topic : "";
    if (topic.substr(0, root.size()) != root) return std::nullopt;
    const std::string_view rest = topic.substr(root.size());
    const std::size_t set = rest.find(SET_LEVEL);
    if (set == std::string_view::npos || set == 0) return std::nullopt;
    const std::string_view command = rest.substr(set + SET_LEVEL.size());
    if (command.empty() || command.find('/') != std::string_view::npos) return std::nullopt;
    RemoteCommand remote;
    remote.unit = std::string(rest.substr(0, set));
    remote.command = std::string(command);
    if (message.payload && message.payloadlen > 0)
        remote.payload.assign(static_cast<const char*>(message.payload),
                              static_cast<std::size_t>(message.payloadlen));
    remote.responseTopic = stringProperty(properties, MQTT_PROP_RESPONSE_TOPIC).value_or("");
    remote.correlation = correlationOf(properties);
    if (auto commander = commanderOf(properties)) remote.commander = std::move(*commander);
    remote.retained = message.retain;
    std::uint32_t expiry = 0;
    // What the broker passes on is what is left of the interval.
    if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                      false))
        remote.expiresAt = std::chrono::steady_clock::now() + std::chrono::seconds(expiry);
    return remote;
}

// Accepts only spellings that unitLevel() produces, so a command's unit level matches the one in
// the state topic. The address is written only when the result is true.
bool readUnitLevel(std::string_view level, Address& address) {
    if (level == unitLevel(std::nullopt)) {
        address.reset();
        return true;
    }
    const auto number = parseInteger(level, FIRST_BUS_ADDRESS, LAST_BUS_ADDRESS);
    // "03" is no topic the gateway publishes under.
    if (!number || std::to_string(*number) != level) return false;
    address = static_cast<int>(*number);
    return true;
}

std::string replyPayload(bool ok, std::string_view code, std::string_view message,
                         const std::optional<ReplyValue>& readback) {
    std::string out = std::string("{\"ok\":") + (ok ? "true" : "false");
    out += ",\"code\":";
    out += jsonString(std::string(code));
    out += ",\"message\":";
    out += jsonString(std::string(message));
    out += ",\"readback\":";
    out += jsonValue(readback);
    out += '}';
    return out;
}

std::string refusalEventPayload(double time, std::string_view command, std::string_view code,
                                std::string_view message, std::string_view commander) {
    std::string out = eventPayload(time, "refused");
    // eventPayload() returns a closed object; its last brace comes off so that more members can
    // follow, and is put back at the end.
    out.pop_back();
    out += ",\"command\":";
    out += jsonString(std::string(command));
    out += ",\"code\":";
    out += jsonString(std::string(code));
    out += ",\"message\":";
    out += jsonString(std::string(message));
    out += ",\"commander\":";
    out += jsonString(std::string(commander));
    out += '}';
    return out;
}

}  // namespace kalvix
