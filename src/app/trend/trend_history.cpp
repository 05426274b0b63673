/*
 * Stores recent samples in one ring per command and address, all laid out in a single vector. A
 * measurement is reduced to a number, its slot is looked up, and the series drops expired samples,
 * makes room and writes behind the newest. Indexes wrap by masking, which relies on ring sizes
 * being powers of two. Samples stay in rising time, and lowerBound depends on that.
 */
#include "app/trend/trend_history.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

namespace kalvix {

namespace {
constexpr std::size_t FIRST_RING_SIZE = 256;
// Offsets reach this after some 24 days of running; then the base moves up.
constexpr double REBASE_MS = 2147483648.0;
}  // namespace

// ---- TrendSeries

TrendSeries::TrendSeries(std::size_t cap) : _cap(std::max<std::size_t>(std::bit_ceil(cap), 2)) {}

void TrendSeries::add(TrendSample sample, double keepSeconds) {
    if (_size > 0 && sample.time < back().time) _size = 0;
    while (_size > 0 && (*this)[0].time < sample.time - keepSeconds) {
        _head = (_head + 1) & (_ring.size() - 1);
        --_size;
    }
    if (_size == 0) {
        _head = 0;
        _base = sample.time;
    }
    // Also true before the first value, when both are 0: grow() then makes the first ring, without
    // which the mask below would have no valid size.
    if (_size == _ring.size()) {
        if (_ring.size() < _cap) {
            grow();
        } else {
            // Full at its cap: the oldest sample makes room.
            _head = (_head + 1) & (_ring.size() - 1);
            --_size;
        }
    }
    double offset = std::round((sample.time - _base) * 1e3);
    // The limit is half of what 32 bits hold, so offsets are still valid when the base moves. If
    // the oldest kept sample is too far back for that to help, the second check catches it.
    if (offset >= REBASE_MS) {
        rebase();
        offset = std::round((sample.time - _base) * 1e3);
        if (offset >= 2 * REBASE_MS) {
            // Kept for longer than an offset reaches: start afresh.
            _size = 0;
            _head = 0;
            _base = sample.time;
            offset = 0.0;
        }
    }
    _ring[(_head + _size) & (_ring.size() - 1)] =
        Stored{static_cast<std::uint32_t>(offset), static_cast<float>(sample.value)};
    ++_size;
}

// Base and offsets shift by the same amount, so times stay put: base 1000 s with offsets 5000 and
// 6000 becomes 1005 s with 0 and 1000.
void TrendSeries::rebase() {
    if (_size == 0) return;
    const std::uint32_t shift = _ring[_head].offsetMs;
    for (std::size_t i = 0; i < _size; ++i)
        _ring[(_head + i) & (_ring.size() - 1)].offsetMs -= shift;
    _base += static_cast<double>(shift) * 1e-3;
}

void TrendSeries::grow() {
    std::vector<Stored> bigger(_ring.empty() ? std::min(FIRST_RING_SIZE, _cap) : _ring.size() * 2);
    // Copied oldest first, because samples that wrapped around the old ring would be out of order
    // under the larger mask.
    for (std::size_t i = 0; i < _size; ++i) bigger[i] = _ring[(_head + i) & (_ring.size() - 1)];
    _ring = std::move(bigger);
    _head = 0;
}

// Binary search: for times 10, 20 and 30, asking for 20 gives 1 and asking for 31 gives 3.
std::size_t TrendSeries::lowerBound(double time) const {
    std::size_t low = 0;
    std::size_t high = _size;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle].time < time) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// ---- TrendHistory

TrendHistory::TrendHistory(const std::vector<std::string>& commands, int lastAddress,
                           std::size_t seriesCap, double keepSeconds)
    : _lastAddress(lastAddress), _keepSeconds(keepSeconds) {
    // A repeated command keeps its first index and adds no entry, so the indexes stay without
    // holes.
    for (const std::string& command : commands)
        _commandIndex.emplace(command, _commandIndex.size());
    // Empty series hold no memory until their first value.
    _series.assign(_commandIndex.size() * static_cast<std::size_t>(std::max(lastAddress, 0)),
                   TrendSeries(seriesCap));
}

TrendSeries* TrendHistory::_slot(std::string_view command, int address) {
    if (address < 1 || address > _lastAddress) return nullptr;
    const auto found = _commandIndex.find(command);
    if (found == _commandIndex.end()) return nullptr;
    // With 10 addresses, command index 2 at address 3 lands at 2 * 10 + 2 = 22.
    return &_series[found->second * static_cast<std::size_t>(_lastAddress) +
                    static_cast<std::size_t>(address - 1)];
}

const TrendSeries* TrendHistory::series(std::string_view command, int address) const {
    // The cast only reuses the lookup, which changes nothing.
    const TrendSeries* slot = const_cast<TrendHistory*>(this)->_slot(command, address);
    return slot && !slot->empty() ? slot : nullptr;
}

void TrendHistory::add(std::string_view command, int address, TrendSample sample) {
    TrendSeries* slot = _slot(command, address);
    if (!slot) return;
    slot->add(sample, _keepSeconds);
    ++_generation;
}

void TrendHistory::add(const Measurement& measurement) {
    if (!measurement.value || !measurement.address) return;
    double value = 0.0;
    if (const auto* number = std::get_if<double>(&*measurement.value)) {
        value = *number;
    } else if (const auto* integer = std::get_if<std::int64_t>(&*measurement.value)) {
        value = static_cast<double>(*integer);
    } else {
        return;
    }
    add(measurement.command, *measurement.address, TrendSample{measurement.time, value});
}

}  // namespace kalvix
