#pragma once
// What the user asked for on the command line, checked and resolved: command
// names are vocabulary records, values have their command's type.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/audit_log.h"
#include "host/bus_session.h"
#include "formats/limits.h"
#include "formats/record_writer.h"
#include "formats/settings_file.h"
#include "formats/value_text.h"
#include "link/cmds.h"

namespace kalvix::ctl {

// A mistake on the command line; what() names the offending word.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Action { Help, Ports, Detect, Get, Set, Broadcast, Text, Info, Poll, Save, Apply };

struct PollSettings {
    double intervalSeconds = 0.1;
    std::optional<std::int64_t> passes;  // absent: until interrupted
    RecordFormat format = RecordFormat::Csv;
    // --reconnect: a lost port or bus is opened again once a second instead
    // of ending the run.
    bool reconnect = false;
};

struct Invocation {
    Action action = Action::Help;

    // Where and how to talk.
    std::optional<std::string> port;  // absent: the first port listed
    std::optional<int> address;       // --address
    bool single = false;              // --single
    std::optional<int> baud;          // --baud
    bool stats = false;               // --stats

    // detect and poll: --addresses, ascending and distinct.
    std::optional<std::vector<int>> addresses;
    // get (CMD...), set and broadcast (CMD), poll (--commands), in the order given.
    std::vector<CommandPtr> commands;
    // set VALUE and broadcast [VALUE].
    std::optional<ParamValue> value;
    // text LINE.
    std::string line;
    PollSettings poll;
    // save FILE and apply FILE.
    std::string settingsFile;
    // apply --yes: send the differences instead of only listing them.
    bool yes = false;
    // apply: the file's values, read by loadSettings() before the port opens.
    std::vector<SettingValue> settings;
    // --limits FILE, and what loadLimits() read from it: set, broadcast and
    // apply send nothing a unit's limits refuse.
    std::optional<std::string> limitsFile;
    Limits limits;
    // --audit-log FILE, opened by loadLimits(): a line for every value set,
    // broadcast or applied, and for every one refused.
    std::optional<std::string> auditLogFile;
    // --confirm ADDRESS: the unit of a set L 1 named once more ("single" for
    // --single); a laser-on under --limits needs it.
    std::optional<std::string> confirm;
    std::shared_ptr<AuditLog> auditLog;
};

// Throws UsageError for anything that is not a valid invocation.
Invocation parseInvocation(const std::vector<std::string>& args);

// apply: reads the settings file into the invocation; throws
// SettingsFileError for a file that cannot be applied. Nothing else reads it.
void loadSettings(Invocation& invocation);

// Reads the limits file the invocation names, if any, and opens its audit log;
// throws ConfigParseError ("FILE:LINE: reason") for a limits file and
// AuditLogError for an audit log that cannot be used.
void loadLimits(Invocation& invocation);

// The usage text, ending with a newline.
const std::string& usageText();

// Which port the invocation names, and how to open it.
BusPort busPortOf(const Invocation& invocation);

}  // namespace kalvix::ctl
