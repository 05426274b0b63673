#pragma once
// A new Laser Current Target taken to a lasing unit in steps, as a limits
// file's ramp asks: a jump of the target is a jump of the light, and a diode
// that is driven hard at once may not survive it. The panel and kalvixctl
// run the same plan; each host sends the steps in its own way (the panel
// through its connection's queue, kalvixctl directly) and tells the plan
// when a step went out, so that the pace holds on the wire.
//
// Every number here is in device units, as sent: mA and mA per second.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/drivers.h"
#include "formats/limits.h"
#include "link/values.h"

namespace kalvix {

// The command a ramp moves.
inline constexpr std::string_view RAMPED_COMMAND = "LCT";

// How fast a unit's target may move.
struct RampPace {
    double step = 0.0;  // the largest change one send makes
    double rate = 0.0;  // the fastest the target moves, per second
    // The least time between two sends: a full step at the rate, also before
    // a last step that is smaller, so no two steps ever come closer.
    std::chrono::steady_clock::duration interval() const;
};

// The ramp a unit's limits name, in device units; none without one.
std::optional<RampPace> rampPaceOf(const UnitLimits* limits);

class CurrentRamp {
  public:
    using Clock = std::chrono::steady_clock;

    // From the target the unit holds now (read from it, never the shown value:
    // a change at the unit's front panel must not be jumped over).
    CurrentRamp(RampPace pace, double from, double goal);

    // A new goal from the same operator: the ramp goes on from where it is,
    // at its pace, towards this one.
    void retarget(double goal);

    bool reached() const { return _last == _goal; }
    double goal() const { return _goal; }
    // The value last sent, or the start while none was.
    double last() const { return _last; }
    // The value of the next step: a full step towards the goal, or the goal.
    double next() const;
    // The earliest the next step may go out: at once for the first.
    Clock::time_point due() const;
    // A step went out at `at` (when its exchange ended, so that the next one
    // waits from a moment the unit surely had it).
    void sent(double value, Clock::time_point at);

    int stepsSent() const { return _stepsSent; }
    // Those sent and those still to go to the present goal.
    int stepsPlanned() const;

  private:
    RampPace _pace;
    double _last;
    double _goal;
    std::optional<Clock::time_point> _lastSentAt;
    int _stepsSent = 0;
};

// Why a running ramp must stop.
struct RampStop {
    enum class Cause { InterlockOpen, UnitError } cause = Cause::UnitError;
    std::int64_t errorCode = 0;
};

// Whether a value of the unit's stops its ramp: the interlock open (bit 0 of
// GS clear) or an error code (GE) other than 0. None for any other command.
std::optional<RampStop> rampStopFor(std::string_view command, const ReplyValue& value);
// "the interlock is open", "error code 5": in English, for kalvixctl.
std::string describeRampStop(const RampStop& stop);

// One step of a ramp, sent at once by a host that talks to the bus itself:
// the unit's interlock and error code are read first (readRampStop), and a
// stop sends nothing; otherwise the plan's next value goes out, `retry`
// saying whether a failed exchange may be tried again, and the plan hears
// that it went. The link's errors propagate, the plan unchanged.
struct RampStep {
    std::optional<RampStop> stop;
    double from = 0.0;   // the value before the step
    double value = 0.0;  // the value sent
    SendResult reply;    // the unit's answer to it
};
RampStep stepCurrentRamp(Drivers& drivers, Address address, CurrentRamp& ramp, bool retry);

// A unit's laser switch and current target, as read from it now.
struct CurrentState {
    bool laserOn = false;
    double target = 0.0;
};

// Reads L and LCT from the unit at `address`; none when it sent no values.
// The link's errors propagate.
std::optional<CurrentState> readCurrentState(Drivers& drivers, Address address);
// Reads the unit's interlock and error code, for a host that does not poll
// them anyway; none while the ramp may go on.
std::optional<RampStop> readRampStop(Drivers& drivers, Address address);

}  // namespace kalvix
