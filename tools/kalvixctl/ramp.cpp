/*
 * Moves one unit's current target to a goal. The laser state is read first and picks the path: a
 * single send with the laser off, or a loop that waits until a step is due, sends it, hands it to
 * the `sent` callback and prints progress.
 */
#include "ramp.h"

#include "host/bus_session.h"

namespace kalvix::ctl {
namespace {

Measurement replyOf(SendResult result, Address address) {
    if (auto* measurement = std::get_if<Measurement>(&result)) return std::move(*measurement);
    throw CommFailure(unitName(address) + " did not take " + std::string(RAMPED_COMMAND));
}

}  // namespace

Measurement rampCurrent(Drivers& drivers, Address target, double goal, RampPace pace,
                        const InterruptRequest& interrupt, std::ostream& err,
                        const RampSent& sent) {
    const std::string command(RAMPED_COMMAND);
    const auto state = readCurrentState(drivers, target);
    if (!state) throw CommFailure(unitName(target) + " sent no laser state");
    if (!state->laserOn) {
        Measurement reply = replyOf(drivers.sendCmd(command, goal, target, true), target);
        sent(state->target, goal, reply);
        return reply;
    }
    CurrentRamp ramp(pace, state->target, goal);
    std::optional<Measurement> reply;
    while (!ramp.reached()) {
        // The wait for the step's due time is also where a stop request is noticed, so the unit
        // stays at the last value sent.
        if (interrupt.waitFor(ramp.due() - CurrentRamp::Clock::now()))
            throw CommFailure("interrupted");
        RampStep step = stepCurrentRamp(drivers, target, ramp, true);
        // Checked before the reply is used: a stopped step ends the ramp with the last value in
        // the message, and `sent` is not called for it.
        if (step.stop)
            throw CommFailure(unitName(target) + ": " +
                              rampStoppedAt(ramp.last(), describeRampStop(*step.stop)));
        reply = replyOf(std::move(step.reply), target);
        // Called only once replyOf has found a measurement, so a step without one throws before it
        // is recorded.
        sent(step.from, step.value, *reply);
        err << command << ' ' << shownValueText(command, step.from) << " \u2192 "
            << shownValueText(command, step.value) << " (" << ramp.stepsSent() << '/'
            << ramp.stepsPlanned() << ')' << std::endl;
    }
    // A goal the unit held already needs no step; its answer to a read says so.
    if (!reply) reply = replyOf(drivers.sendCmd(command, std::nullopt, target, true), target);
    return std::move(*reply);
}

}  // namespace kalvix::ctl
