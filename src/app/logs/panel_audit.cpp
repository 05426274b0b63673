/*
 * Builds audit entries for writes, refusals, acknowledgements and ramps, and decides when each
 * reaches the file. entryOf() fills in what they have in common; refusals and acknowledgements
 * then go straight to write(), while sent values go through hold(). observe() takes the polled
 * measurements: it keeps the newest value per unit and command, which becomes a later entry's
 * before, and completes held entries. A held entry's send time is shared with the driver thread.
 */
#include "app/logs/panel_audit.h"

#include <wx/intl.h>

#include <algorithm>

#include "write/current_ramp.h"
#include "write/write_request.h"

namespace kalvix {

// Starts from an operator's request and turns it into a remote one when an origin is given; the
// caller then sets what happened. An operator's address 0 stays 0, the broadcast.
AuditEntry PanelAudit::entryOf(int address, const std::string& command,
                               const std::optional<ParamValue>& value,
                               const std::optional<RemoteOrigin>& origin) const {
    WriteRequest request{WriteOrigin::Operator, address, command, value};
    if (origin) {
        request.origin = WriteOrigin::RemoteCommander;
        request.commander = origin->commander;
        request.clientId = origin->clientId;
        // A remote write is never a broadcast: 0 is a topic that named no unit.
        if (address == 0) request.address = std::nullopt;
    }
    // Known where the identities were read at connect (they are, while auditing).
    std::optional<std::int64_t> serial;
    // Without a connection, its drivers or a driver for the address, the serial stays empty and
    // the entry is made all the same.
    if (const Connection* link = _hooks.connection(); link && address != 0)
        if (const Drivers* drivers = link->drivers())
            if (const auto driver = drivers->driver(address)) serial = driver->serialNumber();
    AuditEntry entry = auditEntryOf(request, serial);
    // The newest value observed up to this call; a reading that arrives while the entry is held
    // does not change it.
    if (const auto last = _last.find({address, command}); last != _last.end())
        entry.before = last->second;
    return entry;
}

void PanelAudit::sent(int address, const std::string& command,
                      const std::optional<ParamValue>& value,
                      const std::optional<RemoteOrigin>& origin) {
    if (!_log) return;
    AuditEntry entry = entryOf(address, command, value, origin);
    entry.sent = true;
    hold(std::move(entry));
}

void PanelAudit::refused(int address, const std::string& command,
                         const std::optional<ParamValue>& value, const std::string& reason,
                         const std::optional<RemoteOrigin>& origin) {
    if (!_log) return;
    AuditEntry entry = entryOf(address, command, value, origin);
    entry.reason = reason;
    write(entry);
}

void PanelAudit::sent(int address, const std::string& command, const ParamValue& value,
                      const AlarmOrigin& alarm) {
    if (!_log) return;
    AuditEntry entry = entryOf(address, command, value, std::nullopt);
    // entryOf() without an origin describes an operator's write, so the source is replaced here.
    entry.source = std::string(auditSource(WriteOrigin::Alarm));
    entry.cause = alarm.cause;
    entry.sent = true;
    hold(std::move(entry));
}

void PanelAudit::refused(int address, const std::string& command, const ParamValue& value,
                         const std::string& reason, const AlarmOrigin& alarm) {
    if (!_log) return;
    AuditEntry entry = entryOf(address, command, value, std::nullopt);
    entry.source = std::string(auditSource(WriteOrigin::Alarm));
    entry.cause = alarm.cause;
    entry.reason = reason;
    write(entry);
}

void PanelAudit::acknowledged(int address, const AlarmOrigin& alarm) {
    if (!_log) return;
    AuditEntry entry = entryOf(address, "", std::nullopt, std::nullopt);
    entry.cause = alarm.cause;
    entry.acknowledged = true;
    write(entry);
}

void PanelAudit::ramped(int address, std::optional<double> start, double goal,
                        const std::optional<std::string>& stoppedBecause,
                        const std::optional<RemoteOrigin>& origin) {
    if (!_log) return;
    const std::string command(RAMPED_COMMAND);
    AuditEntry entry = entryOf(address, command, ParamValue{goal}, origin);
    // Passes made during the ramp may have put intermediate values into _last, so the before found
    // by entryOf() is replaced, or cleared when start is unknown.
    entry.before = start ? std::optional<ReplyValue>(ReplyValue{*start}) : std::nullopt;
    entry.sent = true;
    entry.stopped = stoppedBecause.has_value();
    entry.reason = stoppedBecause.value_or("");
    hold(std::move(entry));
}

void PanelAudit::hold(AuditEntry entry) {
    // A broadcast has no one unit to read back, and a command the polling
    // never reads has nothing to wait for.
    Connection* link = _hooks.connection();
    // value_or(0) treats a remote write that named no unit like a broadcast: both are written at
    // once.
    if (!link || entry.address.value_or(0) == 0 || !_hooks.polled(entry.command))
        return write(entry);
    auto sentAt = std::make_shared<std::atomic<double>>(0.0);
    // Queued behind the write: whatever is read after this ran, the unit
    // read after taking the write.
    if (!link->markWhenSent(sentAt)) return write(entry);
    _held.push_back({std::move(entry), std::move(sentAt)});
}

void PanelAudit::observe(const std::vector<Measurement>& arrived) {
    if (!_log) return;
    for (const Measurement& measurement : arrived) {
        if (!measurement.address) continue;
        const int address = *measurement.address;
        _last[{address, measurement.command}] = measurement.value;
        // Written in the order sent; the rest keep waiting.
        const auto readBack =
            std::stable_partition(_held.begin(), _held.end(), [&](const Held& held) {
                // Read once, as the driver thread may set it meanwhile. With sentAt 100.0, a value
                // read at 99.8 leaves the line waiting and one read at 100.3 completes it.
                const double sentAt = held.sentAt->load();
                return !(held.entry.address == address &&
                         held.entry.command == measurement.command && sentAt > 0.0 &&
                         measurement.steadyTime > sentAt);
            });
        std::vector<Held> done(std::make_move_iterator(readBack),
                               std::make_move_iterator(_held.end()));
        // Removed before write(), which may call out through _hooks.failed. Two waiting lines for
        // one command both get this value if both went out before it was read.
        _held.erase(readBack, _held.end());
        for (Held& held : done) {
            held.entry.readBack = measurement.value;
            write(held.entry);
        }
    }
}

void PanelAudit::flush() {
    std::vector<Held> held;
    // Emptied first, so a second flush(), such as the destructor's, writes nothing twice.
    held.swap(_held);
    for (const Held& entry : held) write(entry.entry);
}

// _log is used unchecked: the other callers return early without a log, and flush() then finds
// _held empty, since hold() is reached only past that check. The error is caught here, so one
// failed line does not keep the next from being tried.
void PanelAudit::write(const AuditEntry& entry) {
    try {
        _log->append(entry);
    } catch (const AuditLogError& error) {
        // The write went out all the same; the operator must know its line did not.
        _hooks.failed(wxString::Format(_("The audit log cannot be written: %s"),
                                       wxString::FromUTF8(error.what())));
    }
}

}  // namespace kalvix
