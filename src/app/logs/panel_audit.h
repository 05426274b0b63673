#pragma once
// The panel's lines in the audit log: every value the panel sends on the
// operator's behalf, or refuses, with the value the unit reported before it
// and the one it reported after. A line for a unit's polled command waits
// for that unit's first value of the command read after the write went out,
// then goes to the file; every other line goes at once. What waits is
// written with no read-back when the connection ends or the window closes,
// so no line is lost. Without a log it does nothing and keeps nothing.
// GUI thread only.
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/connections.h"
#include "formats/audit_log.h"
#include "link/measurement.h"

namespace kalvix {

// Who asked for a remote write: the commander as it names itself, and the
// panel's own client id at the broker.
struct RemoteOrigin {
    std::string commander;
    std::string clientId;
};

// The alarm a line is written for, by its cause in English (auditCause).
struct AlarmOrigin {
    std::string cause;
};

class PanelAudit {
  public:
    struct Hooks {
        // The connection the writes go through; null while there is none.
        std::function<Connection*()> connection;
        // Whether the polling reads `command` of a unit.
        std::function<bool(const std::string& command)> polled;
        // A line could not be written: the operator must see it.
        std::function<void(const wxString& message)> failed;
    };

    explicit PanelAudit(Hooks hooks) : _hooks(std::move(hooks)) {}
    ~PanelAudit() { flush(); }
    PanelAudit(const PanelAudit&) = delete;
    PanelAudit& operator=(const PanelAudit&) = delete;

    // Records from now on into `log` (once, at start).
    void open(std::unique_ptr<AuditLog> log) { _log = std::move(log); }
    bool active() const { return _log != nullptr; }

    // A write that went out to `address` (0: every unit): its line waits
    // for the unit's read-back where the command is polled. A remote
    // write's line names its `origin` (source "gateway"); the operator's
    // has none.
    void sent(int address, const std::string& command, const std::optional<ParamValue>& value,
              const std::optional<RemoteOrigin>& origin = std::nullopt);
    // A write that did not go out, and why.
    void refused(int address, const std::string& command, const std::optional<ParamValue>& value,
                 const std::string& reason,
                 const std::optional<RemoteOrigin>& origin = std::nullopt);
    // The same for a write an alarm made (its laser off): source "alarm",
    // with the alarm's cause.
    void sent(int address, const std::string& command, const ParamValue& value,
              const AlarmOrigin& alarm);
    void refused(int address, const std::string& command, const ParamValue& value,
                 const std::string& reason, const AlarmOrigin& alarm);
    // The operator acknowledged the alarm of `address`.
    void acknowledged(int address, const AlarmOrigin& alarm);
    // A current ramp's one line: from `start` (none when it stopped before
    // the unit's target was read) to `goal`; `stoppedBecause` when it ended
    // short of the goal.
    void ramped(int address, std::optional<double> start, double goal,
                const std::optional<std::string>& stoppedBecause,
                const std::optional<RemoteOrigin>& origin = std::nullopt);

    // The values a pass read: the units' last values, and the read-backs
    // that lines wait for.
    void observe(const std::vector<Measurement>& arrived);
    // Writes every waiting line without its read-back.
    void flush();

  private:
    struct Held {
        AuditEntry entry;
        // When the write's turn in the connection's queue had passed; 0
        // until then. Set on the driver thread.
        std::shared_ptr<std::atomic<double>> sentAt;
    };

    AuditEntry entryOf(int address, const std::string& command,
                       const std::optional<ParamValue>& value,
                       const std::optional<RemoteOrigin>& origin) const;
    // Holds `entry` for the read-back of its unit's next pass, or writes it.
    void hold(AuditEntry entry);
    void write(const AuditEntry& entry);

    Hooks _hooks;
    std::unique_ptr<AuditLog> _log;
    // The newest value of each (address, command) a pass read.
    std::map<std::pair<int, std::string>, std::optional<ReplyValue>> _last;
    // Lines waiting for their read-back, in the order they were sent.
    std::vector<Held> _held;
};

}  // namespace kalvix
