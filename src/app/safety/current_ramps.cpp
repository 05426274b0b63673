#include "app/safety/current_ramps.h"

#include <wx/intl.h>

#include <algorithm>

#include "app/safety/limit_gate.h"
#include "link/errors.h"
#include "write/write_messages.h"

namespace kalvix {
namespace {

const wxEventTypeTag<wxThreadEvent> RAMP_REPORT(wxNewEventType());

// Why a ramp stopped short, where it stood, in English for the audit log.
std::string stoppedAt(const std::optional<CurrentRamp>& ramp, const std::string& why) {
    return rampStoppedAt(ramp ? std::optional<double>(ramp->last()) : std::nullopt, why);
}

}  // namespace

// What a queued call found, back on the GUI thread.
struct CurrentRamps::Report {
    enum class Kind { Begun, StepSent, Failed } kind = Kind::Failed;
    int address = 0;
    std::uint64_t run = 0;
    CurrentState state;  // Begun
    double value = 0.0;  // StepSent
    CurrentRamp::Clock::time_point at;
};

struct CurrentRamps::Run {
    std::uint64_t id = 0;
    int address = 0;
    RampPace pace;
    double goal = 0.0;
    // The unit's target when the ramp began, once read.
    std::optional<double> start;
    // Once the unit's target was read.
    std::optional<CurrentRamp> ramp;
    wxTimer timer;
    // Who waits for the run's end.
    std::vector<std::function<void()>> whenEnded;
    // Set when the run stops. A call queued before sees it on the driver
    // thread and sends nothing: once stopped, nothing further goes out.
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

CurrentRamps::CurrentRamps(Hooks hooks) : _hooks(std::move(hooks)) {
    Bind(RAMP_REPORT, &CurrentRamps::onReport, this);
    _relay.setReceiver(this);
}

CurrentRamps::~CurrentRamps() { stopAll(); }

bool CurrentRamps::take(int address, double goal) {
    if (const auto found = _runs.find(address); found != _runs.end()) {
        Run& run = *found->second;
        run.goal = goal;
        if (run.ramp) run.ramp->retarget(goal);
        return true;
    }
    const auto pace = _hooks.pace(address);
    if (!pace) return false;
    auto run = std::make_unique<Run>();
    run->id = ++_lastRunId;
    run->address = address;
    run->pace = *pace;
    run->goal = goal;
    // Later, not in the timer's own handler: the step may end the run, and
    // the timer with it.
    run->timer.Bind(wxEVT_TIMER, [this, address, id = run->id](wxTimerEvent&) {
        CallAfter([this, address, id] {
            // Unless the run stopped meanwhile, and another began.
            if (const auto found = _runs.find(address);
                found != _runs.end() && found->second->id == id)
                sendStep(address);
        });
    });
    // The unit's own target, read in the queue's turn: whatever was changed at
    // its front panel or queued before is where the ramp starts.
    const bool queued = queue(*run, [address](Drivers& drivers) {
        Report report;
        if (const auto state = readCurrentState(drivers, address)) {
            report.kind = Report::Kind::Begun;
            report.state = *state;
        }
        return report;
    });
    if (!queued) return false;
    _runs.emplace(address, std::move(run));
    return true;
}

bool CurrentRamps::queue(const Run& run, std::function<Report(Drivers&)> call) {
    Connection* connection = _hooks.connection();
    if (!connection) return false;
    return connection->callAfterQueued([connection, relay = &_relay, stopped = run.stopped,
                                        address = run.address, id = run.id,
                                        call = std::move(call)] {
        using Kind = WorkerFailureEvent::Kind;
        Drivers* drivers = connection->drivers();
        if (*stopped || !drivers) return;
        Report report;
        try {
            report = call(*drivers);
            if (report.kind == Report::Kind::Failed)
                connection->publishFailure(
                    WorkerFailureEvent(Kind::SendNotTaken, address, std::string(RAMPED_COMMAND)));
        } catch (const SerialStoppedError&) {
            // The connection is being shut down: no news to the one shutting it.
            return;
        } catch (const std::exception& error) {
            connection->publishFailure(WorkerFailureEvent(
                Kind::SendFailed, address, std::string(RAMPED_COMMAND), error.what()));
        }
        report.address = address;
        report.run = id;
        wxThreadEvent event(RAMP_REPORT);
        event.SetPayload(report);
        relay->post(event);
    });
}

void CurrentRamps::onReport(wxThreadEvent& event) {
    const auto report = event.GetPayload<Report>();
    const auto found = _runs.find(report.address);
    // A report of a run that stopped, or of one before it.
    if (found == _runs.end() || found->second->id != report.run) return;
    Run& run = *found->second;
    switch (report.kind) {
        case Report::Kind::Failed:
            // The failure is in the failure log already.
            return stop(report.address, "current ramp stopped: the unit did not take a step");
        case Report::Kind::Begun:
            run.start = report.state.target;
            if (!report.state.laserOn) {
                // No light, nothing to ramp: the goal goes out as without a ramp.
                // Sent before the run ends, so that its line's read-back follows it.
                if (Connection* connection = _hooks.connection())
                    connection->send_cmd_async(std::string(RAMPED_COMMAND), ParamValue{run.goal},
                                               report.address);
                return stop(report.address);
            }
            run.ramp.emplace(run.pace, report.state.target, run.goal);
            return schedule(report.address);
        case Report::Kind::StepSent:
            run.ramp->sent(report.value, report.at);
            _hooks.showStep(Measurement(std::string(RAMPED_COMMAND), ParamValue{report.value},
                                        ReplyValue{report.value}, report.address));
            return schedule(report.address);
    }
}

void CurrentRamps::schedule(int address) {
    Run& run = *_runs.at(address);
    if (run.ramp->reached()) return stop(address);
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(run.ramp->due() - CurrentRamp::Clock::now());
    if (wait.count() <= 0) return sendStep(address);
    run.timer.StartOnce(static_cast<int>(wait.count()));
}

void CurrentRamps::sendStep(int address) {
    Run& run = *_runs.at(address);
    // A new goal may be where the ramp stands already.
    if (run.ramp->reached()) return stop(address);
    const double value = run.ramp->next();
    const bool queued = queue(run, [address, value](Drivers& drivers) {
        Report report;
        const SendResult result = drivers.sendCmd(RAMPED_COMMAND, ParamValue{value}, address, true);
        if (std::holds_alternative<Measurement>(result)) report.kind = Report::Kind::StepSent;
        report.value = value;
        report.at = CurrentRamp::Clock::now();
        return report;
    });
    // The bus went away; the window hears of that on its own.
    if (!queued) stop(address, "current ramp stopped: the bus is not connected");
}

void CurrentRamps::observe(const std::vector<Measurement>& arrived) {
    if (_runs.empty()) return;
    // An open interlock also sets an error code: the interlock is the news.
    std::map<int, RampStop> stops;
    for (const Measurement& measurement : arrived) {
        if (!measurement.address || !measurement.value || !running(*measurement.address)) continue;
        const auto cause = rampStopFor(measurement.command, *measurement.value);
        if (!cause) continue;
        const auto [known, added] = stops.emplace(*measurement.address, *cause);
        if (!added && cause->cause == RampStop::Cause::InterlockOpen) known->second = *cause;
    }
    for (const auto& [address, cause] : stops) {
        const Run& run = *_runs.at(address);
        const wxString at = run.ramp
                                ? shownDeviceValue(std::string(RAMPED_COMMAND), run.ramp->last())
                                : wxString("-");
        stop(address, stoppedAt(run.ramp, describeRampStop(cause)));
        _hooks.report(
            address,
            cause.cause == RampStop::Cause::InterlockOpen
                ? wxString::Format(_("Current ramp stopped at %s: the interlock is open"), at)
                : wxString::Format(_("Current ramp stopped at %s: error code %lld"), at,
                                   static_cast<long long>(cause.errorCode)));
    }
}

void CurrentRamps::stop(int address, const std::optional<std::string>& stoppedBecause) {
    const auto found = _runs.find(address);
    if (found == _runs.end()) return;
    Run& run = *found->second;
    run.stopped->store(true);
    run.timer.Stop();
    const std::optional<double> start = run.start;
    const double goal = run.goal;
    const std::vector<std::function<void()>> waiting = std::move(run.whenEnded);
    _runs.erase(found);
    if (_hooks.ended) _hooks.ended(address, start, goal, stoppedBecause);
    for (const auto& done : waiting) done();
}

bool CurrentRamps::whenEnded(int address, std::function<void()> done) {
    const auto found = _runs.find(address);
    if (found == _runs.end()) return false;
    found->second->whenEnded.push_back(std::move(done));
    return true;
}

void CurrentRamps::stopAll() {
    while (!_runs.empty()) {
        const Run& run = *_runs.begin()->second;
        stop(run.address, stoppedAt(run.ramp, "the connection ended"));
    }
}

}  // namespace kalvix
