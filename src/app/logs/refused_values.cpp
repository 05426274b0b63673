/*
 * Reports each refused or failed value to the failure sink and marks the grid field it came from
 * with the reason. The report does not depend on the field: where field() finds none, only the
 * mark is skipped.
 */
#include "app/logs/refused_values.h"

#include "app/grid/channels.h"

namespace kalvix {

// An All Channels value refused by channels 2 and 5 gives two failures with those addresses but
// one mark, on the field of address 0, with both lines as its reason.
void RefusedValues::beyondLimits(int address, const std::string& command,
                                 const std::vector<ChannelRefusal>& refusals) {
    std::vector<ChannelFailure> failures;
    wxString reason;
    for (const ChannelRefusal& refusal : refusals) {
        failures.push_back({refusal.address, refusal.line});
        if (!reason.empty()) reason += "\n";
        reason += refusal.line;
    }
    _failures.report(failures);
    _mark(address, command, reason);
}

void RefusedValues::notTaken(std::optional<int> address, const std::string& command,
                             const wxString& message) {
    _failures.report(address, message);
    _mark(address, command, message);
}

void RefusedValues::failed(const WorkerFailureEvent& failure) {
    if (failure.kind() == WorkerFailureEvent::Kind::PollingEnded) {
        _failures.report(failure);
        return;
    }
    notTaken(failure.address(), failure.command(), FailureSink::describe(failure));
}

DriverField* RefusedValues::field(std::optional<int> address, const std::string& command) const {
    if (!address) return nullptr;
    // The All Channels field is looked up in the first group; with no groups there is none.
    if (*address == 0) {
        const auto& groups = _grid.channels();
        const AllChannels* all = groups.empty() ? nullptr : groups.front()->allChannels();
        return all ? all->field(command) : nullptr;
    }
    const Channels* group = _grid.group(*address);
    const DriverFieldLine* line = group ? group->line(command) : nullptr;
    return line ? line->getField(address) : nullptr;
}

void RefusedValues::_mark(std::optional<int> address, const std::string& command,
                          const wxString& reason) {
    if (DriverField* refused = field(address, command)) refused->markRefused(reason);
}

}  // namespace kalvix
