#pragma once
// The audit log: one JSON line per value sent, or refused, on an operator's
// behalf, appended to a file that is only ever appended to and synced line by
// line, so that a crash loses at most the line being written. Who (login name,
// host, which program), what (unit, command, the value before and the value
// asked for), the decision, and what the unit reported afterwards.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "link/values.h"

namespace kalvix {

// The file cannot be opened or a line cannot be written in full: the caller
// must show it, never drop it.
class AuditLogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AuditEntry {
    double time = 0.0;             // seconds since the epoch
    std::string source{};          // "panel", "kalvixctl", "gateway"
    std::optional<int> address{};  // 0 for every unit at once; none for a unit without address
    std::optional<std::int64_t> serial{};
    std::string command{};
    std::optional<ReplyValue> before{};     // what the unit reported before, if known
    std::optional<ParamValue> requested{};  // none for an action without value
    bool sent = false;
    std::string reason{};                  // why it was refused or stopped; empty when sent
    std::optional<ReplyValue> readBack{};  // what the unit reported afterwards, if known
    // A remote write's: who asked for it (as the commander names itself) and
    // the gateway's own broker client id. Empty for a local write, and then
    // left out of the line (they follow "source" in it).
    std::string commander{};
    std::string clientId{};
    // Sent, but ended before all of it went out (a ramp that stopped short of
    // its goal): the decision reads "stopped", with its reason.
    bool stopped = false;
    // The alarm behind the line, by its cause ("interlock open"): the laser
    // off an alarm sent (source "alarm"), or an acknowledgement. Empty for
    // any other line, and then left out (it follows "source" and a remote
    // write's names).
    std::string cause{};
    // The operator acknowledged the alarm of `cause`: the decision reads
    // "acknowledged", and the command is null, as nothing went to a unit.
    bool acknowledged = false;
};

// The entry's line, without its line end:
// {"time":"…Z","user":"…","host":"…","source":"kalvixctl","address":3,
//  (a remote write has "commander":"…","client":"…" after "source", an
//  alarm's line "cause":"…")
//  "serial":1003,"command":"LCT","before":1500.0,"requested":2500.0,
//  "decision":"refused","reason":"…","readBack":null}
// (decision "sent", "refused", "stopped" or "acknowledged").
std::string auditLine(const AuditEntry& entry, const std::string& user, const std::string& host);

class AuditLog {
  public:
    // Opens (creates) the file for appending; throws AuditLogError.
    explicit AuditLog(const std::filesystem::path& file);
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    // Appends the entry's line and syncs it to the disk; throws AuditLogError
    // when it is not written in full. Not thread-safe: one writer per log.
    void append(const AuditEntry& entry);
    const std::filesystem::path& file() const { return _file; }

  private:
    std::filesystem::path _file;
    int _fd = -1;
    std::string _user;
    std::string _host;
};

}  // namespace kalvix
