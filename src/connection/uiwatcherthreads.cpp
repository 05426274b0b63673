/*
 * Turns thread definitions into running MeasureThreads, assigns watch-list items to them and
 * passes their results on towards the window. The owner's thread changes the thread map and the
 * watch list, while results arrive through observeMeasurement() on the polling threads and leave
 * either through the shared LatestValues or as posted events. Threads must exist before a watch
 * list is set, because its items are resolved against the thread map. Replacing the threads drops
 * their commands, so the watch list has to be set again afterwards.
 */
#include "connection/uiwatcherthreads.h"

#include <set>
#include <stdexcept>

namespace kalvix {
namespace {

// Quotes tell a name from a position: the integer 1 prints as 1, the string as "1", and the two
// are different ids.
std::string describe(const ThreadId& id) {
    if (const int* index = std::get_if<int>(&id)) return std::to_string(*index);
    return "\"" + std::get<std::string>(id) + "\"";
}

// Command name, thread id (absent: the default thread) and address of an item.
struct Placement {
    std::string command;
    std::optional<ThreadId> thread;
    std::optional<int> address;
};

// Brings the three item forms to one shape; a pair of a command and "fast" gives that command,
// thread "fast" and no address.
Placement placementOf(const WatchItem& item) {
    if (const auto* name = std::get_if<std::string>(&item))
        return {*name, std::nullopt, std::nullopt};
    if (const auto* entry = std::get_if<WatchEntry>(&item))
        return {entry->command, entry->thread, entry->address};
    const auto& pair = std::get<std::pair<std::string, ThreadId>>(item);
    return {pair.first, pair.second, std::nullopt};
}

}  // namespace

UiWatcherThreads::UiWatcherThreads(PollingConnection& connection, wxEvtHandler* eventReceiver,
                                   std::optional<std::vector<ThreadDefinition>> threads,
                                   std::optional<std::vector<WatchItem>> watcherCommands,
                                   std::optional<std::vector<int>> address,
                                   std::shared_ptr<LatestValues> latest)
    : _connection(connection), _address(std::move(address)), _latest(std::move(latest)) {
    // The receiver comes first, since set_threads() starts threads that may post to it.
    _eventReceiver.setReceiver(eventReceiver);
    set_threads(std::move(threads));
    set_watchlists(std::move(watcherCommands));
}

// The polling threads call back into this object, so they must have ended before its members go.
UiWatcherThreads::~UiWatcherThreads() { stop_threads(); }

void UiWatcherThreads::set_event_receiver(wxEvtHandler* eventReceiver) {
    _eventReceiver.setReceiver(eventReceiver);
}

void UiWatcherThreads::set_threads(std::optional<std::vector<ThreadDefinition>> threads) {
    if (!threads || threads->empty()) threads = std::vector<ThreadDefinition>{ThreadDefinition{}};
    std::set<ThreadId> ids;
    for (std::size_t i = 0; i < threads->size(); ++i) {
        // A position can clash with a chosen id: if the first definition has id 1 and the second
        // has none, the second also gets 1 and the call throws.
        const ThreadId id = (*threads)[i].id.value_or(static_cast<int>(i));
        if (!ids.insert(id).second)
            throw std::invalid_argument("two polling threads with the id " + describe(id));
    }

    // Joined before the map is cleared, so that no old thread still calls this observer while its
    // replacement is set up.
    stop_threads();
    _threads.clear();
    _defaultThreadId.reset();

    for (std::size_t i = 0; i < threads->size(); ++i) {
        const ThreadDefinition& definition = (*threads)[i];
        const ThreadId id = definition.id.value_or(static_cast<int>(i));
        // The first definition supplies the default thread, whatever its id.
        if (!_defaultThreadId) _defaultThreadId = id;
        auto thread = std::make_unique<MeasureThread>(
            _connection, definition.interval.value_or(DEFAULT_INTERVAL));
        thread->registerObserver(this);
        // With bus addresses, results come as one batch per address; without, each comes alone as
        // soon as it is read.
        thread->setObserverMode(_address ? MT_OBSERVE_ADDRESS : MT_OBSERVE_ONE);
        thread->start();
        _threads.emplace(id, std::move(thread));
    }
}

void UiWatcherThreads::stop_threads() {
    // Two loops let the threads wind down at the same time: the wait is about that of the slowest,
    // not the sum of all.
    for (auto& [id, thread] : _threads) thread->stop();
    for (auto& [id, thread] : _threads) thread->join();
}

void UiWatcherThreads::clear_watchers() {
    // Each flush waits for that thread's pass in progress, so this call can take as long as the
    // exchanges still to come.
    for (auto& [id, thread] : _threads) thread->flushCommands();
}

void UiWatcherThreads::set_watchlists(std::optional<std::vector<WatchItem>> watcherCommands) {
    if (!watcherCommands) return;
    clear_watchers();
    for (const WatchItem& item : *watcherCommands) {
        const Placement placement = placementOf(item);
        MeasureThread* thread = &get_thread(_defaultThreadId.value_or(0));
        if (placement.thread) {
            // Looked up directly because get_thread() would quietly fall back to the default
            // thread for an unknown id.
            auto found = _threads.find(*placement.thread);
            if (found == _threads.end())
                throw std::invalid_argument("no polling thread with the id " +
                                            describe(*placement.thread));
            thread = found->second.get();
        }
        // An unknown name gives a null command, which addCommand() would reject with an exception,
        // so it is skipped here.
        if (CommandPtr command = get_command(placement.command))
            thread->addCommand(std::move(command), placement.address);
    }
}

MeasureThread& UiWatcherThreads::get_thread(const ThreadId& threadId) {
    auto found = _threads.find(threadId);
    if (found == _threads.end() && _defaultThreadId) found = _threads.find(*_defaultThreadId);
    if (found == _threads.end()) throw std::logic_error("the watcher has no polling threads");
    return *found->second;
}

CommandPtr UiWatcherThreads::get_command(std::string_view commandString) {
    return cmds::all().get(commandString);
}

// Runs on a polling thread that holds its commands and observers locks, so it only stores values
// or posts events and calls nothing on the MeasureThread.
void UiWatcherThreads::observeMeasurement(const Observation& observation) {
    if (!_eventReceiver.hasReceiver()) return;
    if (const auto* single = std::get_if<MeasureResult>(&observation)) {
        if (!*single) return;
        if (!_latest) {
            _eventReceiver.post(MeasurementEvent(MeasurementPayload{**single}));
        } else if (_latest->put(**single)) {
            _eventReceiver.post(MeasurementsPendingEvent());
        }
        return;
    }
    if (_latest) {
        // However long the window is held up, what waits for it is one
        // value per cell and one event.
        if (_latest->put(std::get<MeasurementBatch>(observation)))
            _eventReceiver.post(MeasurementsPendingEvent());
        return;
    }
    _eventReceiver.post(
        MeasurementEvent(MeasurementPayload{std::get<MeasurementBatch>(observation)}));
}

// Posted as an event even when LatestValues carries the results, as that path takes only
// measurements.
void UiWatcherThreads::pollingEnded(std::optional<int> address, const std::string& error) {
    _eventReceiver.post(
        WorkerFailureEvent(WorkerFailureEvent::Kind::PollingEnded, address, {}, error));
}

}  // namespace kalvix
