#pragma once
// What a headless host does around every value it sends on its user's
// behalf: the limits file's check before (a value beyond a unit's limit stops
// the whole request before a byte of it goes out) and the audit log's line
// after. kalvixctl uses all of it; kalvix-gateway the units' limits and
// serial numbers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver/drivers.h"
#include "formats/audit_log.h"
#include "formats/limits.h"
#include "link/values.h"
#include "write/write_request.h"

namespace kalvix {

// What a refusal by limits ends the tool with: standard error has a line per
// refused value, and nothing was sent.
class LimitRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value the sub-command is about to send to one unit (0: to every unit).
struct PlannedWrite {
    Address address;
    std::string command;
    ParamValue value;
};

class WriteGuard {
  public:
    // `program` names the host in its messages, `origin` the writes' origin
    // in the audit lines; `auditLog` may be null (no log).
    WriteGuard(std::string program, WriteOrigin origin, const Limits& limits,
               std::shared_ptr<AuditLog> auditLog, Drivers& drivers)
        : _program(std::move(program)),
          _origin(origin),
          _limits(limits),
          _auditLog(std::move(auditLog)),
          _drivers(drivers) {}

    bool auditing() const { return _auditLog != nullptr; }

    // Checks every planned write against the limits of its unit (by serial
    // number where the file names units by it, so those units' identity is
    // read first). Writes a line per refusal to `err` and to the audit log,
    // then throws LimitRefused; returns when all pass. Without limits it
    // reads and sends nothing.
    void refuseBeyondLimits(const std::vector<PlannedWrite>& writes, std::ostream& err);
    // The audit log's line for a write that went out; nothing without a log.
    // Throws AuditLogError when the line cannot be written.
    void sent(const PlannedWrite& write, const std::optional<ReplyValue>& before,
              const std::optional<ReplyValue>& readBack);
    // Writes `entry` to the audit log; nothing without a log. Throws
    // AuditLogError when the line cannot be written.
    void audit(const AuditEntry& entry);
    // The limits of the unit at `address`; null when none name it.
    const UnitLimits* unitLimits(Address address);

    // The unit's serial number, read once per address, and only when the
    // limits or the audit log need it.
    std::optional<std::int64_t> serialOf(Address address);

  private:
    const std::string _program;
    const WriteOrigin _origin;
    const Limits& _limits;
    const std::shared_ptr<AuditLog> _auditLog;
    Drivers& _drivers;
    std::map<Address, std::optional<std::int64_t>> _serials;
};

}  // namespace kalvix
