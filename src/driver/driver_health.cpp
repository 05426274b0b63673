/*
 * Turns the outcome of each exchange into a healthy flag and a count of consecutive time-outs,
 * changed together under one lock.
 */
#include "driver/driver_health.h"

namespace kalvix {

bool DriverHealth::isHealthy() const {
    std::lock_guard lock(_mutex);
    return _healthy;
}

int DriverHealth::errorCount() const {
    std::lock_guard lock(_mutex);
    return _errorCount;
}

// The caller must already hold _mutex. Returning early on an unchanged state keeps the listener
// from hearing repeats.
void DriverHealth::_changeTo(bool healthy) {
    if (_healthy == healthy) return;
    _healthy = healthy;
    if (_listener) _listener(healthy);
}

void DriverHealth::reportSuccess(bool portOpen) {
    std::lock_guard lock(_mutex);
    _errorCount = 0;
    _changeTo(portOpen);
}

void DriverHealth::reportTimeout(bool portOpen) {
    std::lock_guard lock(_mutex);
    if (_errorCount < MAX_CONNECTION_ERRORS) ++_errorCount;
    // A closed port loses the driver at the first time-out; with the port open it takes the fifth.
    if (_errorCount >= MAX_CONNECTION_ERRORS || !portOpen) _changeTo(false);
}

void DriverHealth::setHealthy(bool healthy) {
    std::lock_guard lock(_mutex);
    if (healthy) _errorCount = 0;
    _changeTo(healthy);
}

}  // namespace kalvix
