#pragma once
// A connection ties one serial port to the window: a driver thread that
// connects the drivers and runs the window's queued commands one at a time,
// the watcher whose polling thread reads the measurements, and the events
// that tell the window about state changes and text replies. The registry
// `Connections` opens them and owns them until they have disconnected.
//
// Threads: the GUI thread opens a connection, queues sends and disconnects;
// the driver thread runs the queued commands; the polling thread calls
// is_connected() and send_cmd(). Worker threads reach the window only by
// posted events and, to disconnect after the drivers were lost, by a deferred
// call on the GUI thread.
#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "connection/blocking_queue.h"
#include "connection/event_relay.h"
#include "connection/events.h"
#include "connection/measurethread.h"
#include "connection/stop_flag.h"
#include "connection/uiwatcherthreads.h"
#include "driver/drivers.h"

namespace kalvix {

class Connection;
class DriverThread;

// A command given by name (resolved through the full vocabulary) or as a record.
using CommandRef = std::variant<std::string, CommandPtr>;

// A command object run on the driver thread.
class DriverThreadCommands {
  public:
    explicit DriverThreadCommands(DriverThread& driverThread) : _driverThread(driverThread) {}
    virtual ~DriverThreadCommands() = default;
    // May throw the link's errors; the driver thread drops them.
    virtual void operator()() = 0;

  protected:
    DriverThread& _driverThread;
};

// Creates the driver set, connects it and announces the outcome.
class DriverThreadConnectCommand : public DriverThreadCommands {
  public:
    DriverThreadConnectCommand(DriverThread& driverThread, bool idleThread,
                               std::optional<std::vector<int>> addresses,
                               bool readIdentities = false);
    void operator()() override;

  private:
    bool _idleThread;
    bool _readIdentities;
    std::optional<std::vector<int>> _addresses;
};

// A value change or a read; at address 0 a broadcast. The value read back is
// dropped; a send that failed or never went out is announced to the window
// (WorkerFailureEvent), since nobody waits for its result.
class DriverThreadSendCommandCommand : public DriverThreadCommands {
  public:
    DriverThreadSendCommandCommand(DriverThread& driverThread, CommandRef command,
                                   std::optional<ParamValue> newValue, std::optional<int> address);
    void operator()() override;

  private:
    CommandRef _command;
    std::optional<ParamValue> _newValue;
    std::optional<int> _address;
};

// A text command; a reply is published as a TextCommandResponseEvent.
class DriverThreadSendTextCommandCommand : public DriverThreadCommands {
  public:
    DriverThreadSendTextCommandCommand(DriverThread& driverThread, std::string command,
                                       std::optional<int> address = std::nullopt);
    void operator()() override;

  private:
    std::string _command;
    std::optional<int> _address;
};

// Runs a function on the driver thread in its turn: once every command queued
// before it has run.
class DriverThreadCallCommand : public DriverThreadCommands {
  public:
    DriverThreadCallCommand(DriverThread& driverThread, std::function<void()> call);
    void operator()() override;

  private:
    std::function<void()> _call;
};

// The worker thread of one connection. It owns the driver set once the
// connect command has created it.
class DriverThread {
  public:
    // How long the loop waits for a command before it looks at the drivers'
    // state again (and reconnects them when they are lost).
    static constexpr std::chrono::seconds IDLE_WAIT{1};
    // The longest a polling exchange waits for queued commands to run.
    static constexpr std::chrono::seconds QUEUED_COMMANDS_WAIT{1};

    DriverThread(std::string port, Connection& connection);
    // Stops the thread and waits for it.
    ~DriverThread();
    DriverThread(const DriverThread&) = delete;
    DriverThread& operator=(const DriverThread&) = delete;

    void start();
    // Asks the loop to end and returns at once. A command or reconnection in
    // progress finishes first; commands still queued are never run.
    void stop();
    // Waits for the thread to end. Not from the driver thread itself.
    void join();

    // Any thread; never blocks.
    void enqueue_command(std::unique_ptr<DriverThreadCommands> command);
    // Waits until every command queued so far has run, the thread has been
    // stopped, or `timeout` has passed. The polling thread calls it before
    // each exchange: the line lock alone does not hand the line over fairly
    // (the polling thread would take it straight back), so this is what lets a
    // queued value change go out before the next polling exchange.
    void awaitQueuedCommands(std::chrono::steady_clock::duration timeout);

