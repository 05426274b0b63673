#pragma once
// The alarms raised, newest last, each with its time, unit and cause, until
// the operator acknowledges it. Keeps the newest CAPACITY entries. No GUI
// toolkit; one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "write/unit_watch.h"

namespace kalvix {

struct Alarm {
    std::uint64_t id = 0;  // given by the log, counting from 1
    std::chrono::system_clock::time_point time;
    int address = 0;
    AlarmCause cause = AlarmCause::InterlockOpen;
    // ErrorCode: the code read.
    std::optional<std::int64_t> errorCode;
    bool acknowledged = false;
};

// The alarm's cause in English whatever the locale, as the audit log names
// it: "interlock open", "error code 5".
std::string auditCause(const Alarm& alarm);

class AlarmLog {
  public:
    static constexpr std::size_t CAPACITY = 1000;

    // Appends `alarm` under a new id, which it returns.
    std::uint64_t add(Alarm alarm);
    // Marks the alarm acknowledged; false when the log no longer keeps it.
    bool acknowledge(std::uint64_t id);
    const std::deque<Alarm>& entries() const { return _entries; }
    // Whether any alarm of `address` that the log keeps is unacknowledged.
    bool unacknowledged(int address) const;
    // Every alarm ever added: a view that showed total() knows what is new.
    std::uint64_t total() const { return _total; }

  private:
    std::deque<Alarm> _entries;
    std::uint64_t _total = 0;
};

}  // namespace kalvix
