#pragma once
// Who asks for a value to go to a unit, and what: the one request every host
// describes a write with, and the audit line's entry made from it, so that
// each host records a write alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/audit_log.h"
#include "link/stats.h"
#include "link/values.h"

namespace kalvix {

enum class WriteOrigin {
    Operator,         // a field of the panel's grid or its All Channels column
    SettingsApply,    // a settings file applied in the panel
    RestoreDefaults,  // the panel's Restore Default Settings
    Alarm,            // the laser off an alarm sends
    Kalvixctl,        // kalvixctl set, broadcast or apply
    RemoteCommander,  // a commander's remote write, through the gateway or the panel
    Program,          // a program run on the units
};

// The audit log's "source" of a write from `origin`: "panel" for what the
// operator does in the panel, "alarm", "kalvixctl", "gateway" for a remote
// commander whichever program holds the bus, "program".
std::string_view auditSource(WriteOrigin origin);

struct WriteRequest {
    WriteOrigin origin = WriteOrigin::Operator;
    // The unit; 0 for every unit at once; none for a unit without address.
    Address address;
    std::string command;
    std::optional<ParamValue> value;  // none for an action without value
    // A remote commander's: who asked (as the commander names itself) and the
    // broker client id of the program that took it.
    std::string commander{};
    std::string clientId{};
};

// The audit entry of `request`, stamped now: its source, unit, serial number
// (where known), command and value. What became of it (sent, refused,
// stopped, the values before and after) is the caller's to add.
AuditEntry auditEntryOf(const WriteRequest& request, std::optional<std::int64_t> serial);

}  // namespace kalvix