    const std::string& port() const { return _port; }
    // Any thread: the driver set, or nullptr until the connect command stored it.
    Drivers* drivers() const { return _drivers.load(std::memory_order_acquire); }
    // Driver thread, once: takes ownership and makes the set visible to all.
    void storeDrivers(std::unique_ptr<Drivers> drivers);

    bool is_connected() const;
    // nullptr while there is no driver set.
    CommErrorStats* get_stats() const;

    void publish_connect_event();
    void publishConnectFailure(const std::string& error);
    void publishDriverHealth(std::vector<DriverState> states);
    void publish_response(const std::string& echo, const std::string& reply);
    void publishFailure(const WorkerFailureEvent& failure);

    // Driver thread: the connect command names the set it is connecting (and
    // nullptr when done), so that stop() cuts the first detection short as
    // it does a reconnect's. A set named after stop() is stopped at once.
    void setConnecting(Drivers* drivers);

  private:
    void run();

    const std::string _port;
    Connection& _connection;
    BlockingQueue<std::unique_ptr<DriverThreadCommands>> _commandQ;
    StopFlag _endEvent;
    // Guards _pending and _ended: the commands queued and not yet run, and
    // whether the thread was stopped (queued commands then never run).
    std::mutex _pendingMutex;
    std::condition_variable _pendingChanged;
    int _pending = 0;
    bool _ended = false;
    // Written by the driver thread only (and freed after it has ended).
    std::unique_ptr<Drivers> _ownedDrivers;
    // Published once, after the set is connected; read by every thread.
    std::atomic<Drivers*> _drivers{nullptr};
    // Guards _connecting: the set the connect command is connecting, which
    // the command owns and frees after it has cleared this.
    std::mutex _connectingMutex;
    Drivers* _connecting = nullptr;
    std::thread _thread;
};

// How to open a connection.
struct ConnectionOptions {
    // Whether the driver set runs the idle reader.
    bool idleThread = false;
    // Whether each unit found has its identity (serial number) read before
    // the connection reports itself connected: limits keyed by serial need it.
    bool readIdentities = false;
    // Absent: one driver without bus address (9600 baud). Otherwise the bus
    // addresses to probe (115200 baud); see busAddresses().
    std::optional<std::vector<int>> addresses;
    // The watcher's polling threads and watch list.
    std::optional<std::vector<ThreadDefinition>> watcherThreads;
    std::optional<std::vector<WatchItem>> watcherCommands;
    // Receiver of the state and text-reply events, and receiver of the
    // measurement events. Handing them over here means that no event of the
    // connect command can be posted before the window listens.
    wxEvtHandler* eventReceiver = nullptr;
    wxEvtHandler* measurementReceiver = nullptr;
    // Where measurements wait for the receiver, which then gets one
    // MeasurementsPendingEvent at a time; without it, a MeasurementEvent per
    // result.
    std::shared_ptr<LatestValues> latestValues;
};

class Connection : public PollingConnection {
  public:
    // Starts the driver thread, queues the connect command and starts the
    // polling threads; returns at once, before anything goes on the line.
    Connection(std::string port, ConnectionOptions options);
    // Stops and joins every thread without posting anything; the driver set
    // then closes the port.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Any thread. Queues the command for the driver thread (address 0: a
    // broadcast) and returns true; refuses with false when not connected.
    // A name that the vocabulary lacks throws CommandLookupError (except in a
    // broadcast, whose name goes onto the line unchanged).
    bool send_cmd_async(CommandRef command, std::optional<ParamValue> newValue = std::nullopt,
                        std::optional<int> address = std::nullopt);
    // The caller's thread. Not connected: NotConnected without an exchange.
    // Otherwise the driver set's result; errors of the exchange propagate.
    SendResult send_cmd(const CommandRef& command,
                        std::optional<ParamValue> newValue = std::nullopt, bool retry = true,
                        std::optional<int> address = std::nullopt);
    SendResult send_cmd(const CommandPtr& command, std::optional<ParamValue> newValue, bool retry,
                        std::optional<int> address) override;
    // Any thread. Queues a text command (no address); false when not connected.
    bool send_text_cmd(std::string text);
    // Any thread. Queues `call` to run on the driver thread once every command
    // queued before it has gone out; false, without queuing, when not
    // connected. It never runs when the connection ends first; it must not
    // touch a window.
    bool callAfterQueued(std::function<void()> call);
    // Any thread. Stores in `mark` the moment (steadySeconds()) the
    // driver thread had sent every command queued before this call: a value
    // read after that moment was read after those commands went out. False,
    // with `mark` left as it is, when not connected.
    bool markWhenSent(std::shared_ptr<std::atomic<double>> mark);
    // Any thread. The bus addresses whose drivers answer now, ascending.
    std::vector<int> connectedAddresses() const;

