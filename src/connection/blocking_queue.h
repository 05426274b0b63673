#pragma once
// An unbounded first-in first-out queue between threads: putting never blocks,
// taking waits for an item up to a time-out. Closing it wakes every waiting
// taker at once, so a thread that waits on the queue can be stopped promptly.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace kalvix {

template <typename T>
class BlockingQueue {
  public:
    void put(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_one();
    }

    // The oldest item, or nothing when the time-out passed first or the queue
    // was closed (items still queued at closing are never handed out).
    std::optional<T> take(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return closed_ || !items_.empty(); }))
            return std::nullopt;
        if (closed_) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    // Guards items_ and closed_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace kalvix
