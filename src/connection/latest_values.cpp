/*
 * Folds measurements into a vector of cells that shrinks only in clear(), so the map and both
 * waiting lists can refer to a cell by its position. The arrived and changed flags mirror
 * membership of the two lists, which keeps an index from being listed twice. put() lets go of the
 * listener's mutex before it locks the cells.
 */
#include "connection/latest_values.h"

namespace kalvix {

bool LatestValues::put(const Measurement& measurement) {
    {
        // _mutex is not held here, so a slow listener delays other writers but not a reader. The
        // listener must not call put() or setListener() on this object: _listenerMutex is not
        // recursive.
        std::lock_guard<std::mutex> listening(_listenerMutex);
        if (_listener) _listener(Batch{measurement});
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _keep(measurement);
    return _wake();
}

bool LatestValues::put(const Batch& batch) {
    {
        std::lock_guard<std::mutex> listening(_listenerMutex);
        if (_listener) _listener(batch);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    bool kept = false;
    for (const std::optional<Measurement>& measurement : batch) {
        if (!measurement) continue;
        _keep(*measurement);
        kept = true;
    }
    return kept && _wake();
}

void LatestValues::_keep(const Measurement& measurement) {
    // For a new key the size is the position that push_back fills next.
    auto [found, added] =
        _index.try_emplace(Key{measurement.address, measurement.command}, _cells.size());
    if (added) _cells.push_back(Cell{measurement, std::nullopt, false, false});
    const std::size_t index = found->second;
    Cell& cell = _cells[index];
    cell.newest = measurement;
    if (!cell.arrived) {
        cell.arrived = true;
        _arrivals.push_back(index);
    }
    // An empty outer optional means not handed out yet, so even an absent value counts as a
    // change. With 5 shown, a 6 lists the cell; if 5 returns before takeChanged(), the cell stays
    // listed and 5 is handed out again.
    if (!cell.changed && (!cell.shown || *cell.shown != measurement.value)) {
        cell.changed = true;
        _changes.push_back(index);
    }
}

bool LatestValues::_wake() {
    if (_wakePending) return false;
    _wakePending = true;
    return true;
}

std::vector<Measurement> LatestValues::takeArrivals() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Measurement> taken;
    taken.reserve(_arrivals.size());
    for (std::size_t index : _arrivals) {
        _cells[index].arrived = false;
        taken.push_back(_cells[index].newest);
    }
    _arrivals.clear();
    // Lowered under the same lock that empties the list, so the next value kept wakes the reader
    // again.
    _wakePending = false;
    return taken;
}

std::vector<Measurement> LatestValues::takeChanged() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Measurement> taken;
    taken.reserve(_changes.size());
    for (std::size_t index : _changes) {
        Cell& cell = _cells[index];
        cell.changed = false;
        cell.shown = cell.newest.value;
        taken.push_back(cell.newest);
    }
    _changes.clear();
    return taken;
}

void LatestValues::showAgain(int address, const std::string& command) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [key, index] : _index) {
        if (key.second != command || (address != 0 && key.first != address)) continue;
        Cell& cell = _cells[index];
        cell.shown.reset();
        if (!cell.changed) {
            cell.changed = true;
            _changes.push_back(index);
        }
    }
}

std::size_t LatestValues::pendingArrivals() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _arrivals.size();
}

std::size_t LatestValues::pendingChanges() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _changes.size();
}

std::size_t LatestValues::cells() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _cells.size();
}

void LatestValues::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _index.clear();
    _cells.clear();
    _arrivals.clear();
    _changes.clear();
    _wakePending = false;
}

void LatestValues::setListener(Listener listener) {
    std::lock_guard<std::mutex> listening(_listenerMutex);
    _listener = std::move(listener);
}

}  // namespace kalvix
