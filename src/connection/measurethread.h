#pragma once
// The measurement polling thread: reads a list of commands from the drivers
// over and over, a pause after each pass, and hands the results to its
// observers. Its exchanges run on its own thread through the connection's
// synchronous send; the link's line lock interleaves them with the driver
// thread's queued commands exchange by exchange.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "connection/events.h"
#include "connection/stop_flag.h"
#include "driver/drivers.h"
#include "link/cmds.h"

namespace kalvix {

// What a polling thread needs from its connection.
class PollingConnection {
  public:
    virtual ~PollingConnection() = default;
    // Also runs the connection's state check.
    virtual bool is_connected() = 0;
    virtual SendResult send_cmd(const CommandPtr& command, std::optional<ParamValue> newValue,
                                bool retry, std::optional<int> address) = 0;
};

// One result (absent when the command reached no driver), or a sequence of them.
using MeasureResult = std::optional<Measurement>;
using Observation = std::variant<MeasureResult, MeasurementBatch>;

// Called on the polling thread while it holds its commands lock: an observer
// must not block and must not call back into the thread's command operations.
class MeasurementObserver {
  public:
    virtual ~MeasurementObserver() = default;
    virtual void observeMeasurement(const Observation& observation) = 0;
    // Called on the polling thread, without its locks, when an error it did
    // not expect ended it: `address` is the address whose commands were being
    // polled then (absent outside a pass, or for a driver without address).
    virtual void pollingEnded(std::optional<int> /*address*/, const std::string& /*error*/) {}
};

// What the observers receive.
enum ObserverMode : int {
    MT_OBSERVE_ONE = 0,      // each result alone, as soon as it arrives
    MT_OBSERVE_ADDRESS = 1,  // after each address of a pass, that address's results
    MT_OBSERVE_ALL = 2,      // at the end of a pass, all of its results
};

class MeasureThread {
  public:
    using Address = std::optional<int>;
    // Addresses in polling order (absent first, then ascending); each address's
    // commands in insertion order, repeats allowed.
    using CommandMap = std::map<Address, std::vector<CommandPtr>>;

    MeasureThread(PollingConnection& connection, double interval);
    // Stops the thread and waits for it.
    ~MeasureThread();
    MeasureThread(const MeasureThread&) = delete;
    MeasureThread& operator=(const MeasureThread&) = delete;

    // Starts the thread; only once.
    void start();
    // Asks the thread to end and returns at once.
    void stop();
    // Waits for the thread to end; returns at once when it never started or has
    // been joined. Never call it from the polling thread itself.
    void join();

    double interval() const { return _interval; }

    void addCommand(CommandPtr command, Address address = std::nullopt);
    // Resolves the name through the full vocabulary; throws CommandLookupError.
    void addCommand(std::string_view commandName, Address address = std::nullopt);
    // Removes the first entry of that name; nothing happens when the address
    // has no commands. Throws std::invalid_argument when the address's
    // commands do not hold it.
    void removeCommand(std::string_view commandName, Address address = std::nullopt);
    CommandMap getCommands() const;
    void flushCommands();

    void setObserverMode(int mode = MT_OBSERVE_ONE);
    int observerMode() const { return _observerMode.load(); }
    // Registering twice keeps one entry. Unregistering one that is not
    // registered throws std::invalid_argument.
    void registerObserver(MeasurementObserver* observer);
    void unregisterObserver(MeasurementObserver* observer);

  private:
    void run();
    // One cycle's binary-mode step; false when it failed and the pass is skipped.
    bool switchToBinaryMode();
    void measuringPass();
    void handOver(const Observation& observation);
    void announceEnd(const std::string& error);

    PollingConnection& _connection;
    const double _interval;
    StopFlag _stop;
    std::atomic<int> _observerMode{MT_OBSERVE_ADDRESS};

    // Guards _commands. Held for a whole pass, exchanges included, so a change
    // waits for the end of the pass. Taken before _observersMutex.
    mutable std::mutex _commandsMutex;
    CommandMap _commands;

    // Guards _observers.
    mutable std::mutex _observersMutex;
    std::vector<MeasurementObserver*> _observers;

    // The address of the pass in progress, for announcing an end; touched by
    // the polling thread only.
    std::optional<Address> _passAddress;

    std::thread _thread;
};

}  // namespace kalvix
