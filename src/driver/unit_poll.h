#pragma once
// One poll of one unit: its commands in order, each exchanged once, by the
// panel's polling thread, kalvixctl poll and kalvix-gateway alike.
//
// The failure policy: the first exchange that fails (a time-out, a wrong or
// spoilt answer, the port failing under it) or finds the unit not connected
// ends that unit's part of the pass. Its remaining commands are not sent and
// read as absent (stale), and the failure is reported once; the next unit is
// polled as usual. A unit that missed one answer mostly misses the next ones
// too, and each miss costs the bus a time-out that every other unit's values
// would wait for. The next pass tries the unit again from its first command.
// A stop of the link (SerialStoppedError) is no unit's failure and goes on up.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/send_result.h"
#include "link/cmds.h"

namespace kalvix {

// One exchange of the poll: what the host sends a read through.
using PollExchange = std::function<SendResult(const CommandPtr& command, Address address)>;
// Each command exchanged, in order, with its measurement (absent: no driver
// there, or a command without value).
using PollTake = std::function<void(const CommandPtr& command, std::optional<Measurement> value)>;

struct UnitPollOutcome {
    enum class End {
        Whole,    // every command was exchanged
        Failed,   // an exchange failed: the rest of the unit's commands were not sent
        Stopped,  // `stopRequested` said so before a command
    };
    End end = End::Whole;
    // Failed: what failed, as the link said it ("unit not connected" where
    // the unit is known not to answer).
    std::string failure;
    // Failed by the port itself (it went away or failed under the exchange),
    // rather than by the unit: the error, for a host that ends on it.
    std::exception_ptr portError;
};

UnitPollOutcome pollUnit(const std::vector<CommandPtr>& commands, Address address,
                         const PollExchange& exchange, const PollTake& take,
                         const std::function<bool()>& stopRequested);

}  // namespace kalvix
