#pragma once
// Remote writes as they come from the broker, and the texts sent back: a
// publish to <prefix>/<gateway>/<unit>/set/<COMMAND> with the value as its
// payload and MQTT 5 properties saying where the answer goes. Only the
// message's form is read here; whether it may reach the bus is for whoever
// owns the bus to decide.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "link/measurement.h"
#include "link/values.h"

struct mosquitto_message;
// libmosquitto's own name for an MQTT 5 property list, declared ahead.
struct mqtt5__property;  // NOLINT(bugprone-reserved-identifier)

namespace kalvix {

// The user property a commander names itself with: the broker does not pass
// the publisher's client id on, so this is all the gateway can know of it.
inline constexpr std::string_view COMMANDER_PROPERTY = "client";
// The commander when it does not name itself.
inline constexpr std::string_view UNKNOWN_COMMANDER = "unknown";

struct RemoteCommand {
    std::string unit;     // the topic level: a bus address or "single"
    std::string command;  // as written in the topic
    std::string payload;
    std::string responseTopic;  // empty: no answer possible
    std::string correlation;    // binary, sent back as it came
    std::string commander = std::string(UNKNOWN_COMMANDER);
    bool retained = false;
    // When its message expiry interval runs out; none without one.
    std::optional<std::chrono::steady_clock::time_point> expiresAt{};
};

// The command a message under `root` ("<prefix>/<gateway>/") carries; none
// for a message on any other topic.
std::optional<RemoteCommand> remoteCommandOf(const std::string& root,
                                             const mosquitto_message& message,
                                             const mqtt5__property* properties);

// The subscription that takes every unit's commands under `root`.
std::string commandFilter(const std::string& root);

// Reads the address a unit's topic level names into `address`: a bus
// address, or the empty address for "single". False when it names neither.
bool readUnitLevel(std::string_view level, Address& address);

// {"ok":…,"code":"…","message":"…","readback":…}
std::string replyPayload(bool ok, std::string_view code, std::string_view message,
                         const std::optional<ReplyValue>& readback);

// {"ts":…,"event":"refused","command":"…","code":"…","message":"…","commander":"…"}
std::string refusalEventPayload(double time, std::string_view command, std::string_view code,
                                std::string_view message, std::string_view commander);

}  // namespace kalvix
