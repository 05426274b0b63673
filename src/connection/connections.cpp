#include "connection/connections.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "connection/cp850.h"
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

std::vector<int> busAddresses(int count) {
    std::vector<int> addresses;
    for (int address = 1; address <= count; ++address) addresses.push_back(address);
    return addresses;
}

// ---------------------------------------------------------------- commands

DriverThreadConnectCommand::DriverThreadConnectCommand(DriverThread& driverThread, bool idleThread,
                                                       std::optional<std::vector<int>> addresses)
    : DriverThreadCommands(driverThread),
      idleThread_(idleThread),
      addresses_(std::move(addresses)) {}

void DriverThreadConnectCommand::operator()() {
    auto drivers = std::make_unique<Drivers>(driverThread_.port(), idleThread_, addresses_);
    try {
        drivers->connect();
    } catch (const std::exception& error) {
        // The port could not be opened, is taken, or the drivers could not be
        // switched to binary mode: tell the window instead of leaving it
        // connecting for ever. Dropping the set releases the port.
        driverThread_.publish_connect_failure(error.what());
        return;
    }
    driverThread_.storeDrivers(std::move(drivers));
    driverThread_.publish_connect_event();
}

DriverThreadSendCommandCommand::DriverThreadSendCommandCommand(DriverThread& driverThread,
                                                               CommandRef command,
                                                               std::optional<ParamValue> newValue,
                                                               std::optional<int> address)
    : DriverThreadCommands(driverThread),
      command_(std::move(command)),
      newValue_(std::move(newValue)),
      address_(address) {}

void DriverThreadSendCommandCommand::operator()() {
    Drivers* drivers = driverThread_.drivers();
    if (!drivers) return;
    if (address_ == 0)
        drivers->broadcast_command(commandName(command_), newValue_);
    else
        drivers->sendCmd(resolve(command_), newValue_, address_, true);
}

DriverThreadSendTextCommandCommand::DriverThreadSendTextCommandCommand(DriverThread& driverThread,
                                                                       std::string command,
                                                                       std::optional<int> address)
    : DriverThreadCommands(driverThread), command_(std::move(command)), address_(address) {}

void DriverThreadSendTextCommandCommand::operator()() {
    Drivers* drivers = driverThread_.drivers();
    if (!drivers) return;
    auto response = drivers->sendTextCmdReturnEcho(command_, address_);
    if (response && !(response->echo.empty() && response->reply.empty()))
        driverThread_.publish_response(response->echo, response->reply);
}

// ---------------------------------------------------------------- driver thread

DriverThread::DriverThread(std::string port, Connection& connection)
    : port_(std::move(port)), connection_(connection) {}

DriverThread::~DriverThread() {
    stop();
    join();
}

void DriverThread::start() {
    if (thread_.joinable()) throw std::logic_error("driver thread already started");
    thread_ = std::thread([this] { run(); });
}

void DriverThread::stop() {
    {
        std::lock_guard lock(pendingMutex_);
        ended_ = true;
    }
    pendingChanged_.notify_all();
    endEvent_.set();
    // Wakes the loop from its wait for a command at once, and cuts short a
    // reconnect's detection, which on an empty bus probes for some 6 s.
    commandQ_.close();
    if (Drivers* set = drivers()) set->requestStop();
}

void DriverThread::join() {
    if (thread_.joinable()) thread_.join();
}

void DriverThread::enqueue_command(std::unique_ptr<DriverThreadCommands> command) {
    {
        std::lock_guard lock(pendingMutex_);
        ++pending_;
    }
    commandQ_.put(std::move(command));
}

void DriverThread::awaitQueuedCommands(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(pendingMutex_);
    pendingChanged_.wait_for(lock, timeout, [this] { return pending_ == 0 || ended_; });
}

void DriverThread::storeDrivers(std::unique_ptr<Drivers> drivers) {
    if (ownedDrivers_) throw std::logic_error("the driver set is stored once");
    ownedDrivers_ = std::move(drivers);
    drivers_.store(ownedDrivers_.get(), std::memory_order_release);
}

bool DriverThread::is_connected() const {
    Drivers* set = drivers();
    return set != nullptr && set->is_connected();
}

CommErrorStats* DriverThread::get_stats() const {
    Drivers* set = drivers();
    return set ? &set->get_stats() : nullptr;
}

void DriverThread::publish_connect_event() { connection_.publish_connect_event(); }

void DriverThread::publish_connect_failure(const std::string& error) {
    connection_.publish_connect_failure(error);
}

void DriverThread::publish_response(const std::string& echo, const std::string& reply) {
    connection_.is_connected();  // for its state check
    connection_.publish_text_command_response_event(echo, reply);
}

