#pragma once
// Remote writes, between the broker and the bus. The broker's thread only
// drops each command into the inbox; the polling thread serves them between
// two units' polls, so that a write is one exchange on the wire like any
// poll, never one from the network thread cutting into another.
//
// Every command is answered on its response topic (where it has one) with
// {"ok","code","message","readback"}, recorded in the audit log, and a
// refusal is also published as an event of its unit. What may reach the bus
// is decided as the panel decides it (mqtt/remote_gate.h).
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/mqtt_commands.h"
#include "mqtt/mqtt_publisher.h"
#include "mqtt/remote_gate.h"
#include "driver/drivers.h"
#include "write/unit_watch.h"
#include "write/current_ramp.h"
#include "write/write_job.h"
#include "formats/audit_log.h"
#include "formats/limits.h"
#include "write/write_guard.h"

namespace kalvix::gateway {

// The commands the broker's thread hands over, in the order they came; at
// most MAX_WAITING.
class CommandInbox {
  public:
    static constexpr std::size_t MAX_WAITING = MAX_WAITING_REMOTE_COMMANDS;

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

// Everything below runs on the polling thread.
class RemoteWrites {
  public:
    // `auditLog` may be null (no log); `clientId` is the gateway's own
    // broker client id for the audit log (empty: not known).
    RemoteWrites(CommandInbox& inbox, const Limits& limits, std::shared_ptr<AuditLog> auditLog,
                 Drivers& drivers, MqttPublisher& publisher, std::string clientId,
                 std::ostream& log);

    // Whether anything waits to be served, or a ramp runs.
    bool pending() const { return !_held.empty() || !_inbox.empty() || !_ramps.empty(); }
    // Answers, refuses or sends every command waiting, and sends the ramps'
    // steps that are due. `busUp`: the bus is open, so a unit that answers
    // can take a write now. A command for a unit that cannot take it now
    // waits while its expiry interval lasts, and is refused at once without
    // one; a ramp stops when the bus is lost.
    void serve(bool busUp);
    // The unit at `address` was polled: the values are what the next answer
    // about a write to it reads back, and what the one after reports as the
    // value before.
    void polled(Address address, const std::vector<CommandPtr>& commands,
                const std::vector<std::optional<Measurement>>& results);

  private:
    // A write on the wire, waiting for the unit's next poll.
    struct Written {
        RemoteCommand command;
        WriteJob job;
    };
    // A Laser Current Target going to a lasing unit in steps, one exchange
    // at a time between polls. A later target for the unit moves its goal;
    // every command that set one is answered at the end.
    struct Ramp {
        WriteJob job;
        std::vector<RemoteCommand> commands;
    };

    // False when the command must wait for its unit.
    bool _serveOne(const RemoteCommand& command, bool busUp);
    // Sends the steps that are due; ends the ramps that reached their goal
    // or must stop (`busUp` false: all of them).
    void _stepRamps(bool busUp);
    void _endRamp(const Ramp& ramp);
    void _refuse(const RemoteCommand& command, std::optional<Address> address,
                 std::optional<ParamValue> value, const RemoteRefusal& refusal);
    // The audit entry of a command, stamped now.
    AuditEntry _entryOf(const RemoteCommand& command, Address address, const std::string& name,
                        const std::optional<ParamValue>& value) const;
    void _audit(const AuditEntry& entry);
    std::optional<ReplyValue> _latestOf(Address address, const std::string& name) const;

    CommandInbox& _inbox;
    const std::shared_ptr<AuditLog> _auditLog;
    Drivers& _drivers;
    MqttPublisher& _publisher;
    WriteGuard _guard;
    const std::string _clientId;
    std::ostream& _log;
    std::deque<RemoteCommand> _held;
    std::vector<Written> _written;
    std::map<Address, std::map<std::string, ReplyValue>> _latest;
    // What the polls say of each unit, for a laser switched on remotely.
    std::map<Address, UnitWatch> _watches;
    std::map<Address, Ramp> _ramps;
};

}  // namespace kalvix::gateway
