/*
 * Turns a write request into an audit log entry, with auditSource mapping the request's origin to
 * the source text.
 */
#include "write/write_request.h"

#include "link/measurement.h"

namespace kalvix {

std::string_view auditSource(WriteOrigin origin) {
    switch (origin) {
        case WriteOrigin::Operator:
        case WriteOrigin::SettingsApply:
        case WriteOrigin::RestoreDefaults:
            return "panel";
        case WriteOrigin::Alarm:
            return "alarm";
        case WriteOrigin::Kalvixctl:
            return "kalvixctl";
        case WriteOrigin::RemoteCommander:
            return "gateway";
        case WriteOrigin::Program:
            return "program";
    }
    // The switch has no default, so that a compiler can warn of an origin without a case; a value
    // outside the enumerators ends here.
    return "panel";
}

AuditEntry auditEntryOf(const WriteRequest& request, std::optional<std::int64_t> serial) {
    AuditEntry entry;
    // The time is that of this call, not of the sending.
    entry.time = secondsSinceEpoch();
    entry.source = std::string(auditSource(request.origin));
    entry.address = request.address;
    entry.serial = serial;
    entry.command = request.command;
    entry.requested = request.value;
    entry.commander = request.commander;
    entry.clientId = request.clientId;
    return entry;
}

}  // namespace kalvix
