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

void DriverHealth::reportSuccess(bool portOpen) {
    std::lock_guard lock(_mutex);
    _errorCount = 0;
    _healthy = portOpen;
}

void DriverHealth::reportTimeout(bool portOpen) {
    std::lock_guard lock(_mutex);
    if (_errorCount < MAX_CONNECTION_ERRORS) ++_errorCount;
    if (_errorCount >= MAX_CONNECTION_ERRORS) _healthy = false;
    if (!portOpen) _healthy = false;
}

void DriverHealth::setHealthy(bool healthy) {
    std::lock_guard lock(_mutex);
    _healthy = healthy;
    if (healthy) _errorCount = 0;
}

}  // namespace kalvix
