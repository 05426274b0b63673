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
            std::lock_guard lock(mutex_);
            set_.store(true);
        }
        changed_.notify_all();
    }

    bool isSet() const { return set_.load(); }

    // Waits until the flag is set or the time-out has passed; true when set.
    bool waitFor(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
    }

  private:
    // Pairs with changed_ so that a set() between a waiter's test and its
    // sleep is not lost; set_ itself is atomic for the lock-free isSet().
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> set_{false};
};

}  // namespace kalvix
