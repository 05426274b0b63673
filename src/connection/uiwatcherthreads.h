#pragma once
// The watcher between the polling threads and the window: it creates the
// polling threads from thread definitions, spreads the watch list over them,
// observes them and hands every result they produce to the window: into the
// window's LatestValues, with one wake event while the window has not taken
// them, or else as a MeasurementEvent each.
#include <wx/event.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connection/event_relay.h"
#include "connection/latest_values.h"
#include "connection/measurethread.h"

namespace kalvix {

// A polling thread is named by its position among the definitions (the
// default) or by a name the caller chooses, so a watch list can say
// "fast" rather than remember an index.
using ThreadId = std::variant<int, std::string>;

struct ThreadDefinition {
    std::optional<ThreadId> id;      // default: the definition's position, from 0
    std::optional<double> interval;  // seconds; default 0.1
};

// The map form of a watch-list item.
struct WatchEntry {
    std::string command;
    std::optional<ThreadId> thread;  // default: the default thread
    std::optional<int> address;      // default: no address
};

// A watch-list item: a command name (default thread, no address), a map
// entry, or a pair (command name, thread id) without address.
using WatchItem = std::variant<std::string, WatchEntry, std::pair<std::string, ThreadId>>;

class UiWatcherThreads : public MeasurementObserver {
  public:
    static constexpr double DEFAULT_INTERVAL = 0.1;

    // Starts the polling threads before it returns. `address` is the
    // connection's bus addresses (absent for one driver without address); it
    // decides whether results are handed over one by one or per address.
    // With `latest`, results go into it and the receiver gets a
    // MeasurementsPendingEvent when it is to take them; without, each result
    // is posted as a MeasurementEvent.
    UiWatcherThreads(PollingConnection& connection, wxEvtHandler* eventReceiver = nullptr,
                     std::optional<std::vector<ThreadDefinition>> threads = std::nullopt,
                     std::optional<std::vector<WatchItem>> watcherCommands = std::nullopt,
                     std::optional<std::vector<int>> address = std::nullopt,
                     std::shared_ptr<LatestValues> latest = nullptr);
    ~UiWatcherThreads() override;
    UiWatcherThreads(const UiWatcherThreads&) = delete;
    UiWatcherThreads& operator=(const UiWatcherThreads&) = delete;

    // GUI thread. nullptr clears the receiver; results are then dropped.
    void set_event_receiver(wxEvtHandler* eventReceiver = nullptr);

    // Replaces all polling threads. Throws std::invalid_argument for two
    // definitions with the same id (before stopping anything).
    void set_threads(std::optional<std::vector<ThreadDefinition>> threads);
    // Sets every thread's stop flag first, then waits for each.
    void stop_threads();
    void clear_watchers();
    // Absent: nothing changes. Otherwise replaces the watch list; names that
    // the vocabulary does not hold are skipped. An item naming a thread that
    // does not exist throws std::invalid_argument; the items before it stay.
    void set_watchlists(std::optional<std::vector<WatchItem>> watcherCommands);

    // The thread with that id, else the default thread.
    MeasureThread& get_thread(const ThreadId& threadId);
    const std::map<ThreadId, std::unique_ptr<MeasureThread>>& threads() const { return _threads; }
    const std::optional<ThreadId>& defaultThreadId() const { return _defaultThreadId; }

    // The command of that name (any letter case), or nullptr.
    static CommandPtr get_command(std::string_view commandString);

    // Polling threads: hands the result, or the sequence of results, to the
    // receiver. An absent single result is dropped.
    void observeMeasurement(const Observation& observation) override;
    // Polling thread: posts the end to the receiver as a WorkerFailureEvent.
    void pollingEnded(std::optional<int> address, const std::string& error) override;

  private:
    PollingConnection& _connection;
    std::optional<std::vector<int>> _address;
    // Shared with the window; safe from any thread.
    const std::shared_ptr<LatestValues> _latest;
    EventRelay _eventReceiver;
    // Touched only by the thread that owns the watcher (never a polling thread).
    std::map<ThreadId, std::unique_ptr<MeasureThread>> _threads;
    std::optional<ThreadId> _defaultThreadId;
};

}  // namespace kalvix
