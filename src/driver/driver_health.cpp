#include "driver/driver_health.h"

namespace kalvix {

bool DriverHealth::isHealthy() const {
    std::lock_guard lock(mutex_);
    return healthy_;
}

int DriverHealth::errorCount() const {
    std::lock_guard lock(mutex_);
    return errorCount_;
}

void DriverHealth::reportSuccess(bool portOpen) {
    std::lock_guard lock(mutex_);
    errorCount_ = 0;
    healthy_ = portOpen;
}

void DriverHealth::reportTimeout(bool portOpen) {
    std::lock_guard lock(mutex_);
    if (errorCount_ < MAX_CONNECTION_ERRORS) ++errorCount_;
    if (errorCount_ >= MAX_CONNECTION_ERRORS) healthy_ = false;
    if (!portOpen) healthy_ = false;
}

void DriverHealth::setHealthy(bool healthy) {
    std::lock_guard lock(mutex_);
    healthy_ = healthy;
    if (healthy) errorCount_ = 0;
}

}  // namespace kalvix
