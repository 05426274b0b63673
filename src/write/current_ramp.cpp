/*
 * Plans a stepped change of a current target and carries it out one send at a time. rampPaceOf
 * scales the configured pace to device units, and CurrentRamp keeps the last value, the goal and
 * the time of the last send. Its next() and due() only propose; the plan moves when sent() is
 * called. stepCurrentRamp reads the stop conditions, sends and then records the step, but it does
 * not look at due(), so the caller has to wait for that time first.
 */
#include "write/current_ramp.h"

#include <cmath>

#include "driver/quantities.h"

namespace kalvix {
namespace {

// A remainder this close to a whole number of steps is that number: steps of
// 0.1 A are 100 mA apart however the decimal travelled.
constexpr double SLACK = 1e-9;

// A result that is no Measurement gives none, just like a measurement without a usable value, so
// callers have one case to handle.
std::optional<ParamValue> readValue(Drivers& drivers, std::string_view command, Address address) {
    const SendResult result = drivers.sendCmd(command, std::nullopt, address, true);
    const auto* measurement = std::get_if<Measurement>(&result);
    return measurement ? paramValueOf(measurement->value) : std::nullopt;
}

// A bool or text gives none, so a switch state is never taken for a current of 0 or 1.
std::optional<double> numberOf(const std::optional<ParamValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* decimal = std::get_if<double>(&*value)) return *decimal;
    if (const auto* integer = std::get_if<std::int64_t>(&*value))
        return static_cast<double>(*integer);
    return std::nullopt;
}

}  // namespace

std::chrono::steady_clock::duration RampPace::interval() const {
    // Rounded up to a whole clock tick, because rounding down would let two sends come closer than
    // the rate allows. A step of 100 mA at 50 mA/s gives 2 s.
    return std::chrono::ceil<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(step / rate));
}

std::optional<RampPace> rampPaceOf(const UnitLimits* limits) {
    if (!limits || !limits->rampStep || !limits->rampRate) return std::nullopt;
    const double factor = quantity(RAMPED_COMMAND)->factor;
    return RampPace{*limits->rampStep * factor, *limits->rampRate * factor};
}

CurrentRamp::CurrentRamp(RampPace pace, double from, double goal)
    : _pace(pace), _last(from), _goal(goal) {}

void CurrentRamp::retarget(double goal) { _goal = goal; }

double CurrentRamp::next() const {
    // The goal itself is returned for the last step, since reached() compares exactly and a sum of
    // steps might just miss it. From 250 to 480 in steps of 100 the values are 350, 450 and 480;
    // copysign makes the same work downwards.
    const double remaining = _goal - _last;
    if (std::abs(remaining) <= _pace.step * (1.0 + SLACK)) return _goal;
    return _last + std::copysign(_pace.step, remaining);
}

CurrentRamp::Clock::time_point CurrentRamp::due() const {
    // The clock's epoch is long past: a host may subtract the present from it.
    return _lastSentAt ? *_lastSentAt + _pace.interval() : Clock::time_point{};
}

void CurrentRamp::sent(double value, Clock::time_point at) {
    _last = value;
    _lastSentAt = at;
    ++_stepsSent;
}

int CurrentRamp::stepsPlanned() const {
    // The slack keeps a rounding error from adding a step: 3.0000000001 steps to go count as 3,
    // while 2.3 also count as 3.
    const double toGo = std::abs(_goal - _last) / _pace.step;
    return _stepsSent + static_cast<int>(std::ceil(toGo - SLACK));
}

std::optional<RampStop> rampStopFor(std::string_view command, const ReplyValue& value) {
    const auto* number = std::get_if<std::int64_t>(&value);
    if (!number) return std::nullopt;
    if (command == STATUS_COMMAND && !interlockClosed(*number))
        return RampStop{RampStop::Cause::InterlockOpen, 0};
    if (command == ERROR_CODE_COMMAND && *number != 0) return RampStop{RampStop::Cause::UnitError, *number};
    return std::nullopt;
}

std::string describeRampStop(const RampStop& stop) {
    if (stop.cause == RampStop::Cause::InterlockOpen) return "the interlock is open";
    return "error code " + std::to_string(stop.errorCode);
}

std::optional<CurrentState> readCurrentState(Drivers& drivers, Address address) {
    const auto laser = readValue(drivers, LASER_SWITCH_COMMAND, address);
    const auto target = numberOf(readValue(drivers, RAMPED_COMMAND, address));
    const auto* on = laser ? std::get_if<bool>(&*laser) : nullptr;
    if (!on || !target) return std::nullopt;
    return CurrentState{*on, *target};
}

RampStep stepCurrentRamp(Drivers& drivers, Address address, CurrentRamp& ramp, bool retry) {
    RampStep step;
    step.from = ramp.last();
    // A stop returns before value and reply are filled in, so callers must look at stop first.
    step.stop = readRampStop(drivers, address);
    if (step.stop) return step;
    step.value = ramp.next();
    step.reply = drivers.sendCmd(RAMPED_COMMAND, ParamValue{step.value}, address, retry);
    // Reached only when sendCmd did not throw, so after a link error next() proposes the same
    // value again.
    ramp.sent(step.value, CurrentRamp::Clock::now());
    return step;
}

std::optional<RampStop> readRampStop(Drivers& drivers, Address address) {
    // The interlock is asked first and is the cause named when both apply. A value that can't be
    // read is passed over and does not stop the ramp.
    for (const std::string_view command : {STATUS_COMMAND, ERROR_CODE_COMMAND}) {
        const auto value = readValue(drivers, command, address);
        if (!value) continue;
        if (const auto stop = rampStopFor(command, *replyValueOf(value))) return stop;
    }
    return std::nullopt;
}

}  // namespace kalvix
