#pragma once
// One checked request on its way to one unit: the value sent at once, or a
// Laser Current Target taken to a lasing unit in steps at its ramp's pace;
// then, from the unit's read-back, the audit line and the outcome, a code
// and a message every host gives alike. A host drives it where it holds the
// bus: kalvixctl at once, waiting for each step; the gateway between two
// polls, one exchange at a time. Not thread-safe: one owner, on the thread
// that talks to the bus.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/drivers.h"
#include "formats/audit_log.h"
#include "link/values.h"
#include "write/current_ramp.h"
#include "write/write_checks.h"
#include "write/write_request.h"

namespace kalvix {

// What became of a write: write_code::OK and "sent", or why not all of it
// went out; with what the unit read back, where it did.
struct WriteOutcome {
    std::string_view code = write_code::OK;
    std::string message = "sent";
    std::optional<ReplyValue> readBack;

    bool ok() const { return code == write_code::OK; }
};

class WriteJob {
  public:
    using Clock = CurrentRamp::Clock;

    // A step of a ramp that went out.
    struct Step {
        double from = 0.0;  // the target before it
        double value = 0.0;
        SendResult reply;
    };

    // `request` passed its checks and names one unit. `pace`: the unit's
    // ramp, where its limits name one. `serial` and `before` (the value the
    // unit held, where known) go to the audit line. `retry`: whether a failed
    // exchange may be tried again; a host that answers for each exchange
    // itself says no, since a second try could set a value twice.
    WriteJob(WriteRequest request, std::optional<RampPace> pace, std::optional<std::int64_t> serial,
             std::optional<ReplyValue> before, bool retry);

    // Sends the value, or, for a target the unit ramps, reads its laser and
    // target first (never the shown value: a change at its front panel must
    // not be jumped over) and sends nothing more now while the laser is on,
    // the goal at once while it is off. A unit that does not say ends the
    // job with nothing sent. The link's errors propagate.
    void start(Drivers& drivers);

    // Whether ramp steps are still to go out, and from when the next may.
    bool ramping() const;
    Clock::time_point due() const;
    // The next step once it is due, unless the unit's interlock or error
    // code stops the ramp first (nothing sent then, and the job ends short).
    // None when nothing went out. The link's errors propagate.
    std::optional<Step> step(Drivers& drivers, Clock::time_point now);
    // A new goal for a running ramp: it goes on from where it is.
    void retarget(double goal);
    // Ends a ramp short of its goal (the bus is lost, an exchange failed,
    // a stop was asked for): `because` in English.
    void stop(std::string_view because);

    const WriteRequest& request() const { return _request; }
    // Why nothing of the request went out, where start() ended it so.
    std::optional<WriteRefusal> refused() const;
    // The reply to the value last sent (a ramp's last step); none before.
    const std::optional<SendResult>& lastReply() const { return _lastReply; }
    const std::optional<CurrentRamp>& ramp() const { return _ramp; }

    // The outcome once nothing more goes out, with the unit's read-back.
    WriteOutcome outcome(const std::optional<ReplyValue>& readBack) const;
    // The audit line of the request, stamped now, its value the goal reached
    // for: the value before, sent or not, a stop and its reason, the read-back.
    AuditEntry auditEntry(const std::optional<ReplyValue>& readBack) const;

  private:
    // Sends the request's value (none: its action) as it stands.
    void _send(Drivers& drivers);

    WriteRequest _request;
    std::optional<RampPace> _pace;
    std::optional<std::int64_t> _serial;
    std::optional<ReplyValue> _before;
    bool _retry;
    std::optional<CurrentRamp> _ramp;
    std::optional<SendResult> _lastReply;
    bool _sent = false;
    // Why not all of the request went out; none while all did or may.
    std::optional<WriteRefusal> _shortBecause;
};

}  // namespace kalvix
