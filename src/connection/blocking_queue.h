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
            std::lock_guard lock(_mutex);
            _items.push_back(std::move(item));
        }
        _changed.notify_one();
    }

    // The oldest item, or nothing when the time-out passed first or the queue
    // was closed (items still queued at closing are never handed out).
    std::optional<T> take(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(_mutex);
        if (!_changed.wait_for(lock, timeout, [this] { return _closed || !_items.empty(); }))
            return std::nullopt;
        if (_closed) return std::nullopt;
        T item = std::move(_items.front());
        _items.pop_front();
        return item;
    }

    void close() {
        {
            std::lock_guard lock(_mutex);
            _closed = true;
        }
        _changed.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

  private:
    // Guards _items and _closed.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<T> _items;
    bool _closed = false;
};

}  // namespace kalvix
