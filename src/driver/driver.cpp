/*
 * Runs one driver over a shared link: commands, detection, identity and resets. sendCmd and the
 * text commands go out only while the health state is good, and they report successes and
 * time-outs back to it; the connection methods set that state directly. readConfig fills in the
 * modules and identity fields, from which resetCommand later picks the reset to send. Those fields
 * and the settings are guarded by _configMutex, which is not held during exchanges on the link.
 */
#include "driver/driver.h"

#include <cstdio>
#include <utility>

#include "driver/driver_errors.h"

namespace kalvix {
namespace {

// Devices whose defaults reset takes "DP" followed by the site's code.
bool needsDeviceResetCode(std::int64_t deviceType) {
    return deviceType == 366 || deviceType == 142 || deviceType == 428;
}

// Device 474 understands GDEFAULT from this software version on.
constexpr std::int64_t GDEFAULT_DEVICE_TYPE = 474;
constexpr std::int64_t GDEFAULT_FIRST_SOFTWARE_VERSION = 2030;

// Small enough that the ESC-dropping detection makes exactly one probe.
constexpr double ONE_PROBE_TIMEOUT = 1e-9;

// A reply that begins so tells that the driver does not know the command.
constexpr std::string_view UNKNOWN_COMMAND_REPLY = "Command ";

// Operator messages share the link's diagnostic stream, so that a tool whose
// standard output carries data keeps them out of it.
void printDiagnostic(const char* line) {
    std::FILE* out = diagnosticStream();
    std::fputs(line, out);
    std::fputc('\n', out);
    // Flushed at once, because softReset goes on to wait for the driver and the operator has to
    // see the request before that.
    std::fflush(out);
}

}  // namespace

// The settings go through setSettings, so they are validated here as well, and an exception from
// that check means that no driver is constructed.
Driver::Driver(std::shared_ptr<Comm> comm, Address address, DriverSettings settings,
               DriverHealth::Listener onHealthChange)
    : _comm(std::move(comm)), _address(address), _health(std::move(onHealthChange)) {
    if (!_comm) throw TypeError("a driver needs a link");
    setSettings(std::move(settings));
}

// The health test comes first, so an unhealthy driver yields NotConnected without touching the
// link, even for a null command. A command without a measurement yields monostate. Time-outs are
// reported to the health state and rethrown; other errors pass through without changing it.
SendResult Driver::sendCmd(const CommandPtr& command, std::optional<ParamValue> newValue,
                           bool retry) {
    if (!_health.isHealthy()) return NotConnected{};
    if (!command) throw TypeError("sendCmd needs a command");
    try {
        std::optional<Measurement> measurement =
            _comm->sendCmd(*command, std::move(newValue), retry, _address);
        _health.reportSuccess(_comm->is_connected());
        if (!measurement) return std::monostate{};
        return std::move(*measurement);
    } catch (const SerialTimeoutError&) {
        _health.reportTimeout(_comm->is_connected());
        throw;
    }
}

// The name is looked up only while the driver is healthy; otherwise even an unknown name yields
// NotConnected. The overload called here tests the health again.
SendResult Driver::sendCmd(std::string_view commandName, std::optional<ParamValue> newValue,
                           bool retry) {
    if (!_health.isHealthy()) return NotConnected{};
    return sendCmd(cmds::all().at(commandName), std::move(newValue), retry);
}

// Shared frame of the text commands: `exchange` does the sending, and the health state learns how
// it ended. A time-out is reported and rethrown, whereas another LinkError becomes NotAnswered and
// leaves the health as it was. Callers therefore have to handle both an outcome and an exception.
template <typename Reply, typename Exchange>
TextResult<Reply> Driver::_textExchange(Exchange exchange) {
    if (!_health.isHealthy()) return TextOutcome::NotAnswered;
    try {
        Reply reply = exchange();
        _health.reportSuccess(_comm->is_connected());
        return reply;
    } catch (const SerialTimeoutError&) {
        _health.reportTimeout(_comm->is_connected());
        throw;
    } catch (const LinkError&) {
        return TextOutcome::NotAnswered;
    }
}

TextResult<std::string> Driver::sendTextCmd(const std::string& command) {
    return _textExchange<std::string>([&] { return _comm->sendTextCmd(command, _address); });
}

TextResult<Comm::EchoedText> Driver::sendTextCmdReturnEcho(const std::string& command) {
    return _textExchange<Comm::EchoedText>(
        [&] { return _comm->sendTextCmdReturnEcho(command, _address); });
}

// A failed switch marks the driver unhealthy at once, so later commands yield NotConnected, and
// the caller still gets the exception.
void Driver::switchToBinaryMode() {
    try {
        _comm->setBinaryMode(true, _address);
    } catch (const SerialTimeoutError&) {
        _health.setHealthy(false);
        throw;
    } catch (const KalvixError&) {
        _health.setHealthy(false);
        throw;
    }
}

// Does nothing for a driver without address or for one that is healthy already.
void Driver::probeAgain() {
    if (!_address || _health.isHealthy()) return;
    if (!_comm->detect_bus_driver(*_address)) return;
    // Binary mode comes before the healthy mark: if the switch throws, the driver stays unhealthy
    // and no command goes out in the wrong mode.
    _comm->setBinaryMode(true, _address);
    _health.setHealthy(true);
}

// Opens the link and looks for the driver, by address if it has one. A time-out during detection
// or the mode switch ends in the unhealthy state instead of an exception.
void Driver::connect() {
    if (_health.isHealthy()) return;
    _comm->connect();
    if (!_comm->is_connected()) {
        _health.setHealthy(false);
        return;
    }
    try {
        _health.setHealthy(_address ? _comm->detect_bus_driver(*_address)
                                    : _comm->detect_driver_once());
        _comm->setBinaryMode(true, _address);
    } catch (const SerialTimeoutError&) {
        _health.setHealthy(false);
    }
}

void Driver::disconnect() {
    _comm->disconnect();
    _health.setHealthy(false);
}

void Driver::reconnect() {
    // One single-driver probe, followed by the flush that drops ESC bytes.
    const bool found = _comm->detect_driver(ONE_PROBE_TIMEOUT, std::nullopt);
    // The probe alone decides the health; an error from the mode switch below is swallowed and
    // does not change it.
    _health.setHealthy(found);
    if (!found) return;
    try {
        _comm->setBinaryMode(true, std::nullopt);
    } catch (const SerialTimeoutError&) {
    } catch (const KalvixError&) {
    }
}

std::string Driver::getPortName() const { return _comm->getPortName(); }

std::string Driver::get_idle_text() { return _comm->get_idle_text(); }

bool Driver::checkCmd(const Command& command) { return checkCmd(command.name()); }

// Asks the driver itself by sending the bare name as text; a reply starting with "Command " means
// that the name is unknown. This needs an open link but not a healthy driver, and a time-out goes
// into the link's statistics, not into the health state.
bool Driver::checkCmd(std::string_view commandName) {
    if (!_comm->is_connected()) return false;
    // Answered without asking, since sending this name would carry out the reset.
    if (commandName == DEFAULTS_RESET_COMMAND) return true;
    try {
        const std::string reply = _comm->sendTextCmd(std::string(commandName), _address);
        return !reply.starts_with(UNKNOWN_COMMAND_REPLY);
    } catch (const SerialTimeoutError&) {
        _comm->get_stats().command_timed_out(std::nullopt);
        return false;
    }
}

void Driver::_addModuleIfPresent(std::shared_ptr<Module> module) {
    // The presence check runs before the lock is taken, so readers of the configuration need not
    // wait for it. An empty result counts as absent.
    if (!module->checkPresence().value_or(false)) return;
    std::lock_guard lock(_configMutex);
    // std::move is only a cast here; the pointer is handed over in the assignment itself, after
    // name() has supplied the key. A module of the same name is replaced.
    _modules[module->name()] = std::move(module);
}

// NotConnected and a reply without measurement both come back as nullopt; a time-out is thrown on
// to readConfig and ends it.
std::optional<ReplyValue> Driver::_readIdentity(std::string_view commandName) {
    SendResult result = sendCmd(commandName);
    if (auto* measurement = std::get_if<Measurement>(&result)) return measurement->value;
    return std::nullopt;
}

// Accepts a 64-bit integer only and converts nothing, so for any other reply readConfig keeps the
// field's former value.
std::optional<std::int64_t> Driver::_asInt(const std::optional<ReplyValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number;
    return std::nullopt;
}

// Looks for the modules first and then reads the identity. The mutex is taken separately for each
// store, so a concurrent reader may see some fields new and others not yet read.
void Driver::readConfig() {
    if (!is_connected()) return;
    _addModuleIfPresent(std::make_shared<ModuleGeneral>(*this));
    _addModuleIfPresent(std::make_shared<ModuleLaser>(*this));
    _addModuleIfPresent(std::make_shared<ModulePilot>(*this));
    for (const std::string& prefix : cmds::tecPrefixes()) {
        _addModuleIfPresent(std::make_shared<ModuleTec>(*this, prefix));
    }

    // Each field is stored as soon as it is read, so what was read before a
    // failing read stays.
    if (auto serial = _asInt(_readIdentity("GVN"))) {
        std::lock_guard lock(_configMutex);
        _serialNumber = serial;
    }
    if (auto version = _asInt(_readIdentity("GVS"))) {
        std::lock_guard lock(_configMutex);
        _softwareVersion = version;
    }
    if (auto type = _asInt(_readIdentity("GVT"))) {
        std::lock_guard lock(_configMutex);
        _deviceType = type;
    }
    const std::optional<ReplyValue> tableTop = _readIdentity("GX");
    // A missing or non-boolean reply leaves _isTableTop unchanged.
    if (const bool* flag = tableTop ? std::get_if<bool>(&*tableTop) : nullptr) {
        std::lock_guard lock(_configMutex);
        _isTableTop = *flag;
    }
}

// Chooses by device type and falls back to DEFAULTS_RESET_COMMAND while the type is unknown.
// Members are read directly, because the getters would lock the same mutex again.
std::string Driver::resetCommand() const {
    std::lock_guard lock(_configMutex);
    if (!_deviceType) return std::string(DEFAULTS_RESET_COMMAND);
    if (needsDeviceResetCode(*_deviceType)) {
        // A device that needs the code gets no fallback: without the setting this throws, and
        // reset sends nothing.
        if (!_settings.deviceResetCode) {
            throw KalvixSettingMissingError(std::string(DEVICE_RESET_CODE_SETTING));
        }
        return "DP" + *_settings.deviceResetCode;
    }
    // An unknown software version counts as too old: device 474 gets GDEFAULT at 2030, but the
    // fallback at 2029 or with no version read.
    if (*_deviceType == GDEFAULT_DEVICE_TYPE && _softwareVersion &&
        *_softwareVersion >= GDEFAULT_FIRST_SOFTWARE_VERSION) {
        return "GDEFAULT";
    }
    return std::string(DEFAULTS_RESET_COMMAND);
}

void Driver::reset() { sendReset(resetCommand()); }

void Driver::sendReset(const std::string& command) { _comm->sendReset(command, _address); }

// Restarts the driver, waits for it to answer again, restores binary mode and finally sends the
// site's code, so that "12" goes out as "GP12".
void Driver::softReset() {
    std::string code;
    bool tableTop = false;
    {
        // The code is checked before "DR" goes out, so a missing setting cannot leave the driver
        // half way through a reset. Both values are copied to free the mutex before the long wait.
        std::lock_guard lock(_configMutex);
        if (!_settings.softResetCode) {
            throw KalvixSettingMissingError(std::string(SOFT_RESET_CODE_SETTING));
        }
        code = *_settings.softResetCode;
        tableTop = _isTableTop;
    }
    _comm->send_without_echo("DR", std::nullopt);
    if (tableTop) printDiagnostic("Soft reset. Please switch back to external control...");
    if (!_comm->detect_driver(SOFT_RESET_DETECT_TIMEOUT, std::nullopt)) {
        printDiagnostic("Could not reconnect after soft reset.");
        throw KalvixSoftResetFailedError(getPortName());
    }
    _comm->setBinaryMode(true, std::nullopt);
    printDiagnostic("Reconnected after soft reset.");
    sendTextCmd("GP" + code);
}

// Empty until readConfig has read an integer for it; the same holds for the next two getters.
std::optional<std::int64_t> Driver::serialNumber() const {
    std::lock_guard lock(_configMutex);
    return _serialNumber;
}

std::optional<std::int64_t> Driver::softwareVersion() const {
    std::lock_guard lock(_configMutex);
    return _softwareVersion;
}

std::optional<std::int64_t> Driver::deviceType() const {
    std::lock_guard lock(_configMutex);
    return _deviceType;
}

bool Driver::isTableTop() const {
    std::lock_guard lock(_configMutex);
    return _isTableTop;
}

// Returns a copy of the map, so callers can iterate without the lock; the shared pointers keep the
// modules themselves alive.
std::map<std::string, std::shared_ptr<Module>> Driver::modules() const {
    std::lock_guard lock(_configMutex);
    return _modules;
}

std::vector<std::string> Driver::moduleNames() const {
    std::lock_guard lock(_configMutex);
    std::vector<std::string> names;
    for (const auto& [name, module] : _modules) names.push_back(name);
    return names;
}

DriverSettings Driver::settings() const {
    std::lock_guard lock(_configMutex);
    return _settings;
}

// Validation comes before the store, so settings that make it throw leave the former ones in
// force.
void Driver::setSettings(DriverSettings settings) {
    settings.validate();
    std::lock_guard lock(_configMutex);
    _settings = std::move(settings);
}

}  // namespace kalvix
