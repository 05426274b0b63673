#pragma once
// Every byte that crossed the simulator's end of the line, with timestamps.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kalvix::sim {

enum class Direction { Received, Sent };

struct LogEntry {
    Direction direction;
    std::string bytes;
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
};

// Keeps the newest entries only, so that a simulator serving for hours does
// not grow without limit; the file, when one is open, gets every entry.
class TrafficLog {
  public:
    static constexpr std::size_t DEFAULT_MAX_ENTRIES = 10000;

    // Keeps at least the newest `maxEntries` entries (at least one) in memory.
    explicit TrafficLog(std::size_t maxEntries = DEFAULT_MAX_ENTRIES);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Also appends every entry as a text line to this file. Throws
    // std::system_error when it cannot be opened.
    void openFile(const std::string& path);

    void record(Direction direction, std::string_view bytes);

    // The entries kept, oldest first.
    std::vector<LogEntry> entries() const;
    // The bytes of the kept entries received from the client / sent to it,
    // in order.
    std::string received() const;
    std::string sent() const;
    // Forgets the entries in memory (the file keeps them).
    void clear();

    // Wait (up to `timeout`) for a predicate over the received bytes. A count
    // `n` counts every byte since the last clear, also those no longer kept.
    bool waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForReceivedSequence(std::string_view sequence,
                                 std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForSentSequence(std::string_view sequence, std::chrono::milliseconds timeout) const;

    // One entry as a text line: wall time, direction, hex and printable bytes.
    static std::string formatLine(const LogEntry& entry);

  private:
    // Drops the oldest entries beyond the limit, a tenth of it at a time so
    // that dropping costs little per entry.
    void _trim();

    const std::size_t _maxEntries;
    // Guards everything below.
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::deque<LogEntry> _entries;
    std::string _received;
    std::string _sent;
    std::size_t _receivedCount = 0;
    std::size_t _sentCount = 0;
    std::FILE* _file = nullptr;
};

}  // namespace kalvix::sim
