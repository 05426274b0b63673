/*
 * Polls drivers in cycles on a worker thread: a cycle checks the connection, sends the binary-mode
 * command, exchanges the listed commands address by address, hands the results to the observers
 * and then pauses for the interval. Other threads edit the command list under _commandsMutex,
 * which a pass holds from start to end; the observer list has its own mutex, taken inside that
 * one. The stop flag ends the loop and the pause and is passed to pollUnit as a check. Nothing
 * here clears it, so a stopped object does not poll again.
 */
#include "connection/measurethread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "driver/unit_poll.h"
#include "link/errors.h"

namespace kalvix {

MeasureThread::MeasureThread(PollingConnection& connection, double interval)
    : _connection(connection), _interval(interval) {}

// The running lambda uses this object, and destroying a std::thread that is still joinable
// terminates the program, so the join has to happen here.
MeasureThread::~MeasureThread() {
    stop();
    join();
}

void MeasureThread::start() {
    if (_thread.joinable()) throw std::logic_error("polling thread already started");
    _thread = std::thread([this] { run(); });
}

void MeasureThread::stop() { _stop.set(); }

void MeasureThread::join() {
    if (_thread.joinable()) _thread.join();
}

void MeasureThread::addCommand(CommandPtr command, Address address) {
    if (!command) throw TypeError("a polled command must not be empty");
    std::lock_guard lock(_commandsMutex);
    _commands[address].push_back(std::move(command));
}

void MeasureThread::addCommand(std::string_view commandName, Address address) {
    addCommand(cmds::all().at(commandName), address);
}

void MeasureThread::removeCommand(std::string_view commandName, Address address) {
    // Both names are upper-cased, so letter case does not matter.
    const std::string wanted = toUpperAscii(commandName);
    std::lock_guard lock(_commandsMutex);
    auto entry = _commands.find(address);
    if (entry == _commands.end()) return;
    auto& commands = entry->second;
    auto found = std::find_if(commands.begin(), commands.end(), [&](const CommandPtr& command) {
        return toUpperAscii(command->name()) == wanted;
    });
    if (found == commands.end())
        throw std::invalid_argument("command " + std::string(commandName) + " is not polled there");
    // The address keeps its map entry even when its last command goes: a further removal there
    // throws instead of returning quietly, and passes still visit the address.
    commands.erase(found);
}

MeasureThread::CommandMap MeasureThread::getCommands() const {
    std::lock_guard lock(_commandsMutex);
    return _commands;
}

void MeasureThread::flushCommands() {
    std::lock_guard lock(_commandsMutex);
    _commands.clear();
}

void MeasureThread::setObserverMode(int mode) {
    if (mode < MT_OBSERVE_ONE || mode > MT_OBSERVE_ALL)
        throw std::invalid_argument("unknown observer mode " + std::to_string(mode));
    // A pass reads the mode once at its start, so a change made during a pass counts from the next
    // one.
    _observerMode.store(mode);
}

void MeasureThread::registerObserver(MeasurementObserver* observer) {
    std::lock_guard lock(_observersMutex);
    if (std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
        _observers.push_back(observer);
}

void MeasureThread::unregisterObserver(MeasurementObserver* observer) {
    std::lock_guard lock(_observersMutex);
    auto found = std::find(_observers.begin(), _observers.end(), observer);
    if (found == _observers.end()) throw std::invalid_argument("observer is not registered");
    _observers.erase(found);
}

void MeasureThread::run() {
    // The interval is in seconds and may be fractional: 0.1 becomes 100 ms in the steady clock's
    // ticks.
    const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(_interval));
    try {
        while (!_stop.isSet()) {
            // Without a connection nothing is sent; the loop just pauses and checks again.
            if (_connection.is_connected() && switchToBinaryMode()) measuringPass();
            _stop.waitFor(pause);
        }
    } catch (const std::exception& error) {
        // Nothing above this thread could act on an unexpected error; say why
        // polling ended rather than take the process down.
        std::fprintf(stderr, "polling thread ended: %s\n", error.what());
        announceEnd(error.what());
    }
}

void MeasureThread::announceEnd(const std::string& error) {
    // The outer optional is empty outside a pass, the inner one for a driver without address; both
    // reach the observers as an absent address. Unwinding has already released the pass's locks,
    // so taking _observersMutex below cannot deadlock.
    const std::optional<int> address = _passAddress.value_or(std::nullopt);
    std::lock_guard lock(_observersMutex);
    for (MeasurementObserver* observer : _observers) observer->pollingEnded(address, error);
}

bool MeasureThread::switchToBinaryMode() {
    Address address = 0;
    {
        std::lock_guard lock(_commandsMutex);
        if (_commands.count(std::nullopt) != 0) address = std::nullopt;
    }
    // On a bus there is no driver at address 0: nothing goes on the line. A
    // single driver without address is switched at the start of every cycle.
    try {
        // Only a LinkError skips the pass; any other exception leaves through run() and ends the
        // thread.
        _connection.send_cmd(cmds::binaryModeOn(), ParamValue{cmds::BINARY_MODE_CODE}, true,
                             address);
    } catch (const LinkError&) {
        return false;
    }
    return true;
}

void MeasureThread::measuringPass() {
    std::lock_guard commandsLock(_commandsMutex);
    const int mode = _observerMode.load();
    MeasurementBatch results;
    const auto exchange = [this](const CommandPtr& command, Address at) {
        return _connection.send_cmd(command, std::nullopt, false, at);
    };
    const auto take = [&](const CommandPtr&, MeasureResult item) {
        if (mode == MT_OBSERVE_ONE)
            handOver(Observation{std::move(item)});
        else
            results.push_back(std::move(item));
    };
    for (const auto& [address, commands] : _commands) {
        // Set before the exchanges and reset only after the last address, so an exception on the
        // way leaves it for announceEnd().
        _passAddress = address;
        try {
            // A failed exchange ends this address's part of the pass; a closed
            // port then shows up in the state check at the top of the next cycle.
            const UnitPollOutcome polled =
                pollUnit(commands, address, exchange, take, [this] { return _stop.isSet(); });
            // The unfinished address is not handed over.
            if (polled.end == UnitPollOutcome::End::Stopped) return;
        } catch (const SerialStoppedError&) {
            // The connection is closing: the stop check ends the pass.
        }
        if (mode == MT_OBSERVE_ADDRESS) {
            handOver(Observation{std::move(results)});
            // A moved-from batch has no guaranteed content; the assignment makes the next address
            // start empty.
            results = {};
        }
    }
    if (mode == MT_OBSERVE_ALL) handOver(Observation{std::move(results)});
    _passAddress.reset();
}

void MeasureThread::handOver(const Observation& observation) {
    // Held during the callbacks, so once unregisterObserver() returns, no call to that observer is
    // still running here. An observer that registers or unregisters from its callback would lock
    // this mutex twice.
    std::lock_guard lock(_observersMutex);
    for (MeasurementObserver* observer : _observers) observer->observeMeasurement(observation);
}

}  // namespace kalvix
