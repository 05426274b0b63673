#pragma once
// `set L 1` under --limits (or with --confirm): the laser goes on only when
// the user named the unit once more with --confirm ADDRESS, the unit's
// checks hold (values fresh, error code 0, interlock closed, temperature
// settled in its TEC window, current target within its limit) and a
// countdown on standard error ran out without a Ctrl-C.
#include <ostream>

#include "host/interrupt.h"
#include "invocation.h"
#include "host/bus_session.h"
#include "write/write_guard.h"

namespace kalvix::ctl {

// The seconds between the checks holding and the laser going on.
inline constexpr int LASER_ON_COUNTDOWN_SECONDS = 3;

// Whether the invocation switches a laser on and must be confirmed.
bool needsLaserConfirmation(const Invocation& invocation);

// Before the port opens: false, with one line on `err`, for a laser-on that
// must be confirmed but names no unit or another one with --confirm, and
// for a broadcast that would switch every laser on under --limits.
bool laserOnAllowed(const Invocation& invocation, std::ostream& err);

// On the bus, before the set: reads the unit until its checks hold (for at
// most its settle time and a little more), prints them and the countdown on
// `err`. Throws LimitRefused when a check fails, CommFailure("interrupted")
// on Ctrl-C; nothing is sent either way.
void confirmLaserOn(const Invocation& invocation, BusSession& session, WriteGuard& guard,
                    std::ostream& err, const InterruptRequest& interrupt);

}  // namespace kalvix::ctl
