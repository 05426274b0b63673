#pragma once
// The limits file's check before kalvixctl sends a value: a value beyond a
// unit's limit stops the whole sub-command before a byte of it goes out.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/drivers.h"
#include "formats/limits.h"
#include "link/values.h"

namespace kalvix::ctl {

// What a refusal by limits ends the tool with: standard error has a line per
// refused value, and nothing was sent.
class LimitRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value the sub-command is about to send to one unit.
struct PlannedWrite {
    Address address;
    std::string command;
    ParamValue value;
};

// Checks every planned write against the limits of its unit (by serial
// number where the file names units by it, so those units' identity is read
// first). Writes a line per refusal to `err` and then throws LimitRefused;
// returns when all pass. Without limits it reads and sends nothing.
void refuseBeyondLimits(const Limits& limits, Drivers& drivers,
                        const std::vector<PlannedWrite>& writes, std::ostream& err);

}  // namespace kalvix::ctl
