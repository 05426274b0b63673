#include "app/safety/unit_watches.h"

#include <utility>

namespace kalvix {

double UnitWatches::now() { return steadySeconds(); }

void UnitWatches::observe(const Measurement& measurement) {
    // Measurements carry the time they were taken, on the same clock as now().
    // The limits first: the temperature's hold is judged against the window
    // as each reading comes.
    if (_letGo) return;
    if (measurement.address)
        _updated(*measurement.address)
            .observe(measurement);
}

const UnitWatch& UnitWatches::of(int address) { return _updated(address); }

void UnitWatches::letGo() {
    _letGo = true;
    _watches.clear();
}

std::vector<int> UnitWatches::lasersOn() const {
    std::vector<int> lit;
    for (const auto& [address, watch] : _watches)
        if (watch.laserOn() == true) lit.push_back(address);
    return lit;
}

UnitWatch& UnitWatches::_updated(int address) {
    UnitWatch& watch = _watches[address];
    watch.setLimits(watchLimitsOf(_hooks.limits(address)));
    watch.setStale(_hooks.stale(address));
    return watch;
}

}  // namespace kalvix
