/*
 * Carries one request to its unit, by a single send or as a current ramp. start chooses: it sends
 * at once, sets up the ramp, or ends the job with nothing sent; each later call of step makes at
 * most one ramp step. _sent, _ramp and _shortBecause hold the progress, and outcome and auditEntry
 * are derived from them. start has to come first, since step, retarget and stop do nothing without
 * a ramp.
 */
#include "write/write_job.h"

#include <utility>

#include "write/write_messages.h"

namespace kalvix {

WriteJob::WriteJob(WriteRequest request, std::optional<RampPace> pace,
                   std::optional<std::int64_t> serial, std::optional<ReplyValue> before, bool retry)
    : _request(std::move(request)),
      _pace(pace),
      _serial(serial),
      _before(std::move(before)),
      _retry(retry) {}

void WriteJob::start(Drivers& drivers) {
    const auto* goal = _request.value ? std::get_if<double>(&*_request.value) : nullptr;
    if (_pace && goal && _request.command == RAMPED_COMMAND) {
        const auto state = readCurrentState(drivers, _request.address);
        if (!state) {
            // Sending the goal blind could jump a lasing unit's current.
            _shortBecause = WriteRefusal{write_code::BUS, unitName(_request.address) +
                                                              " sent no laser state; nothing sent"};
            return;
        }
        // The target just read replaces the value given at construction, so the audit line shows
        // what the unit held at the start.
        _before = ReplyValue{state->target};
        if (state->laserOn) {
            _ramp.emplace(*_pace, state->target, *goal);
            return;
        }
        // With the laser off the target goes out at once, as a ramp would send it.
    }
    _send(drivers);
}

void WriteJob::_send(Drivers& drivers) {
    _lastReply = drivers.sendCmd(_request.command, _request.value, _request.address, _retry);
    // Reached only when sendCmd returns: if it throws, the value does not count as sent.
    _sent = true;
}

std::optional<WriteRefusal> WriteJob::refused() const {
    if (_sent || _ramp) return std::nullopt;
    return _shortBecause;
}

bool WriteJob::ramping() const { return _ramp && !_ramp->reached() && !_shortBecause; }

WriteJob::Clock::time_point WriteJob::due() const {
    return _ramp ? _ramp->due() : Clock::time_point{};
}

std::optional<WriteJob::Step> WriteJob::step(Drivers& drivers, Clock::time_point now) {
    if (!ramping() || now < due()) return std::nullopt;
    RampStep step = stepCurrentRamp(drivers, _request.address, *_ramp, _retry);
    if (step.stop) {
        stop(describeRampStop(*step.stop));
        return std::nullopt;
    }
    // Has to copy the reply before the return below moves it out of step.
    _lastReply = step.reply;
    _sent = true;
    return Step{step.from, step.value, std::move(step.reply)};
}

void WriteJob::retarget(double goal) {
    if (_ramp) _ramp->retarget(goal);
}

void WriteJob::stop(std::string_view because) {
    // The first reason stands; a later stop does not overwrite it.
    if (!_ramp || _shortBecause) return;
    _shortBecause = WriteRefusal{write_code::STOPPED, rampStoppedAt(_ramp->last(), because)};
}

WriteOutcome WriteJob::outcome(const std::optional<ReplyValue>& readBack) const {
    if (_shortBecause) return {_shortBecause->code, _shortBecause->message, readBack};
    return {write_code::OK, "sent", readBack};
}

AuditEntry WriteJob::auditEntry(const std::optional<ReplyValue>& readBack) const {
    WriteRequest reached = _request;
    // A retarget changes the goal but not the request: asked for 1.5 and retargeted to 2.0, the
    // line says 2.0.
    if (_ramp) reached.value = ParamValue{_ramp->goal()};
    AuditEntry entry = auditEntryOf(reached, _serial);
    entry.before = _before;
    entry.readBack = readBack;
    // A ramp counts as sent from its start, also where the unit held its
    // goal already or it stopped before its first step.
    const bool stopped = _shortBecause && _shortBecause->code == write_code::STOPPED;
    entry.sent = _sent || _ramp.has_value();
    entry.stopped = stopped;
    // A stop is marked by its own flag, so its message stands alone; a refusal carries its code in
    // front.
    if (stopped)
        entry.reason = _shortBecause->message;
    else if (_shortBecause)
        entry.reason = std::string(_shortBecause->code) + ": " + _shortBecause->message;
    return entry;
}

}  // namespace kalvix
