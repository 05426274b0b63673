#pragma once
// The health of one driver: consecutive time-outs mark it as not connected so
// that callers stop talking to it until it is found again.
#include <functional>
#include <mutex>

namespace kalvix {

class DriverHealth {
  public:
    // Told the new state each time the driver starts or stops counting as
    // connected. It runs on the thread that changed the state, under the
    // health's lock, so two threads' changes reach it in the order they
    // happened; it must not call back into this health.
    using Listener = std::function<void(bool healthy)>;

    explicit DriverHealth(Listener listener = {}) : _listener(std::move(listener)) {}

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
    void _changeTo(bool healthy);

    const Listener _listener;
    // Guards the count and the flag together: the driver thread and the polling
    // thread both finish exchanges with the same driver.
    mutable std::mutex _mutex;
    int _errorCount = 0;
    bool _healthy = true;
};

}  // namespace kalvix
