#pragma once
// Whether a remote write may reach the bus: the checks the gateway and the
// panel both make, in the same order and with the same answers, so that a
// commander cannot tell which host holds the bus. First the message's form
// (it can be answered, is not retained or expired, names a unit on the bus,
// a writable command and a value it takes), then the unit's limits (the
// command is on its remote_write list, a laser-on is allowed and the unit's
// checks hold, the value is within its bounds). Whether a write waits for a
// unit that does not answer, and how it goes out, is each host's business.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mqtt/mqtt_commands.h"
#include "write/unit_watch.h"
#include "formats/limits.h"
#include "link/cmds.h"
#include "link/values.h"

namespace kalvix {

// The `code` of an answer: stable, for scripts to tell refusals apart.
namespace reply_code {
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view RETAINED = "retained";
inline constexpr std::string_view EXPIRED = "expired";
inline constexpr std::string_view NO_RESPONSE_TOPIC = "no-response-topic";
inline constexpr std::string_view UNKNOWN_UNIT = "unknown-unit";
inline constexpr std::string_view UNKNOWN_COMMAND = "unknown-command";
inline constexpr std::string_view BAD_VALUE = "bad-value";
inline constexpr std::string_view NOT_ALLOWED = "not-allowed";
inline constexpr std::string_view NOT_READY = "not-ready";
inline constexpr std::string_view LIMIT = "limit";
inline constexpr std::string_view BUS = "bus";
inline constexpr std::string_view BUSY = "busy";
// A ramped target that stopped short of its goal (an interlock, an error code).
inline constexpr std::string_view STOPPED = "stopped";
}  // namespace reply_code

// The most remote commands a host keeps waiting for the bus: each allowed
// write takes an exchange on the bus, so a commander that sends faster than
// the bus can take them would otherwise grow the queue without end.
inline constexpr std::size_t MAX_WAITING_REMOTE_COMMANDS = 100;

// The answer to a command that came while MAX_WAITING_REMOTE_COMMANDS wait.
std::string busyReplyPayload();

struct RemoteRefusal {
    std::string_view code;
    std::string message;
};

// A command whose form is sound: the value `name` is to take on the unit.
struct RemoteWrite {
    Address address;
    std::string name;
    CommandPtr wire;
    ParamValue value;

    bool switchesLaserOn() const;
};

struct RemoteReading {
    // The unit the topic names, where it names one on the bus: its event
    // tells of a refusal.
    std::optional<Address> unit;
    std::variant<RemoteWrite, RemoteRefusal> outcome;
    // The value, where it could be read: the audit log records it with a refusal.
    std::optional<ParamValue> value() const;
};

bool remoteCommandExpired(const RemoteCommand& command, std::chrono::steady_clock::time_point now =
                                                            std::chrono::steady_clock::now());

// The form's checks, in order, so that a command that could never run says
// why before one that only has to wait. `unitOnBus`: whether the bus has a
// unit at the address, answering or not.
RemoteReading readRemoteWrite(const RemoteCommand& command,
                              const std::function<bool(Address)>& unitOnBus);

// The unit's limits on `write` (null: none name the unit, so nothing is
// allowed). A laser-on also needs every check of `watch` to hold at `now`
// (the watch's clock): nobody stands at the unit to count down.
std::optional<RemoteRefusal> gateRemoteWrite(const UnitLimits* limits, const RemoteWrite& write,
                                             const UnitWatch& watch, double now);

}  // namespace kalvix
