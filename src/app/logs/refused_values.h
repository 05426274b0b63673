#pragma once
// What the operator is told of a value that did not go out or was not taken:
// beyond a limit, refused by the unit, or not sent for want of a bus. The
// field the value came from snaps back to what the unit reports, so it keeps
// a mark, with the reason as its tooltip and description, until its next
// edit; the failure log keeps each refusal with its channel, and the status
// bar names every refusing channel of an All Channels value. GUI thread only.
#include <wx/string.h>

#include <optional>
#include <string>
#include <vector>

#include "app/logs/failure_sink.h"
#include "app/safety/limit_gate.h"

namespace kalvix {

class ChannelsLines;
class DriverField;

class RefusedValues {
  public:
    RefusedValues(const ChannelsLines& grid, FailureSink& failures)
        : _grid(grid), _failures(failures) {}

    // The limits refused the value of `command` set in the field of `address`
    // (0: All Channels), for each unit of `refusals`.
    void beyondLimits(int address, const std::string& command,
                      const std::vector<ChannelRefusal>& refusals);
    // A send to `address` that the unit or the bus did not take; `message`
    // as the failure log shows it.
    void notTaken(std::optional<int> address, const std::string& command, const wxString& message);
    // A worker's failure: a failed send marks its field; polling that ended
    // marks none.
    void failed(const WorkerFailureEvent& failure);

    // The grid's field of `command` at `address` (0: All Channels), or null.
    DriverField* field(std::optional<int> address, const std::string& command) const;

  private:
    void _mark(std::optional<int> address, const std::string& command, const wxString& reason);

    const ChannelsLines& _grid;
    FailureSink& _failures;
};

}  // namespace kalvix
