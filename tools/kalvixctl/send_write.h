#pragma once
// set and apply send each value through the write path, waiting for it:
// at once, or, for a Laser Current Target of a lasing unit whose limits name
// a ramp, in steps at the ramp's pace, each one reported on standard error.
// Every value that goes out has its line in the audit log.
#include <optional>
#include <ostream>

#include "host/bus_session.h"
#include "host/interrupt.h"
#include "write/write_guard.h"

namespace kalvix::ctl {

// The unit's reply in `result`; CommFailure when it sent none.
Measurement measurementOf(SendResult result, Address address);

// Sends `write` (its limits checked already) and returns the unit's reply
// to the last value sent. `before`: what the unit held, where read. A ramp
// reads the interlock and the error code before each step; either, or a
// stop request, ends it after the step in flight with CommFailure. The
// link's errors propagate.
Measurement sendWrite(const PlannedWrite& write, std::optional<ReplyValue> before,
                      WriteGuard& guard, BusSession& session, std::ostream& err,
                      const InterruptRequest& interrupt);

}  // namespace kalvix::ctl
