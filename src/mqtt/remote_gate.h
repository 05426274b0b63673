#pragma once
// The form of a remote command, read the same way by the gateway and the
// panel, so that a commander cannot tell which host holds the bus: it can be
// answered, is not retained or expired, names a unit on the bus, a writable
// command and a value it takes. What follows is the write path's own
// (write/write_checks.h: the remote_write list, the limits, the laser-on
// checks). Whether a write waits for a unit that does not answer, and how it
// goes out, is each host's business.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mqtt/mqtt_commands.h"
#include "write/write_checks.h"
#include "formats/limits.h"
#include "link/cmds.h"
#include "link/values.h"

namespace kalvix {

// The `code` of an answer: a write's outcome code.
namespace reply_code = write_code;

// The most remote commands a host keeps waiting for the bus: each allowed
// write takes an exchange on the bus, so a commander that sends faster than
// the bus can take them would otherwise grow the queue without end.
inline constexpr std::size_t MAX_WAITING_REMOTE_COMMANDS = 100;

// The answer to a command that came while MAX_WAITING_REMOTE_COMMANDS wait.
std::string busyReplyPayload();

using RemoteRefusal = WriteRefusal;

// A command whose form is sound: the value `name` is to take on the unit.
struct RemoteWrite {
    Address address;
    std::string name;
    CommandPtr wire;
    ParamValue value;

    bool switchesLaserOn() const;
    // The request this write makes of the write path, for `commander`
    // through the broker client `clientId`.
    WriteRequest request(std::string commander, std::string clientId) const;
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

}  // namespace kalvix