    // Any thread. Runs the state check, then tells whether the driver set
    // exists and reports connected.
    bool is_connected() override;

    // GUI thread. Stops the driver thread and the polling threads, waits for
    // them, closes the port and posts a state event. Repeats are harmless and
    // post one more state event each.
    void disconnect() { end(false); }
    // GUI thread. Whether disconnect() has run: the threads are joined and the
    // port is closed for good.
    bool hasDisconnected() const { return _disconnected; }

    // GUI thread.
    void set_text_command_response_event_receiver(wxEvtHandler* receiver);

    void publish_connect_event();
    // Any thread: which drivers count as connected (see DriverHealthChangedEvent).
    void publishDriverHealth(std::vector<DriverState> states);
    // The connect command failed: posts `connected` false with the error text.
    void publishConnectFailure(const std::string& error);
    // Any thread: a failure no caller hears of, for the state events' receiver.
    void publishFailure(const WorkerFailureEvent& failure);
    // Driver thread: decodes both halves from code page 850 and posts them.
    void publish_text_command_response_event(const std::string& echo, const std::string& reply);

    // The driver set's collected idle text; empty while there is none.
    std::string get_idle_text();
    // The driver set's counters; nullptr while there is no driver set.
    CommErrorStats* get_stats();
    // Any thread: the driver set, or nullptr until the connect command stored
    // it. It lives as long as this connection.
    Drivers* drivers() const { return _driverThread.drivers(); }

    const std::string& port() const { return _driverThread.port(); }
    UiWatcherThreads& watcher() { return *_watcher; }
    const std::optional<std::vector<int>>& addresses() const { return _addresses; }

  private:
    // Queues the connect command and creates the watcher; once, when opening.
    void connect(std::optional<std::vector<ThreadDefinition>> watcherThreads,
                 std::optional<std::vector<WatchItem>> watcherCommands,
                 wxEvtHandler* measurementReceiver, std::shared_ptr<LatestValues> latestValues);
    // Notices the change from connected to not connected and schedules one
    // disconnect on the GUI thread for it. Returns the state it read.
    bool check_disconnect();
    // disconnect(); `lost` when the drivers or the port were lost. The first
    // end decides what the state events report: a loss noticed after the
    // owner disconnected is no loss.
    void end(bool lost);

    const bool _idleThread;
    const bool _readIdentities;
    const std::optional<std::vector<int>> _addresses;
    // Deferred calls to the GUI thread; pending ones die with the connection.
    wxEvtHandler _guiCalls;
    EventRelay _textCommandResponseEventReceiver;
    // The state seen by the last state check; replaced by one atomic exchange
    // so that one change schedules one disconnect.
    std::atomic<bool> _wasConnected{false};
    // Set by disconnect(); read and written on the GUI thread only.
    bool _disconnected = false;
    DriverThread _driverThread;
    std::unique_ptr<UiWatcherThreads> _watcher;
};

// The process-wide registry of connections, in the order of opening. It owns
// each connection until the connection has disconnected and a later opening
// drops it: a panel that connects and disconnects for weeks holds one
// finished connection at most, not all of them. A reference to a connection
// stays valid until the next open_connection() after its disconnect(), so that
// a repeated disconnect (the window's close after a lost bus) is harmless.
// Events of a dropped connection still queued then are dropped with it: a late
// "not connected" from the old port must not reach a window that has moved on
// to a new connection.
class Connections {
  public:
    Connections() = default;
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // GUI thread. Drops the connections that have disconnected, then opens a
    // new one and returns at once; connecting goes on on the driver thread.
    Connection& open_connection(std::string port, ConnectionOptions options = {});

    std::size_t size() const { return _connections.size(); }

  private:
    std::vector<std::unique_ptr<Connection>> _connections;
};

}  // namespace kalvix
