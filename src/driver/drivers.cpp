/*
 * Finds the drivers on one port, keeps one record per address and routes commands through these
 * records. connect() opens the link, _detect() probes and stores a driver for each answer, and the
 * known drivers are then switched to binary mode. Sends look up their driver under _mutex but talk
 * to it after releasing the lock, so a slow exchange does not hold up other threads' lookups. The
 * drivers share one Comm, so closing it cuts them all off.
 */
#include "driver/drivers.h"

#include <algorithm>
#include <utility>

namespace kalvix {
namespace {

// The presence of the list decides, not its length: an empty address list still gives the bus
// rate.
int defaultBaudrate(const std::optional<std::vector<int>>& addresses) {
    return addresses ? Drivers::BUS_BAUDRATE : Drivers::SINGLE_DRIVER_BAUDRATE;
}

}  // namespace

// The initialisers depend on the members' declaration order: _addresses takes over the list before
// the default rate is derived from it, and _comm needs the finished _baudrate.
Drivers::Drivers(std::string port, bool idleThread, std::optional<std::vector<int>> addresses,
                 std::optional<int> baudrate)
    : _addresses(std::move(addresses)),
      _baudrate(baudrate.value_or(defaultBaudrate(_addresses))),
      _comm(std::make_shared<Comm>(std::move(port), idleThread, _baudrate)) {}

// busAddresses(3) gives 1, 2, 3. A last below 1 gives an empty list, and a last above
// LAST_BUS_ADDRESS is not cut down.
std::vector<int> busAddresses(int last) {
    std::vector<int> addresses;
    for (int address = FIRST_BUS_ADDRESS; address <= last; ++address) addresses.push_back(address);
    return addresses;
}

Drivers::~Drivers() {
    // The port goes with the bus, even while a caller still holds one of its
    // drivers (which then finds the port closed).
    _comm->disconnect();
}

void Drivers::connect() {
    if (is_connected()) return;
    // A bus that is being shut down is not opened: opening a device port
    // alone can reset a unit that listens to the modem lines.
    if (_stopRequested.load()) return;
    // The port can already be open here with every known driver lost; detection then runs again on
    // the open link.
    if (!_comm->is_connected()) _comm->connect();
    if (!_comm->is_connected()) return;
    try {
        _detect();
    } catch (const SerialStoppedError&) {
        // The owner is shutting the bus down: a connect cut short is no failure.
        if (_stopRequested.load()) return;
        throw;
    }
    // One unit that fails its switch must not take the bus down with it.
    std::vector<SwitchFailure> failures;
    // Walks a snapshot, so _mutex is free during the slow switches. The snapshot also holds
    // drivers from earlier detections that did not answer this time.
    for (const auto& [address, driver] : drivers()) {
        if (_stopRequested.load()) break;
        try {
            driver->switchToBinaryMode();
        } catch (const SerialStoppedError&) {
            // A requested stop ends the loop without counting as this driver's failure; the
            // failures gathered so far are still stored below.
            if (_stopRequested.load()) break;
            throw;
        } catch (const SerialTimeoutError& error) {
            failures.push_back(SwitchFailure{address, error.what()});
        } catch (const KalvixError& error) {
            failures.push_back(SwitchFailure{address, error.what()});
        }
    }
    // Replaces the whole list, so old failures do not pile up. A connect that returned or threw
    // earlier leaves the previous list in place.
    std::lock_guard lock(_mutex);
    _switchFailures = std::move(failures);
}

std::vector<Drivers::SwitchFailure> Drivers::switchFailures() const {
    std::lock_guard lock(_mutex);
    return _switchFailures;
}

void Drivers::_detect() {
    if (!_addresses) {
        if (_comm->detect_driver(SINGLE_DRIVER_DETECT_TIMEOUT, std::nullopt)) _store(std::nullopt);
        return;
    }
    for (int address : *_addresses) {
        // A silent address costs all three probes, so 20 silent addresses take 60. The first
        // answer ends only this inner loop, and detection moves on to the next address.
        for (int probe = 0; probe < PROBES_PER_ADDRESS; ++probe) {
            if (_stopRequested.load()) return;
            if (_comm->detect_bus_driver(address)) {
                _store(address);
                break;
            }
        }
    }
}

void Drivers::_store(Address address) {
    std::lock_guard lock(_mutex);
    DriverHealth::Listener onHealthChange;
    if (_healthListener) {
        // The callback owns a share of the listener and a copy of the address, not a pointer to
        // this object, so it stays valid for a driver that outlives the bus. A listener set later
        // does not reach drivers already stored.
        onHealthChange = [listener = _healthListener, address](bool healthy) {
            (*listener)(address, healthy);
        };
    }
    _drivers[address] = std::make_shared<Driver>(_comm, address, _settings, onHealthChange);
}

void Drivers::setHealthListener(HealthListener listener) {
    std::lock_guard lock(_mutex);
    _healthListener =
        listener ? std::make_shared<const HealthListener>(std::move(listener)) : nullptr;
}

void Drivers::probeOneLost() {
    std::shared_ptr<Driver> next;
    {
        std::lock_guard lock(_mutex);
        // Round the known addresses from the one after the last probed, so
        // that every lost driver gets its turn.
        auto lost = [](const auto& entry) { return !entry.second->is_connected(); };
        // With 2 and 7 lost and 2 probed last, the search starts after 2 and finds 7; the next
        // call runs off the end and wraps round to 2. Before any probe _lastProbed is absent,
        // which sorts below every bus address, so the lowest lost one comes first.
        auto from = _drivers.upper_bound(_lastProbed);
        auto found = std::find_if(from, _drivers.end(), lost);
        if (found == _drivers.end()) {
            found = std::find_if(_drivers.begin(), from, lost);
            // Reaching from again means neither part of the map holds a lost driver, as the first
            // search already covered from itself.
            if (found == from) return;
        }
        // Noted before the probe, so a driver that fails again still passes the turn on.
        _lastProbed = found->first;
        next = found->second;
    }
    try {
        // Runs without _mutex, because the probe waits on the line; next keeps the driver alive
        // meanwhile.
        next->probeAgain();
    } catch (const LinkError&) {
    }
}

void Drivers::reconnect() {
    try {
        connect();
    } catch (const LinkError&) {
    }
}

void Drivers::disconnect() { _comm->disconnect(); }

bool Drivers::is_connected() const {
    // The port is checked first because disconnect() does not touch the drivers' own health flags.
    if (!_comm->is_connected()) return false;
    std::lock_guard lock(_mutex);
    for (const auto& [address, driver] : _drivers) {
        // This takes the driver's health lock while _mutex is held. The health listener runs under
        // that health lock, so it must not call anything here that waits for _mutex, or two
        // threads could block each other.
        if (driver->is_connected()) return true;
    }
    return false;
}

bool Drivers::isPortOpen() const { return _comm->is_connected(); }

SendResult Drivers::sendCmd(const CommandPtr& command, std::optional<ParamValue> newValue,
                            Address address, bool retry) {
    // On a bus, the default absent address matches no entry, so a call that omits the address
    // sends nothing.
    std::shared_ptr<Driver> target = driver(address);
    if (!target) return std::monostate{};
    return target->sendCmd(command, std::move(newValue), retry);
}

SendResult Drivers::sendCmd(std::string_view commandName, std::optional<ParamValue> newValue,
                            Address address, bool retry) {
    std::shared_ptr<Driver> target = driver(address);
    if (!target) return std::monostate{};
    return target->sendCmd(commandName, std::move(newValue), retry);
}

SendResult Drivers::send_command(const CommandPtr& command, std::optional<ParamValue> newValue,
                                 Address address, bool retry) {
    return sendCmd(command, std::move(newValue), address, retry);
}

SendResult Drivers::send_command(std::string_view commandName, std::optional<ParamValue> newValue,
                                 Address address, bool retry) {
    return sendCmd(commandName, std::move(newValue), address, retry);
}

TextResult<std::string> Drivers::sendTextCmd(const std::string& command, Address address) {
    std::shared_ptr<Driver> target = driver(address);
    if (!target) return TextOutcome::NoDriver;
    return target->sendTextCmd(command);
}

TextResult<Comm::EchoedText> Drivers::sendTextCmdReturnEcho(const std::string& command,
                                                            Address address) {
    std::shared_ptr<Driver> target = driver(address);
    if (!target) return TextOutcome::NoDriver;
    return target->sendTextCmdReturnEcho(command);
}

TextResult<std::string> Drivers::send_text_command(const std::string& command, Address address) {
    return sendTextCmd(command, address);
}

TextResult<Comm::EchoedText> Drivers::sendTextCommandReturnEcho(const std::string& command,
                                                                    Address address) {
    return sendTextCmdReturnEcho(command, address);
}

void Drivers::broadcast_command(const CommandPtr& command, std::optional<ParamValue> newValue) {
    // An empty pointer is refused before it is dereferenced, so nothing reaches the line.
    if (!command) throw TypeError("broadcast_command needs a command");
    _comm->broadcast_command(*command, std::move(newValue));
}

void Drivers::broadcast_command(std::string_view commandName, std::optional<ParamValue> newValue) {
    _comm->broadcast_command(commandName, std::move(newValue));
}

CommErrorStats& Drivers::get_stats() { return _comm->get_stats(); }

const CommErrorStats& Drivers::stats() const { return _comm->get_stats(); }

std::string Drivers::get_idle_text() { return _comm->get_idle_text(); }

std::string Drivers::getPortName() const { return _comm->getPortName(); }

std::shared_ptr<Driver> Drivers::driver(Address address) const {
    std::lock_guard lock(_mutex);
    auto found = _drivers.find(address);
    return found == _drivers.end() ? nullptr : found->second;
}

std::map<Address, std::shared_ptr<Driver>> Drivers::drivers() const {
    std::lock_guard lock(_mutex);
    return _drivers;
}

void Drivers::setDriverSettings(DriverSettings settings) {
    // Validated before any change, so a malformed code leaves every driver and the stored settings
    // as they were.
    settings.validate();
    std::lock_guard lock(_mutex);
    // Updating the drivers and _settings under one lock leaves no gap for _store(): a driver
    // stored before gets the codes here, one stored after is built with them.
    for (const auto& [address, driver] : _drivers) driver->setSettings(settings);
    _settings = std::move(settings);
}

DriverSettings Drivers::driverSettings() const {
    std::lock_guard lock(_mutex);
    return _settings;
}

std::vector<int> Drivers::connectedAddresses() const {
    std::vector<int> addresses;
    for (const auto& [address, driver] : drivers())
        if (address && driver->is_connected()) addresses.push_back(*address);
    return addresses;
}

}  // namespace kalvix
