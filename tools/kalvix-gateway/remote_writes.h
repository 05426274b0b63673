#pragma once
// Remote writes, between the broker and the bus. The broker's thread only
// drops each command into the inbox; the polling thread serves them between
// two units' polls, so that a write is one exchange on the wire like any
// poll, never one from the network thread cutting into another.
//
// Every command is answered on its response topic (where it has one) with
// {"ok","code","message","readback"}, recorded in the audit log, and a
// refusal is also published as an event of its unit. A unit writes nothing
// remotely unless its section of the limits file lists the command.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "connection/mqtt_commands.h"
#include "connection/mqtt_publisher.h"
#include "driver/drivers.h"
#include "invocation.h"
#include "write_guard.h"

namespace kalvix::gateway {

// The commands the broker's thread hands over, in the order they came. It
// holds at most MAX_WAITING: each allowed write takes an exchange on the bus,
// so a commander that sends faster than the bus can take them would
// otherwise grow it without end.
class CommandInbox {
  public:
    static constexpr std::size_t MAX_WAITING = 100;

    // Any thread; never waits for more than the hand-over. False, and the
    // command not taken, while MAX_WAITING wait.
    bool put(RemoteCommand command);
    std::deque<RemoteCommand> takeAll();
    bool empty() const;

  private:
    // Guards _commands.
    mutable std::mutex _mutex;
    std::deque<RemoteCommand> _commands;
};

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
inline constexpr std::string_view LIMIT = "limit";
inline constexpr std::string_view BUS = "bus";
inline constexpr std::string_view BUSY = "busy";
}  // namespace reply_code

// Everything below runs on the polling thread.
class RemoteWrites {
  public:
    // `invocation` gives the limits and the audit log; `clientId` is the
    // gateway's own broker client id for the audit log (empty: not known).
    RemoteWrites(CommandInbox& inbox, const ctl::Invocation& invocation, Drivers& drivers,
                 MqttPublisher& publisher, std::string clientId, std::ostream& log);

    // Whether anything waits to be served.
    bool pending() const { return !_held.empty() || !_inbox.empty(); }
    // Answers, refuses or sends every command waiting. `busUp`: the bus is
    // open, so a unit that answers can take a write now. A command for a
    // unit that cannot take it now waits while its expiry interval lasts,
    // and is refused at once without one.
    void serve(bool busUp);
    // The unit at `address` was polled: the values are what the next answer
    // about a write to it reads back, and what the one after reports as the
    // value before.
    void polled(Address address, const std::vector<CommandPtr>& commands,
                const std::vector<std::optional<Measurement>>& results);

  private:
    struct Refusal {
        std::string_view code;
        std::string message;
    };
    // A write on the wire, waiting for the unit's next poll.
    struct Written {
        RemoteCommand command;
        Address address;
        std::string name;
        ParamValue value;
        std::optional<ReplyValue> before;
        std::optional<std::int64_t> serial;
    };

    // False when the command must wait for its unit.
    bool _serveOne(const RemoteCommand& command, bool busUp);
    void _refuse(const RemoteCommand& command, std::optional<Address> address,
                 std::optional<ParamValue> value, const Refusal& refusal);
    void _audit(AuditEntry entry, const RemoteCommand& command);
    std::optional<ReplyValue> _latestOf(Address address, const std::string& name) const;

    CommandInbox& _inbox;
    const ctl::Invocation& _invocation;
    Drivers& _drivers;
    MqttPublisher& _publisher;
    ctl::WriteGuard _guard;
    const std::string _clientId;
    std::ostream& _log;
    std::deque<RemoteCommand> _held;
    std::vector<Written> _written;
    std::map<Address, std::map<std::string, ReplyValue>> _latest;
};

}  // namespace kalvix::gateway
