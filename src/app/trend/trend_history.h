#pragma once
// The recent values of the plotted commands, per bus address, for the trend
// window. Fed on the GUI thread from every measurement the main window
// receives, so adding a value is O(1) and never allocates once a series has
// reached its size; memory is bounded by a cap per series. No GUI toolkit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link/measurement.h"

namespace kalvix {

struct TrendSample {
    double time;   // seconds since the epoch
    double value;  // device units
};

// The samples of one (address, command), oldest first, in rising time: a ring
// that doubles up to its cap (a power of two, at least the one asked for),
// then drops the oldest sample for each new one. A sample takes 8 bytes: its
// time in whole milliseconds after the series' base time, and its value as a
// float, which holds every value the wire carries (single-precision floats
// and 16-bit integers) exactly.
class TrendSeries {
  public:
    explicit TrendSeries(std::size_t cap);

    // Appends `sample` and drops what is older than `keepSeconds` before it. A
    // sample older than the newest one (the clock was set back) starts the
    // series afresh: its samples would otherwise lie in the future.
    void add(TrendSample sample, double keepSeconds);

    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    // The i-th sample, 0 the oldest; its time to the millisecond.
    TrendSample operator[](std::size_t i) const {
        const Stored& stored = _ring[(_head + i) & (_ring.size() - 1)];
        return {_base + static_cast<double>(stored.offsetMs) * 1e-3,
                static_cast<double>(stored.value)};
    }
    TrendSample back() const { return (*this)[_size - 1]; }
    // The index of the first sample at or after `time` (size() if none).
    std::size_t lowerBound(double time) const;
    std::size_t capacity() const { return _ring.size(); }

  private:
    struct Stored {
        std::uint32_t offsetMs;  // after _base
        float value;
    };
    void grow();
    // Moves the base up to the oldest sample, so offsets stay far from overflowing.
    void rebase();

    std::vector<Stored> _ring;  // size a power of two
    double _base = 0.0;         // seconds since the epoch
    std::size_t _cap;
    std::size_t _head = 0;
    std::size_t _size = 0;
};

class TrendHistory {
  public:
    // An hour, as far back as the trend window looks.
    static constexpr double KEEP_SECONDS = 3600.0;
    // Enough for an hour at 9 values a second, which even one unit polled
    // alone on a fast line does not reach; beyond it the oldest values go.
    static constexpr std::size_t SERIES_CAP = std::size_t{1} << 15;

    // Keeps the values of `commands` at addresses 1 to `lastAddress`.
    TrendHistory(const std::vector<std::string>& commands, int lastAddress,
                 std::size_t seriesCap = SERIES_CAP, double keepSeconds = KEEP_SECONDS);

    // Keeps a float or integer value of a kept command at a kept address;
    // anything else (a flag, a text, no value, a broadcast) is ignored.
    void add(const Measurement& measurement);
    void add(std::string_view command, int address, TrendSample sample);

    // The series of (command, address), or null when nothing was kept for it.
    const TrendSeries* series(std::string_view command, int address) const;
    // Counts every kept value, so a reader can tell whether anything is new.
    std::uint64_t generation() const { return _generation; }
    double keepSeconds() const { return _keepSeconds; }

  private:
    TrendSeries* _slot(std::string_view command, int address);

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> _commandIndex;
    int _lastAddress;
    double _keepSeconds;
    // One per (command, address), made on the first value: command index *
    // lastAddress + address - 1.
    std::vector<TrendSeries> _series;
    std::uint64_t _generation = 0;
};

}  // namespace kalvix
