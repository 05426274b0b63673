#include "connection/connections.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "link/cp850.h"
#include "link/errors.h"

namespace kalvix {
namespace {

std::string commandName(const CommandRef& command) {
    if (const auto* name = std::get_if<std::string>(&command)) return *name;
    return std::get<CommandPtr>(command)->name();
}

CommandPtr resolve(const CommandRef& command) {
    if (const auto* record = std::get_if<CommandPtr>(&command)) return *record;
    return cmds::all().at(std::get<std::string>(command));
}

wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

// ---------------------------------------------------------------- commands

DriverThreadConnectCommand::DriverThreadConnectCommand(DriverThread& driverThread, bool idleThread,
                                                       std::optional<std::vector<int>> addresses,
                                                       bool readIdentities)
    : DriverThreadCommands(driverThread),
      _idleThread(idleThread),
      _readIdentities(readIdentities),
      _addresses(std::move(addresses)) {}

void DriverThreadConnectCommand::operator()() {
    auto drivers = std::make_unique<Drivers>(_driverThread.port(), _idleThread, _addresses);
    drivers->setHealthListener([&driverThread = _driverThread](Address address, bool healthy) {
        driverThread.publishDriverHealth({DriverState{address, healthy}});
    });
    try {
        // Detecting an empty bus takes seconds; a disconnect or a closing
        // window must not wait for it.
        _driverThread.setConnecting(drivers.get());
        drivers->connect();
        _driverThread.setConnecting(nullptr);
    } catch (const std::exception& error) {
        _driverThread.setConnecting(nullptr);
        // The port could not be opened, is taken, or the drivers could not be
        // switched to binary mode: tell the window instead of leaving it
        // connecting for ever. Dropping the set releases the port.
        _driverThread.publishConnectFailure(error.what());
        return;
    }
    if (_readIdentities) {
        for (int address : drivers->connectedAddresses()) {
            // A unit whose identity cannot be read is known by its address only.
            try {
                if (const auto driver = drivers->driver(address)) driver->readConfig();
            } catch (const std::exception&) {
            }
        }
    }
    // What detection found comes before the state, so the window shows the
    // grid with its absent channels marked from the start.
    std::vector<DriverState> found;
    for (int address : _addresses.value_or(std::vector<int>{})) {
        const auto driver = drivers->driver(address);
        found.push_back(DriverState{address, driver && driver->is_connected()});
    }
    _driverThread.publishDriverHealth(std::move(found));
    _driverThread.storeDrivers(std::move(drivers));
    _driverThread.publish_connect_event();
}

DriverThreadSendCommandCommand::DriverThreadSendCommandCommand(DriverThread& driverThread,
                                                               CommandRef command,
                                                               std::optional<ParamValue> newValue,
                                                               std::optional<int> address)
    : DriverThreadCommands(driverThread),
      _command(std::move(command)),
      _newValue(std::move(newValue)),
      _address(address) {}

void DriverThreadSendCommandCommand::operator()() {
    Drivers* drivers = _driverThread.drivers();
    if (!drivers) return;
    if (_address == 0) {
        drivers->broadcast_command(commandName(_command), _newValue);
        return;
    }
    // The operator who changed the value has moved on: unless the failure is
    // announced, a value that never took looks as if it had.
    using Kind = WorkerFailureEvent::Kind;
    try {
        const SendResult result = drivers->sendCmd(resolve(_command), _newValue, _address, true);
        if (!std::holds_alternative<Measurement>(result))
            _driverThread.publishFailure(
                WorkerFailureEvent(Kind::SendNotTaken, _address, commandName(_command)));
    } catch (const SerialStoppedError&) {
        // The connection is being shut down: no news to the one shutting it.
    } catch (const std::exception& error) {
        _driverThread.publishFailure(
            WorkerFailureEvent(Kind::SendFailed, _address, commandName(_command), error.what()));
    }
}

DriverThreadSendTextCommandCommand::DriverThreadSendTextCommandCommand(DriverThread& driverThread,
                                                                       std::string command,
                                                                       std::optional<int> address)
    : DriverThreadCommands(driverThread), _command(std::move(command)), _address(address) {}

void DriverThreadSendTextCommandCommand::operator()() {
    Drivers* drivers = _driverThread.drivers();
    if (!drivers) return;
    auto response = drivers->sendTextCmdReturnEcho(_command, _address);
    if (response && !(response->echo.empty() && response->reply.empty()))
        _driverThread.publish_response(response->echo, response->reply);
}

DriverThreadCallCommand::DriverThreadCallCommand(DriverThread& driverThread,
                                                 std::function<void()> call)
    : DriverThreadCommands(driverThread), _call(std::move(call)) {}

void DriverThreadCallCommand::operator()() { _call(); }

// ---------------------------------------------------------------- driver thread

DriverThread::DriverThread(std::string port, Connection& connection)
    : _port(std::move(port)), _connection(connection) {}

DriverThread::~DriverThread() {
    stop();
    join();
}

void DriverThread::start() {
    if (_thread.joinable()) throw std::logic_error("driver thread already started");
    _thread = std::thread([this] { run(); });
}

void DriverThread::stop() {
    {
        std::lock_guard lock(_pendingMutex);
        _ended = true;
    }
    _pendingChanged.notify_all();
    _endEvent.set();
    // Wakes the loop from its wait for a command at once, and cuts short a
    // reconnect's detection, which on an empty bus probes for some 6 s.
    _commandQ.close();
    if (Drivers* set = drivers()) set->requestStop();
    std::lock_guard lock(_connectingMutex);
    if (_connecting) _connecting->requestStop();
}

void DriverThread::setConnecting(Drivers* drivers) {
    std::lock_guard lock(_connectingMutex);
    _connecting = drivers;
    if (_connecting && _endEvent.isSet()) _connecting->requestStop();
}

void DriverThread::join() {
    if (_thread.joinable()) _thread.join();
}

void DriverThread::enqueue_command(std::unique_ptr<DriverThreadCommands> command) {
    {
        std::lock_guard lock(_pendingMutex);
        ++_pending;
    }
    _commandQ.put(std::move(command));
}

void DriverThread::awaitQueuedCommands(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(_pendingMutex);
    _pendingChanged.wait_for(lock, timeout, [this] { return _pending == 0 || _ended; });
}

void DriverThread::storeDrivers(std::unique_ptr<Drivers> drivers) {
    if (_ownedDrivers) throw std::logic_error("the driver set is stored once");
    _ownedDrivers = std::move(drivers);
    _drivers.store(_ownedDrivers.get(), std::memory_order_release);
}

bool DriverThread::is_connected() const {
    Drivers* set = drivers();
    return set != nullptr && set->is_connected();
}

CommErrorStats* DriverThread::get_stats() const {
    Drivers* set = drivers();
    return set ? &set->get_stats() : nullptr;
}

void DriverThread::publish_connect_event() { _connection.publish_connect_event(); }

void DriverThread::publishConnectFailure(const std::string& error) {
    _connection.publishConnectFailure(error);
}

void DriverThread::publishDriverHealth(std::vector<DriverState> states) {
    _connection.publishDriverHealth(std::move(states));
}

void DriverThread::publish_response(const std::string& echo, const std::string& reply) {
    _connection.is_connected();  // for its state check
    _connection.publish_text_command_response_event(echo, reply);
}

void DriverThread::publishFailure(const WorkerFailureEvent& failure) {
    _connection.publishFailure(failure);
}

void DriverThread::run() {
    while (!_endEvent.isSet()) {
        Drivers* set = drivers();
        if (set && !set->is_connected()) set->reconnect();
        std::optional<std::unique_ptr<DriverThreadCommands>> command = _commandQ.take(IDLE_WAIT);
        if (!command) {
            // Idle: look for one lost driver, so a unit that answers again
            // is polled again. Never before a queued command, which would
            // wait for the probe.
            set = drivers();
            if (set && set->is_connected() && !_endEvent.isSet()) set->probeOneLost();
            continue;
        }
        try {
            (**command)();
        } catch (const LinkError&) {
            // A text command's failure shows only in the drivers' health; a
            // send announces its own.
        } catch (const std::exception& error) {
            // Not a failure of the line: keep serving the queue, but say so.
            std::fprintf(stderr, "driver thread: queued command failed: %s\n", error.what());
        }
        {
            std::lock_guard lock(_pendingMutex);
            --_pending;
        }
        _pendingChanged.notify_all();
    }
}

// ---------------------------------------------------------------- connection

Connection::Connection(std::string port, ConnectionOptions options)
    : _idleThread(options.idleThread),
      _readIdentities(options.readIdentities),
      _addresses(std::move(options.addresses)),
      _driverThread(std::move(port), *this) {
    _textCommandResponseEventReceiver.setReceiver(options.eventReceiver);
    _driverThread.start();
    connect(std::move(options.watcherThreads), std::move(options.watcherCommands),
            options.measurementReceiver, std::move(options.latestValues));
}

Connection::~Connection() {
    _driverThread.stop();
    if (_watcher) _watcher->stop_threads();
    _driverThread.join();
}

void Connection::connect(std::optional<std::vector<ThreadDefinition>> watcherThreads,
                         std::optional<std::vector<WatchItem>> watcherCommands,
                         wxEvtHandler* measurementReceiver,
                         std::shared_ptr<LatestValues> latestValues) {
    _driverThread.enqueue_command(std::make_unique<DriverThreadConnectCommand>(
        _driverThread, _idleThread, _addresses, _readIdentities));
    _watcher = std::make_unique<UiWatcherThreads>(
        *this, measurementReceiver, std::move(watcherThreads), std::move(watcherCommands),
        _addresses, std::move(latestValues));
}

bool Connection::send_cmd_async(CommandRef command, std::optional<ParamValue> newValue,
                                std::optional<int> address) {
    // An unknown name is the caller's mistake: report it here, not on the
    // driver thread. A broadcast goes onto the line as given.
    if (address != 0) command = resolve(command);
    if (!is_connected()) return false;
    _driverThread.enqueue_command(std::make_unique<DriverThreadSendCommandCommand>(
        _driverThread, std::move(command), std::move(newValue), address));
    return true;
}

SendResult Connection::send_cmd(const CommandRef& command, std::optional<ParamValue> newValue,
                                bool retry, std::optional<int> address) {
    return send_cmd(resolve(command), std::move(newValue), retry, address);
}

SendResult Connection::send_cmd(const CommandPtr& command, std::optional<ParamValue> newValue,
                                bool retry, std::optional<int> address) {
    if (!is_connected()) return NotConnected{};
    _driverThread.awaitQueuedCommands(DriverThread::QUEUED_COMMANDS_WAIT);
    return _driverThread.drivers()->sendCmd(command, std::move(newValue), address, retry);
}

bool Connection::send_text_cmd(std::string text) {
    if (!is_connected()) return false;
    _driverThread.enqueue_command(
        std::make_unique<DriverThreadSendTextCommandCommand>(_driverThread, std::move(text)));
    return true;
}

bool Connection::callAfterQueued(std::function<void()> call) {
    if (!is_connected()) return false;
    _driverThread.enqueue_command(
        std::make_unique<DriverThreadCallCommand>(_driverThread, std::move(call)));
    return true;
}

bool Connection::markWhenSent(std::shared_ptr<std::atomic<double>> mark) {
    return callAfterQueued([mark = std::move(mark)] { mark->store(steadySeconds()); });
}

std::vector<int> Connection::connectedAddresses() const {
    const Drivers* drivers = _driverThread.drivers();
    return drivers ? drivers->connectedAddresses() : std::vector<int>{};
}

bool Connection::is_connected() { return check_disconnect(); }

bool Connection::check_disconnect() {
    const bool connected = _driverThread.is_connected();
    const bool was = _wasConnected.exchange(connected);
    // Even if the drivers come back before it runs, a loss ends the connection.
    if (was && !connected) _guiCalls.CallAfter([this] { end(true); });
    return connected;
}

void Connection::end(bool lost) {
    const bool firstEnd = !_disconnected;
    _driverThread.stop();
    _driverThread.join();
    if (_watcher) _watcher->stop_threads();
    // Read after the join: a connect command cut short still stores its set,
    // whose port must be released here, not when the process ends.
    if (Drivers* drivers = _driverThread.drivers()) drivers->disconnect();
    _disconnected = true;
    if (_textCommandResponseEventReceiver.hasReceiver())
        _textCommandResponseEventReceiver.post(
            ConnectionStateChangedEvent(is_connected(), std::nullopt, lost && firstEnd));
}

void Connection::set_text_command_response_event_receiver(wxEvtHandler* receiver) {
    _textCommandResponseEventReceiver.setReceiver(receiver);
}

void Connection::publish_connect_event() {
    if (!_textCommandResponseEventReceiver.hasReceiver()) return;
    _textCommandResponseEventReceiver.post(ConnectionStateChangedEvent(is_connected()));
}

void Connection::publishDriverHealth(std::vector<DriverState> states) {
    _textCommandResponseEventReceiver.post(DriverHealthChangedEvent(std::move(states)));
}

void Connection::publishConnectFailure(const std::string& error) {
    _textCommandResponseEventReceiver.post(ConnectionStateChangedEvent(false, fromUtf8(error)));
}

void Connection::publishFailure(const WorkerFailureEvent& failure) {
    _textCommandResponseEventReceiver.post(failure);
}

void Connection::publish_text_command_response_event(const std::string& echo,
                                                     const std::string& reply) {
    if (echo.empty() && reply.empty()) return;
    _textCommandResponseEventReceiver.post(
        TextCommandResponseEvent(fromUtf8(decodeCp850(echo)), fromUtf8(decodeCp850(reply))));
}

std::string Connection::get_idle_text() {
    Drivers* drivers = _driverThread.drivers();
    return drivers ? drivers->get_idle_text() : std::string();
}

CommErrorStats* Connection::get_stats() { return _driverThread.get_stats(); }

// ---------------------------------------------------------------- registry

Connections::~Connections() {
    // Newest first, the reverse of opening.
    while (!_connections.empty()) _connections.pop_back();
}

Connection& Connections::open_connection(std::string port, ConnectionOptions options) {
    // Their threads are joined and their ports closed: only memory is left.
    std::erase_if(_connections,
                  [](const auto& connection) { return connection->hasDisconnected(); });
    _connections.push_back(std::make_unique<Connection>(std::move(port), std::move(options)));
    return *_connections.back();
}

}  // namespace kalvix
