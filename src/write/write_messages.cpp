/*
 * Builds the English texts for a write's outcome, with unitName supplying the unit's part where a
 * message names one.
 */
#include "write/write_messages.h"

#include "formats/limits.h"
#include "write/current_ramp.h"

namespace kalvix {

std::string unitName(Address address) {
    // Tests for presence, not for zero: address 0 gives "the unit at address 0".
    return address ? "the unit at address " + std::to_string(*address) : "the unit";
}

std::string notAnsweringNow(Address address) {
    return unitName(address) + " does not answer now; nothing sent";
}

std::string rampStoppedAt(std::optional<double> lastSent, std::string_view because) {
    return "current ramp stopped at " +
           (lastSent ? shownValueText(RAMPED_COMMAND, *lastSent) : std::string("-")) + ": " +
           std::string(because);
}

}  // namespace kalvix
