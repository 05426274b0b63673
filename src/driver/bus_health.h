#pragma once
// The health of every address on one bus at one moment: what detection found,
// whether each driver still counts as connected, and the link's figures for
// it. The health view and kalvixctl's statistics both read these rows.
#include <string>
#include <vector>

#include "link/stats.h"

namespace kalvix {

class Drivers;

struct BusAddressHealth {
    // Absent for a driver without address.
    Address address;
    // A driver answered there when the bus was detected.
    bool detected = false;
    // Detected, and not lost to time-outs or a closed port since.
    bool healthy = false;
    AddressStats link;
};

// One row per address the set probes (the driver without address when there
// is no bus), in the order probed.
std::vector<BusAddressHealth> busHealth(const Drivers& drivers);

// "absent", "healthy" or "lost": the state a row's first columns show.
const char* healthStateName(const BusAddressHealth& row);

// A fixed-width table with a heading line and one line per row. Numbers never
// follow the locale: times in milliseconds and seconds with a decimal point,
// "-" where there is no figure yet.
std::string formatBusHealthTable(const std::vector<BusAddressHealth>& rows);

}  // namespace kalvix
