#pragma once
// set LCT on a unit whose limits name a ramp: with its laser on, the new
// target goes out in steps at the ramp's pace, each one reported on standard
// error; with the laser off it goes out at once.
#include <functional>
#include <ostream>

#include "driver/drivers.h"
#include "write/current_ramp.h"
#include "host/interrupt.h"

namespace kalvix::ctl {

// Called for each value that went out, with the target before it and the
// unit's reply: for the audit log.
using RampSent = std::function<void(double before, double value, const Measurement& reply)>;

// Takes the unit's target to `goal` and returns the unit's reply to the last
// value sent. Before each step the interlock and the error code are read;
// either, or a stop request, ends the ramp after the step in flight with
// CommFailure. The link's errors propagate.
Measurement rampCurrent(Drivers& drivers, Address target, double goal, RampPace pace,
                        const InterruptRequest& interrupt, std::ostream& err, const RampSent& sent);

}  // namespace kalvix::ctl
