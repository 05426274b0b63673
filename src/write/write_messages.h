#pragma once
// The words every host gives for the same outcome of a write, in English
// whatever the locale: kalvixctl prints them, kalvix-gateway and the panel
// answer remote commanders and write audit lines with them. One place, so
// that a commander cannot tell which program holds the bus by its words.
#include <optional>
#include <string>
#include <string_view>

#include "link/stats.h"

namespace kalvix {

// "the unit at address 3", or "the unit" for a unit without address.
std::string unitName(Address address);

// A write for a unit that cannot take one now (the bus is down, the unit
// does not answer): "the unit at address 3 does not answer now; nothing sent".
std::string notAnsweringNow(Address address);

// A current ramp that ended short of its goal: where it stood (the value last
// sent, in device units; "-" where not known) and why, "current ramp stopped
// at 1.350 A: error code 5".
std::string rampStoppedAt(std::optional<double> lastSent, std::string_view because);

}  // namespace kalvix
