#pragma once
// The newest measurement of every (address, command), between the polling
// threads that write it and the window that shows it. Writing costs a lookup
// and a copy under a lock, whatever the window is doing; what waits for the
// window is at most one entry per cell, the newest, so a window held up for
// any time never faces a backlog, only the latest state of each cell.
//
// Two marks per cell, read apart:
//   - arrived: a value came since the last takeArrivals() (for whatever
//     follows every pass: the trend, the stale marks, a settings check);
//   - changed: the newest value differs from the one takeChanged() last
//     handed out (for what is on screen: a window only redraws those).
// And one flag for the reader: put() says when the reader has to be woken,
// once, until it takes the arrivals; the polling side posts one wake event
// then and none while one is pending.
//
// A listener sees every batch in full on the writing thread, before it is
// folded in (the recorder: it must not lose rows while the window is busy).
// No GUI toolkit; any thread.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/measurement.h"

namespace kalvix {

class LatestValues {
  public:
    // One pass's results of an address; an absent entry reached no driver.
    using Batch = std::vector<std::optional<Measurement>>;
    using Listener = std::function<void(const Batch&)>;

    // Keeps the value of each measurement. True when the reader must be
    // woken: the first value since it last took the arrivals.
    bool put(const Measurement& measurement);
    bool put(const Batch& batch);

    // The cells that received a value since the last call, with their newest
    // values, in the order they first arrived; ends the pending wake.
    std::vector<Measurement> takeArrivals();
    // The cells whose newest value differs from what the last call handed
    // out for them (every cell with a value, the first time), in the order
    // they changed.
    std::vector<Measurement> takeChanged();

    // Hands the cells of `command` at `address` (at every address for 0) out
    // again at the next takeChanged(), whether or not their value changes: a
    // field an operator typed into shows what the unit reports again, also
    // when the unit kept its value or the value never went out.
    void showAgain(int address, const std::string& command);

    // Cells waiting in either list; never more than cells() each.
    std::size_t pendingArrivals() const;
    std::size_t pendingChanges() const;
    // Cells that ever had a value.
    std::size_t cells() const;

    // Forgets every cell and any pending wake (a new connection starts from
    // nothing, and a wake lost with the old one must not block the next).
    void clear();

    // Sets or clears the listener. Once this returns, a listener removed is
    // no longer called (a call in progress has ended).
    void setListener(Listener listener);

  private:
    struct Cell {
        Measurement newest;
        // What takeChanged() last handed out.
        std::optional<std::optional<ReplyValue>> shown;
        bool arrived = false;
        bool changed = false;
    };
    using Key = std::pair<Address, std::string>;

    // Folds one measurement in; `_mutex` held.
    void _keep(const Measurement& measurement);
    // True (and raises the flag) when no wake is pending; `_mutex` held.
    bool _wake();

    // Guards every member below it.
    mutable std::mutex _mutex;
    std::map<Key, std::size_t> _index;
    std::vector<Cell> _cells;
    std::vector<std::size_t> _arrivals;  // cells with `arrived`, in order
    std::vector<std::size_t> _changes;   // cells with `changed`, in order
    bool _wakePending = false;

    // Guards _listener; held while it runs, so that clearing it waits.
    std::mutex _listenerMutex;
    Listener _listener;
};

}  // namespace kalvix
