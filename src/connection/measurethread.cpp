#include "connection/measurethread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "link/errors.h"

namespace kalvix {
namespace {

// The command and value by which a driver is switched into binary mode.
const CommandPtr& binaryModeCommand() {
    static const CommandPtr command = cmds::all().at("GMS");
    return command;
}
constexpr std::int64_t BINARY_MODE_VALUE = 8;

}  // namespace

MeasureThread::MeasureThread(PollingConnection& connection, double interval)
    : connection_(connection), interval_(interval) {}

MeasureThread::~MeasureThread() {
    stop();
    join();
}

void MeasureThread::start() {
    if (thread_.joinable()) throw std::logic_error("polling thread already started");
    thread_ = std::thread([this] { run(); });
}

void MeasureThread::stop() { stop_.set(); }

void MeasureThread::join() {
    if (thread_.joinable()) thread_.join();
}

void MeasureThread::addCommand(CommandPtr command, Address address) {
    if (!command) throw TypeError("a polled command must not be empty");
    std::lock_guard lock(commandsMutex_);
    commands_[address].push_back(std::move(command));
}

void MeasureThread::addCommand(std::string_view commandName, Address address) {
    addCommand(cmds::all().at(commandName), address);
}

void MeasureThread::removeCommand(std::string_view commandName, Address address) {
    const std::string wanted = toUpperAscii(commandName);
    std::lock_guard lock(commandsMutex_);
    auto entry = commands_.find(address);
    if (entry == commands_.end()) return;
    auto& commands = entry->second;
    auto found = std::find_if(commands.begin(), commands.end(), [&](const CommandPtr& command) {
        return toUpperAscii(command->name()) == wanted;
    });
    if (found == commands.end())
        throw std::invalid_argument("command " + std::string(commandName) + " is not polled there");
    commands.erase(found);
}

MeasureThread::CommandMap MeasureThread::getCommands() const {
    std::lock_guard lock(commandsMutex_);
    return commands_;
}

void MeasureThread::flushCommands() {
    std::lock_guard lock(commandsMutex_);
    commands_.clear();
}

void MeasureThread::setObserverMode(int mode) {
    if (mode < MT_OBSERVE_ONE || mode > MT_OBSERVE_ALL)
        throw std::invalid_argument("unknown observer mode " + std::to_string(mode));
    observerMode_.store(mode);
}

void MeasureThread::registerObserver(MeasurementObserver* observer) {
    std::lock_guard lock(observersMutex_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void MeasureThread::unregisterObserver(MeasurementObserver* observer) {
    std::lock_guard lock(observersMutex_);
    auto found = std::find(observers_.begin(), observers_.end(), observer);
    if (found == observers_.end()) throw std::invalid_argument("observer is not registered");
    observers_.erase(found);
}

void MeasureThread::run() {
    const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval_));
    try {
        while (!stop_.isSet()) {
            if (connection_.is_connected() && switchToBinaryMode()) measuringPass();
            stop_.waitFor(pause);
        }
    } catch (const std::exception& error) {
        // Nothing above this thread could act on an unexpected error; say why
        // polling ended rather than take the process down.
        std::fprintf(stderr, "polling thread ended: %s\n", error.what());
    }
}

bool MeasureThread::switchToBinaryMode() {
    Address address = 0;
    {
        std::lock_guard lock(commandsMutex_);
        if (commands_.count(std::nullopt) != 0) address = std::nullopt;
    }
    // On a bus there is no driver at address 0: nothing goes on the line. A
    // single driver without address is switched at the start of every cycle.
    try {
        connection_.send_cmd(binaryModeCommand(), ParamValue{BINARY_MODE_VALUE}, true, address);
    } catch (const KalvixError&) {
        return false;
    } catch (const SerialError&) {
        return false;
    }
    return true;
}

void MeasureThread::measuringPass() {
    std::lock_guard commandsLock(commandsMutex_);
    const int mode = observerMode_.load();
    MeasurementBatch results;
    for (const auto& [address, commands] : commands_) {
        for (const CommandPtr& command : commands) {
            if (stop_.isSet()) return;  // the unfinished address is not handed over
            SendResult result;
            try {
                result = connection_.send_cmd(command, std::nullopt, false, address);
            } catch (const KalvixError&) {
                break;
            } catch (const SerialError&) {
                // A time-out, or the port failing under us: either way this
                // address is done for this pass. A closed port then shows up
                // in the state check at the top of the next cycle.
                break;
            }
            if (std::holds_alternative<NotConnected>(result)) break;
            MeasureResult item;
            if (auto* measurement = std::get_if<Measurement>(&result)) item = *measurement;
            if (mode == MT_OBSERVE_ONE)
                handOver(Observation{std::move(item)});
            else
                results.push_back(std::move(item));
        }
        if (mode == MT_OBSERVE_ADDRESS) {
            handOver(Observation{std::move(results)});
            results = {};
        }
    }
    if (mode == MT_OBSERVE_ALL) handOver(Observation{std::move(results)});
}

void MeasureThread::handOver(const Observation& observation) {
    std::lock_guard lock(observersMutex_);
    for (MeasurementObserver* observer : observers_) observer->observeMeasurement(observation);
}

}  // namespace kalvix
