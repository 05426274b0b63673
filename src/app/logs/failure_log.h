#pragma once
// The failures the operator is told about, newest last: sends that failed or
// never went out, sends refused before they reached the bus, and polling
// threads that ended. Each keeps its time, the bus address it concerns
// (absent when there is none) and its message as the operator read it. The
// log keeps the newest CAPACITY entries, so a bus that fails for days holds a
// bounded amount of memory. No GUI toolkit; one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kalvix {

struct Failure {
    std::chrono::system_clock::time_point time;
    std::optional<int> address;
    std::string message;  // UTF-8
};

class FailureLog {
  public:
    static constexpr std::size_t CAPACITY = 1000;

    // Appends `failure`, dropping the oldest entry once CAPACITY are kept.
    void add(Failure failure);
    // The entries kept, oldest first.
    const std::deque<Failure>& entries() const { return _entries; }
    // Every entry ever added, the dropped ones included: a view that showed
    // `total()` entries before knows how many are new.
    std::uint64_t total() const { return _total; }

  private:
    std::deque<Failure> _entries;
    std::uint64_t _total = 0;
};

}  // namespace kalvix
