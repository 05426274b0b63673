/*
 * Sends one value through a WriteJob and blocks until it is done. After the start the job is
 * either refused, finished with a single reply, or ramping; a ramp is driven from here, step by
 * step, until the job stops ramping. The guard gets one audit entry for a direct write and one
 * record per step for a ramp.
 */
#include "send_write.h"

#include <string>

#include "write/write_job.h"
#include "write/write_messages.h"

namespace kalvix::ctl {
namespace {

Measurement replyOf(const SendResult& result, Address address, const std::string& command) {
    if (const auto* measurement = std::get_if<Measurement>(&result)) return *measurement;
    throw CommFailure(unitName(address) + " did not take " + command);
}

}  // namespace

// Tells a missing connection from the rest: a result that is neither a measurement nor
// NotConnected is reported as a closed port.
Measurement measurementOf(SendResult result, Address address) {
    if (auto* measurement = std::get_if<Measurement>(&result)) return std::move(*measurement);
    if (std::holds_alternative<NotConnected>(result)) {
        throw CommFailure(unitName(address) + " is not connected");
    }
    throw CommFailure("the port closed");
}

Measurement sendWrite(const PlannedWrite& write, std::optional<ReplyValue> before,
                      WriteGuard& guard, BusSession& session, std::ostream& err,
                      const InterruptRequest& interrupt) {
    Drivers& drivers = session.drivers();
    const Address address = write.address;
    // The ramp pace and serial number come from the guard by address. `before` is moved into the
    // job, so it must not be read below this point.
    WriteJob job({WriteOrigin::Kalvixctl, address, write.command, write.value},
                 rampPaceOf(guard.unitLimits(address)), guard.serialOf(address),
                 std::move(before), true);
    job.start(drivers);
    // Must come before the last reply is dereferenced, since a refused job ends here with its own
    // message.
    if (const auto refusal = job.refused()) throw CommFailure(refusal->message);
    if (!job.ramp()) {
        Measurement reply = measurementOf(*job.lastReply(), address);
        guard.audit(job.auditEntry(reply.value));
        return reply;
    }
    // Every step is a value sent, with a line of its own in the audit log.
    std::optional<Measurement> reply;
    while (job.ramping()) {
        if (interrupt.waitFor(job.due() - WriteJob::Clock::now()))
            throw CommFailure("interrupted");
        const auto step = job.step(drivers, WriteJob::Clock::now());
        // No step was taken this time, so the loop asks again whether the job is still ramping and
        // waits for its due time.
        if (!step) continue;
        reply = replyOf(step->reply, address, write.command);
        // The value before this step is the step's own `from`, not the `before` passed in, so the
        // entries form a chain: 1 to 2, then 2 to 3.
        guard.sent({address, write.command, step->value}, ReplyValue{step->from}, reply->value);
        const CurrentRamp& ramp = *job.ramp();
        err << write.command << ' ' << shownValueText(write.command, step->from) << " \u2192 "
            << shownValueText(write.command, step->value) << " (" << ramp.stepsSent() << '/'
            << ramp.stepsPlanned() << ')' << std::endl;
    }
    // Leaving the loop does not prove that the goal was reached; a ramp that ended badly is turned
    // into CommFailure here, before any reply is returned.
    if (const WriteOutcome outcome = job.outcome(std::nullopt); !outcome.ok())
        throw CommFailure(unitName(address) + ": " + outcome.message);
    // A goal the unit held already needs no step; its answer to a read says so.
    if (!reply)
        reply = replyOf(drivers.sendCmd(write.command, std::nullopt, address, true), address,
                        write.command);
    return std::move(*reply);
}

}  // namespace kalvix::ctl
