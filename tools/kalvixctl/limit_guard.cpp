/*
 * Checks a whole batch of planned writes before the caller sends them. Each write's limits are
 * looked up by serial number and address, and a refusal is counted and reported without leaving
 * the loop. Serial numbers go through a cache that lives for one call.
 */
#include "limit_guard.h"

#include <map>
#include <ostream>

#include "session.h"

namespace kalvix::ctl {
namespace {

// The unit's serial number, read once per address and only when the file
// names units by serial number.
class SerialNumbers {
  public:
    SerialNumbers(const Limits& limits, Drivers& drivers) : _limits(limits), _drivers(drivers) {}

    std::optional<std::int64_t> of(Address address) {
        if (!_limits.keyedBySerial()) return std::nullopt;
        const auto known = _read.find(address);
        if (known != _read.end()) return known->second;
        std::optional<std::int64_t> serial;
        if (const auto driver = _drivers.driver(address)) {
            driver->readConfig();
            serial = driver->serialNumber();
        }
        // An absent serial is stored too, so an address without a driver is looked up once, not
        // again for each of its writes.
        return _read.emplace(address, serial).first->second;
    }

  private:
    const Limits& _limits;
    Drivers& _drivers;
    std::map<Address, std::optional<std::int64_t>> _read;
};

}  // namespace

void refuseBeyondLimits(const Limits& limits, Drivers& drivers,
                        const std::vector<PlannedWrite>& writes, std::ostream& err) {
    if (limits.empty()) return;
    SerialNumbers serials(limits, drivers);
    int refused = 0;
    for (const PlannedWrite& write : writes) {
        const UnitLimits* unit = limits.unit(serials.of(write.address), write.address);
        if (const auto refusal = Limits::check(unit, write.command, write.value)) {
            ++refused;
            err << "kalvixctl: " << unitName(write.address) << ": " << describeRefusal(*refusal)
                << "; nothing sent" << std::endl;
        }
    }
    // Thrown after the loop so that each refused value gets its line first: two refusals among
    // three writes give two lines, then "2 value(s) beyond the limits".
    if (refused > 0) throw LimitRefused(std::to_string(refused) + " value(s) beyond the limits");
}

}  // namespace kalvix::ctl
