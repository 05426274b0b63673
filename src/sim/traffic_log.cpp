/*
 * Records chunks of bytes moving in either direction and lets other threads block until a given
 * count or sequence has appeared. Recording a chunk writes a line to the open file, extends that
 * direction's byte string and counter, queues the entry and wakes the waiters. Queue and strings
 * are trimmed together, so each string equals the joined bytes of its direction's kept entries,
 * while the counters run on until cleared. One mutex guards all of this state.
 */
#include "sim/traffic_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

namespace kalvix::sim {

namespace {

// The predicate runs with the mutex held, before the first sleep and after each wake-up, so a
// condition already met returns at once. False means it was still unmet at the timeout.
template <class Predicate>
bool waitUntil(std::mutex& mutex, std::condition_variable& changed,
               std::chrono::milliseconds timeout, Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
}

}  // namespace

TrafficLog::TrafficLog(std::size_t maxEntries)
    : _maxEntries(std::max<std::size_t>(maxEntries, 1)) {}

TrafficLog::~TrafficLog() {
    if (_file != nullptr) std::fclose(_file);
}

void TrafficLog::openFile(const std::string& path) {
    // Opening comes before the lock and before the old file is closed, so a failure throws with
    // the current file still in use.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) throw std::system_error(errno, std::generic_category(), path);
    std::lock_guard lock(_mutex);
    if (_file != nullptr) std::fclose(_file);
    _file = file;
}

void TrafficLog::record(Direction direction, std::string_view bytes) {
    if (bytes.empty()) return;
    LogEntry entry{direction, std::string(bytes), std::chrono::steady_clock::now(),
                   std::chrono::system_clock::now()};
    {
        std::lock_guard lock(_mutex);
        // Writing under the lock keeps the file's lines whole and in the same order as _entries.
        if (_file != nullptr) {
            const std::string line = formatLine(entry);
            std::fwrite(line.data(), 1, line.size(), _file);
            std::fflush(_file);
        }
        (direction == Direction::Received ? _received : _sent).append(bytes);
        (direction == Direction::Received ? _receivedCount : _sentCount) += bytes.size();
        _entries.push_back(std::move(entry));
        _trim();
    }
    _changed.notify_all();
}

void TrafficLog::_trim() {
    // Erasing from the front of the strings shifts all the bytes behind, so it is done rarely:
    // with a limit of 10000, entry 11001 triggers a cut back to 10000. Below a limit of 10 the
    // slack is 0.
    if (_entries.size() <= _maxEntries + _maxEntries / 10) return;
    std::size_t receivedBytes = 0;
    std::size_t sentBytes = 0;
    while (_entries.size() > _maxEntries) {
        const LogEntry& oldest = _entries.front();
        (oldest.direction == Direction::Received ? receivedBytes : sentBytes) +=
            oldest.bytes.size();
        _entries.pop_front();
    }
    _received.erase(0, receivedBytes);
    _sent.erase(0, sentBytes);
}

std::vector<LogEntry> TrafficLog::entries() const {
    std::lock_guard lock(_mutex);
    return {_entries.begin(), _entries.end()};
}

std::string TrafficLog::received() const {
    std::lock_guard lock(_mutex);
    return _received;
}

std::string TrafficLog::sent() const {
    std::lock_guard lock(_mutex);
    return _sent;
}

void TrafficLog::clear() {
    std::lock_guard lock(_mutex);
    _entries.clear();
    _received.clear();
    _sent.clear();
    _receivedCount = 0;
    _sentCount = 0;
}

bool TrafficLog::waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(_mutex, _changed, timeout, [&] { return _receivedCount >= n; });
}

// The search runs over joined chunks, so a sequence split between two entries is found, but bytes
// already trimmed are not.
bool TrafficLog::waitForReceivedSequence(std::string_view sequence,
                                         std::chrono::milliseconds timeout) const {
    return waitUntil(_mutex, _changed, timeout,
                     [&] { return _received.find(sequence) != std::string::npos; });
}

bool TrafficLog::waitForSent(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(_mutex, _changed, timeout, [&] { return _sentCount >= n; });
}

bool TrafficLog::waitForSentSequence(std::string_view sequence,
                                     std::chrono::milliseconds timeout) const {
    return waitUntil(_mutex, _changed, timeout,
                     [&] { return _sent.find(sequence) != std::string::npos; });
}

std::string TrafficLog::formatLine(const LogEntry& entry) {
    using namespace std::chrono;
    // Wall time gives the readable UTC stamp; the steady time printed after it is unaffected by
    // clock adjustments, so it suits measuring intervals between lines.
    const auto sinceEpoch = entry.wall.time_since_epoch();
    const std::time_t seconds = duration_cast<std::chrono::seconds>(sinceEpoch).count();
    const auto micros = duration_cast<microseconds>(sinceEpoch).count() % 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    const double steadySeconds =
        duration_cast<duration<double>>(entry.steady.time_since_epoch()).count();
    char steadyText[32];
    const auto steadyEnd = std::to_chars(steadyText, steadyText + sizeof steadyText, steadySeconds,
                                         std::chars_format::fixed, 6)
                               .ptr;

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    std::string text;
    // The bytes 41 0D come out as "41 0D |A.|".
    for (unsigned char byte : entry.bytes) {
        if (!hex.empty()) hex += ' ';
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
        text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    }
    char microText[8];
    std::snprintf(microText, sizeof microText, "%06ld", static_cast<long>(micros));
    return std::string(stamp) + "." + microText + "Z " + std::string(steadyText, steadyEnd) +
           (entry.direction == Direction::Received ? " rx " : " tx ") + hex + " |" + text + "|\n";
}

}  // namespace kalvix::sim
