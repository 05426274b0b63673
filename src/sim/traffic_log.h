#pragma once
// Every byte that crossed the simulator's end of the line, with timestamps.
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

class TrafficLog {
  public:
    TrafficLog() = default;
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Also appends every entry as a text line to this file. Throws
    // std::system_error when it cannot be opened.
    void openFile(const std::string& path);

    void record(Direction direction, std::string_view bytes);

    std::vector<LogEntry> entries() const;
    // All bytes received from the client / sent to it, in order.
    std::string received() const;
    std::string sent() const;
    // Forgets the entries in memory (the file keeps them).
    void clear();

    // Wait (up to `timeout`) for a predicate over the received bytes.
    bool waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForReceivedSequence(std::string_view sequence,
                                 std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForSentSequence(std::string_view sequence, std::chrono::milliseconds timeout) const;

    // One entry as a text line: wall time, direction, hex and printable bytes.
    static std::string formatLine(const LogEntry& entry);

  private:
    // Guards _entries, _received, _sent and _file.
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<LogEntry> _entries;
    std::string _received;
    std::string _sent;
    std::FILE* _file = nullptr;
};

}  // namespace kalvix::sim
