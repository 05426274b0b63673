/*
 * Checks planned writes against the units' limits before they go out, and records refusals and
 * sent writes in the audit log. Both paths need a unit's serial number, which serialOf reads
 * through the driver and keeps in a map they share. refuseBeyondLimits belongs before the sending,
 * sent after it.
 */
#include "write/write_guard.h"

#include <ostream>

#include "write/write_checks.h"
#include "write/write_messages.h"

namespace kalvix {
namespace {

AuditEntry entryOf(WriteOrigin origin, const PlannedWrite& write,
                   std::optional<std::int64_t> serial) {
    return auditEntryOf({origin, write.address, write.command, write.value}, serial);
}

}  // namespace

std::optional<std::int64_t> WriteGuard::serialOf(Address address) {
    // Address 0 stands for every unit and so has no single serial; an empty Address does not equal
    // 0 and is still looked up.
    if (address == 0 || (!_limits.keyedBySerial() && !auditing())) return std::nullopt;
    const auto known = _serials.find(address);
    if (known != _serials.end()) return known->second;
    std::optional<std::int64_t> serial;
    if (const auto driver = _drivers.driver(address)) {
        driver->readConfig();
        serial = driver->serialNumber();
    }
    // A missing driver is remembered as no serial too, so later calls do not try again.
    return _serials.emplace(address, serial).first->second;
}

void WriteGuard::refuseBeyondLimits(const std::vector<PlannedWrite>& writes, std::ostream& err) {
    if (_limits.empty()) return;
    // Counts rather than throwing at the first refusal, so that every refused value gets its line.
    int refused = 0;
    for (const PlannedWrite& write : writes) {
        const auto serial = serialOf(write.address);
        const auto refusal = checkWrite({_origin, write.address, write.command, write.value},
                                        unitLimits(write.address));
        if (!refusal) continue;
        ++refused;
        const std::string& reason = refusal->message;
        err << _program << ": " << unitName(write.address) << ": " << reason << "; nothing sent"
            << std::endl;
        if (auditing()) {
            AuditEntry entry = entryOf(_origin, write, serial);
            entry.reason = reason;
            _auditLog->append(entry);
        }
    }
    if (refused > 0) throw LimitRefused(std::to_string(refused) + " value(s) beyond the limits");
}

const UnitLimits* WriteGuard::unitLimits(Address address) {
    if (_limits.empty()) return nullptr;
    return _limits.unit(serialOf(address), address);
}

void WriteGuard::audit(const AuditEntry& entry) {
    if (auditing()) _auditLog->append(entry);
}

void WriteGuard::sent(const PlannedWrite& write, const std::optional<ReplyValue>& before,
                      const std::optional<ReplyValue>& readBack) {
    if (!auditing()) return;
    // With empty limits this can be the first read of the serial, after the write went out.
    AuditEntry entry = entryOf(_origin, write, serialOf(write.address));
    entry.before = before;
    entry.sent = true;
    entry.readBack = readBack;
    _auditLog->append(entry);
}

}  // namespace kalvix
