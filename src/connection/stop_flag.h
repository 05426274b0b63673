#pragma once
// The stop request of a worker thread: set once by its owner, tested by the
// worker between steps, and waited on with a time-out so that a pause ends at
// once when the owner asks the thread to stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kalvix {

class StopFlag {
  public:
    void set() {
        {
            std::lock_guard lock(_mutex);
            _set.store(true);
        }
        _changed.notify_all();
    }

    bool isSet() const { return _set.load(); }

    // Waits until the flag is set or the time-out has passed; true when set.
    bool waitFor(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [this] { return _set.load(); });
    }

  private:
    // Pairs with _changed so that a set() between a waiter's test and its
    // sleep is not lost; _set itself is atomic for the lock-free isSet().
    std::mutex _mutex;
    std::condition_variable _changed;
    std::atomic<bool> _set{false};
};

}  // namespace kalvix
