#pragma once
// The panel's current ramps: a Laser Current Target an operator sets for a
// unit whose limits name a ramp goes out in steps while its laser is on.
// Each step is one call in the connection's queue, so polling goes on
// between steps; the next is timed from when the last one's exchange ended,
// so the pace holds on the wire however long the queue was. One ramp per
// unit: a new target replaces the goal of the one running.
//
// GUI thread, but for the queued calls, which run on the driver thread, read
// nothing of this object and come back as posted events.
#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/connections.h"
#include "connection/event_relay.h"
#include "write/current_ramp.h"

namespace kalvix {

class CurrentRamps : public wxEvtHandler {
  public:
    struct Hooks {
        // The connection the steps go through; null while there is none.
        std::function<Connection*()> connection;
        // The pace of the unit's ramp; none when its limits name none.
        std::function<std::optional<RampPace>(int address)> pace;
        // A step went out: the unit's field shows it.
        std::function<void(const Measurement&)> showStep;
        // A ramp stopped before its goal for a reason the operator must see.
        std::function<void(int address, const wxString& message)> report;
        // A ramp ended: from `start` (none when it ended before the unit's
        // target was read) towards `goal`, with, when it stopped short, why
        // (in English, for the audit log). May be left empty.
        std::function<void(int address, std::optional<double> start, double goal,
                           const std::optional<std::string>& stoppedBecause)>
            ended;
    };

    explicit CurrentRamps(Hooks hooks);
    ~CurrentRamps() override;
    CurrentRamps(const CurrentRamps&) = delete;
    CurrentRamps& operator=(const CurrentRamps&) = delete;

    // Takes a new target (device units) for `address` over when its limits
    // name a ramp: the unit's laser and target are read in the queue's turn,
    // then the goal goes out at once (laser off) or in steps. A ramp running
    // there takes the new goal instead. False when there is no ramp to run
    // or the bus is gone: the caller sends as it always does.
    bool take(int address, double goal);
    // Values the polling read: an open interlock or an error code stops
    // that unit's ramp, and the operator is told.
    void observe(const std::vector<Measurement>& arrived);
    // Stops every ramp; nothing further goes out (a disconnect, the close).
    void stopAll();
    // Calls `done` once the ramp running at `address` ends, however it ends
    // (after the `ended` hook). False when none runs there.
    bool whenEnded(int address, std::function<void()> done);

    bool running(int address) const { return _runs.count(address) != 0; }
    // Whether a new target for `address` goes to a ramp: one runs, or its
    // limits name one.
    bool hasRamp(int address) const { return running(address) || _hooks.pace(address); }

  private:
    struct Run;
    struct Report;

    void onReport(wxThreadEvent& event);
    // Sends the next step when it is due, or ends the run at its goal.
    void schedule(int address);
    void sendStep(int address);
    // Ends the run; `stoppedBecause` when short of its goal.
    void stop(int address, const std::optional<std::string>& stoppedBecause = std::nullopt);
    // Queues `call` on the connection's driver thread; false when not connected.
    bool queue(const Run& run, std::function<Report(Drivers&)> call);

    Hooks _hooks;
    // Every unit's running ramp, by address.
    std::map<int, std::unique_ptr<Run>> _runs;
    std::uint64_t _lastRunId = 0;
    // Carries the driver thread's reports here; they die with it.
    EventRelay _relay;
};

}  // namespace kalvix
