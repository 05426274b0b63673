#include "connection/uiwatcherthreads.h"

#include <set>
#include <stdexcept>

namespace kalvix {
namespace {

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
                                   std::optional<std::vector<int>> address)
    : connection_(connection), address_(std::move(address)) {
    eventReceiver_.setReceiver(eventReceiver);
    set_threads(std::move(threads));
    set_watchlists(std::move(watcherCommands));
}

UiWatcherThreads::~UiWatcherThreads() { stop_threads(); }

void UiWatcherThreads::set_event_receiver(wxEvtHandler* eventReceiver) {
    eventReceiver_.setReceiver(eventReceiver);
}

void UiWatcherThreads::set_threads(std::optional<std::vector<ThreadDefinition>> threads) {
    if (!threads || threads->empty()) threads = std::vector<ThreadDefinition>{ThreadDefinition{}};
    std::set<ThreadId> ids;
    for (std::size_t i = 0; i < threads->size(); ++i) {
        const ThreadId id = (*threads)[i].id.value_or(static_cast<int>(i));
        if (!ids.insert(id).second)
            throw std::invalid_argument("two polling threads with the id " + describe(id));
    }

    stop_threads();
    threads_.clear();
    defaultThreadId_.reset();

    for (std::size_t i = 0; i < threads->size(); ++i) {
        const ThreadDefinition& definition = (*threads)[i];
        const ThreadId id = definition.id.value_or(static_cast<int>(i));
        if (!defaultThreadId_) defaultThreadId_ = id;
        auto thread = std::make_unique<MeasureThread>(
            connection_, definition.interval.value_or(DEFAULT_INTERVAL));
        thread->registerObserver(this);
        thread->setObserverMode(address_ ? MT_OBSERVE_ADDRESS : MT_OBSERVE_ONE);
        thread->start();
        threads_.emplace(id, std::move(thread));
    }
}

void UiWatcherThreads::stop_threads() {
    for (auto& [id, thread] : threads_) thread->stop();
    for (auto& [id, thread] : threads_) thread->join();
}

void UiWatcherThreads::clear_watchers() {
    for (auto& [id, thread] : threads_) thread->flushCommands();
}

void UiWatcherThreads::set_watchlists(std::optional<std::vector<WatchItem>> watcherCommands) {
    if (!watcherCommands) return;
    clear_watchers();
    for (const WatchItem& item : *watcherCommands) {
        const Placement placement = placementOf(item);
        MeasureThread* thread = &get_thread(defaultThreadId_.value_or(0));
        if (placement.thread) {
            auto found = threads_.find(*placement.thread);
            if (found == threads_.end())
                throw std::invalid_argument("no polling thread with the id " +
                                            describe(*placement.thread));
            thread = found->second.get();
        }
        if (CommandPtr command = get_command(placement.command))
            thread->addCommand(std::move(command), placement.address);
    }
}

MeasureThread& UiWatcherThreads::get_thread(const ThreadId& threadId) {
    auto found = threads_.find(threadId);
    if (found == threads_.end() && defaultThreadId_) found = threads_.find(*defaultThreadId_);
    if (found == threads_.end()) throw std::logic_error("the watcher has no polling threads");
    return *found->second;
}

CommandPtr UiWatcherThreads::get_command(std::string_view commandString) {
    return cmds::all().get(commandString);
}

void UiWatcherThreads::observeMeasurement(const Observation& observation) {
    if (!eventReceiver_.hasReceiver()) return;
    if (const auto* single = std::get_if<MeasureResult>(&observation)) {
        if (!*single) return;
        eventReceiver_.post(MeasurementEvent(MeasurementPayload{**single}));
        return;
    }
    eventReceiver_.post(
        MeasurementEvent(MeasurementPayload{std::get<MeasurementBatch>(observation)}));
}

}  // namespace kalvix
