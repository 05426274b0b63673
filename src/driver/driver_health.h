#pragma once
// The health of one driver: consecutive time-outs mark it as not connected so
// that callers stop talking to it until it is found again.
#include <mutex>

namespace kalvix {

class DriverHealth {
  public:
    // Consecutive time-outs after which a driver no longer counts as connected.
    static constexpr int MAX_CONNECTION_ERRORS = 5;

    bool isHealthy() const;
    int errorCount() const;

    // After an exchange that returned. A driver stays healthy only while its
    // port is open.
    void reportSuccess(bool portOpen);
    // After an exchange that timed out.
    void reportTimeout(bool portOpen);
    // A probe found the driver (true) or lost it (false); finding it again
    // starts a fresh count.
    void setHealthy(bool healthy);

  private:
    // Guards the count and the flag together: the driver thread and the polling
    // thread both finish exchanges with the same driver.
    mutable std::mutex _mutex;
    int _errorCount = 0;
    bool _healthy = true;
};

}  // namespace kalvix