void DriverThread::run() {
    while (!endEvent_.isSet()) {
        Drivers* set = drivers();
        if (set && !set->is_connected()) set->reconnect();
        std::optional<std::unique_ptr<DriverThreadCommands>> command = commandQ_.take(IDLE_WAIT);
        if (!command) continue;
        try {
            (**command)();
        } catch (const KalvixError&) {
            // A queued command's failure shows only in the drivers' health.
        } catch (const SerialError&) {
        } catch (const std::exception& error) {
            // Not a failure of the line: keep serving the queue, but say so.
            std::fprintf(stderr, "driver thread: queued command failed: %s\n", error.what());
        }
        {
            std::lock_guard lock(pendingMutex_);
            --pending_;
        }
        pendingChanged_.notify_all();
    }
}

// ---------------------------------------------------------------- connection

Connection::Connection(std::string port, ConnectionOptions options)
    : idleThread_(options.idleThread),
      addresses_(std::move(options.addresses)),
      driverThread_(std::move(port), *this) {
    textCommandResponseEventReceiver_.setReceiver(options.eventReceiver);
    driverThread_.start();
    connect(std::move(options.watcherThreads), std::move(options.watcherCommands),
            options.measurementReceiver);
}

Connection::~Connection() {
    driverThread_.stop();
    if (watcher_) watcher_->stop_threads();
    driverThread_.join();
}

void Connection::connect(std::optional<std::vector<ThreadDefinition>> watcherThreads,
                         std::optional<std::vector<WatchItem>> watcherCommands,
                         wxEvtHandler* measurementReceiver) {
    driverThread_.enqueue_command(
        std::make_unique<DriverThreadConnectCommand>(driverThread_, idleThread_, addresses_));
    watcher_ =
        std::make_unique<UiWatcherThreads>(*this, measurementReceiver, std::move(watcherThreads),
                                           std::move(watcherCommands), addresses_);
}

bool Connection::send_cmd_async(CommandRef command, std::optional<ParamValue> newValue,
                                std::optional<int> address) {
    // An unknown name is the caller's mistake: report it here, not on the
    // driver thread. A broadcast goes onto the line as given.
    if (address != 0) command = resolve(command);
    if (!is_connected()) return false;
    driverThread_.enqueue_command(std::make_unique<DriverThreadSendCommandCommand>(
        driverThread_, std::move(command), std::move(newValue), address));
    return true;
}

SendResult Connection::send_cmd(const CommandRef& command, std::optional<ParamValue> newValue,
                                bool retry, std::optional<int> address) {
    return send_cmd(resolve(command), std::move(newValue), retry, address);
}

SendResult Connection::send_cmd(const CommandPtr& command, std::optional<ParamValue> newValue,
                                bool retry, std::optional<int> address) {
    if (!is_connected()) return NotConnected{};
    driverThread_.awaitQueuedCommands(DriverThread::QUEUED_COMMANDS_WAIT);
    return driverThread_.drivers()->sendCmd(command, std::move(newValue), address, retry);
}

bool Connection::send_text_cmd(std::string text) {
    if (!is_connected()) return false;
    driverThread_.enqueue_command(
        std::make_unique<DriverThreadSendTextCommandCommand>(driverThread_, std::move(text)));
    return true;
}

bool Connection::is_connected() { return check_disconnect(); }

bool Connection::check_disconnect() {
    const bool connected = driverThread_.is_connected();
    const bool was = wasConnected_.exchange(connected);
    // Even if the drivers come back before it runs, a loss ends the connection.
    if (was && !connected) guiCalls_.CallAfter([this] { disconnect(); });
    return connected;
}

void Connection::disconnect() {
    Drivers* drivers = driverThread_.drivers();
    driverThread_.stop();
    driverThread_.join();
    if (watcher_) watcher_->stop_threads();
    if (drivers) drivers->disconnect();
    publish_connect_event();
}

void Connection::set_text_command_response_event_receiver(wxEvtHandler* receiver) {
    textCommandResponseEventReceiver_.setReceiver(receiver);
}

void Connection::publish_connect_event() {
    if (!textCommandResponseEventReceiver_.hasReceiver()) return;
    textCommandResponseEventReceiver_.post(ConnectionStateChangedEvent(is_connected()));
}

void Connection::publish_connect_failure(const std::string& error) {
    textCommandResponseEventReceiver_.post(ConnectionStateChangedEvent(false, fromUtf8(error)));
}

void Connection::publish_text_command_response_event(const std::string& echo,
                                                     const std::string& reply) {
    if (echo.empty() && reply.empty()) return;
    textCommandResponseEventReceiver_.post(
        TextCommandResponseEvent(fromUtf8(decodeCp850(echo)), fromUtf8(decodeCp850(reply))));
}

std::string Connection::get_idle_text() {
    Drivers* drivers = driverThread_.drivers();
    return drivers ? drivers->get_idle_text() : std::string();
}

CommErrorStats* Connection::get_stats() { return driverThread_.get_stats(); }

// ---------------------------------------------------------------- registry

Connections::~Connections() {
    // Newest first, the reverse of opening.
    while (!connections_.empty()) connections_.pop_back();
}

Connection& Connections::open_connection(std::string port, ConnectionOptions options) {
    connections_.push_back(std::make_unique<Connection>(std::move(port), std::move(options)));
    return *connections_.back();
}

}  // namespace kalvix
