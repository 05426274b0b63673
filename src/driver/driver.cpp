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

void printDiagnostic(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

Driver::Driver(std::shared_ptr<Comm> comm, Address address, DriverSettings settings)
    : comm_(std::move(comm)), address_(address) {
    if (!comm_) throw TypeError("a driver needs a link");
    setSettings(std::move(settings));
}

SendResult Driver::sendCmd(const CommandPtr& command, std::optional<ParamValue> newValue,
                           bool retry) {
    if (!health_.isHealthy()) return NotConnected{};
    if (!command) throw TypeError("sendCmd needs a command");
    try {
        std::optional<Measurement> measurement =
            comm_->sendCmd(*command, std::move(newValue), retry, address_);
        health_.reportSuccess(comm_->is_connected());
        if (!measurement) return std::monostate{};
        return std::move(*measurement);
    } catch (const SerialTimeoutError&) {
        health_.reportTimeout(comm_->is_connected());
        throw;
    }
}

SendResult Driver::sendCmd(std::string_view commandName, std::optional<ParamValue> newValue,
                           bool retry) {
    if (!health_.isHealthy()) return NotConnected{};
    return sendCmd(cmds::all().at(commandName), std::move(newValue), retry);
}

template <typename Reply, typename Exchange>
TextResult<Reply> Driver::_textExchange(Exchange exchange) {
    if (!health_.isHealthy()) return TextOutcome::NotAnswered;
    try {
        Reply reply = exchange();
        health_.reportSuccess(comm_->is_connected());
        return reply;
    } catch (const SerialTimeoutError&) {
        health_.reportTimeout(comm_->is_connected());
        throw;
    } catch (const SerialError&) {
        return TextOutcome::NotAnswered;
    } catch (const KalvixError&) {
        return TextOutcome::NotAnswered;
    }
}

TextResult<std::string> Driver::sendTextCmd(const std::string& command) {
    return _textExchange<std::string>([&] { return comm_->sendTextCmd(command, address_); });
}

TextResult<Comm::EchoedText> Driver::sendTextCmdReturnEcho(const std::string& command) {
    return _textExchange<Comm::EchoedText>(
        [&] { return comm_->sendTextCmdReturnEcho(command, address_); });
}

void Driver::connect() {
    if (health_.isHealthy()) return;
    comm_->connect();
    if (!comm_->is_connected()) {
        health_.setHealthy(false);
        return;
    }
    try {
        health_.setHealthy(address_ ? comm_->detect_bus_driver(*address_)
                                    : comm_->detect_driver_once());
        comm_->setBinaryMode(true, address_);
    } catch (const SerialTimeoutError&) {
        health_.setHealthy(false);
    }
}

void Driver::disconnect() {
    comm_->disconnect();
    health_.setHealthy(false);
}

void Driver::reconnect() {
    // One single-driver probe, followed by the flush that drops ESC bytes.
    const bool found = comm_->detect_driver(ONE_PROBE_TIMEOUT, std::nullopt);
    health_.setHealthy(found);
    if (!found) return;
    try {
        comm_->setBinaryMode(true, std::nullopt);
    } catch (const SerialTimeoutError&) {
    } catch (const KalvixError&) {
    }
}

std::string Driver::getPortName() const { return comm_->getPortName(); }

std::string Driver::get_idle_text() { return comm_->get_idle_text(); }

bool Driver::checkCmd(const Command& command) { return checkCmd(command.name()); }

bool Driver::checkCmd(std::string_view commandName) {
    if (!comm_->is_connected()) return false;
    if (commandName == DEFAULTS_RESET_COMMAND) return true;
    try {
        const std::string reply = comm_->sendTextCmd(std::string(commandName), address_);
        return !reply.starts_with(UNKNOWN_COMMAND_REPLY);
    } catch (const SerialTimeoutError&) {
        comm_->get_stats().command_timed_out(std::nullopt);
        return false;
    }
}

void Driver::_addModuleIfPresent(std::shared_ptr<Module> module) {
    if (!module->checkPresence().value_or(false)) return;
    std::lock_guard lock(configMutex_);
    modules_[module->name()] = std::move(module);
}

std::optional<ReplyValue> Driver::_readIdentity(std::string_view commandName) {
    SendResult result = sendCmd(commandName);
    if (auto* measurement = std::get_if<Measurement>(&result)) return measurement->value;
    return std::nullopt;
}

std::optional<std::int64_t> Driver::_asInt(const std::optional<ReplyValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number;
    return std::nullopt;
}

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
        std::lock_guard lock(configMutex_);
        serialNumber_ = serial;
    }
    if (auto version = _asInt(_readIdentity("GVS"))) {
        std::lock_guard lock(configMutex_);
        softwareVersion_ = version;
    }
    if (auto type = _asInt(_readIdentity("GVT"))) {
        std::lock_guard lock(configMutex_);
        deviceType_ = type;
    }
    const std::optional<ReplyValue> tableTop = _readIdentity("GX");
    if (const bool* flag = tableTop ? std::get_if<bool>(&*tableTop) : nullptr) {
        std::lock_guard lock(configMutex_);
        isTableTop_ = *flag;
    }
}

std::string Driver::resetCommand() const {
    std::lock_guard lock(configMutex_);
    if (!deviceType_) return std::string(DEFAULTS_RESET_COMMAND);
    if (needsDeviceResetCode(*deviceType_)) {
        if (!settings_.deviceResetCode) {
            throw KalvixSettingMissingError(std::string(DEVICE_RESET_CODE_SETTING));
        }
        return "DP" + *settings_.deviceResetCode;
    }
    if (*deviceType_ == GDEFAULT_DEVICE_TYPE && softwareVersion_ &&
        *softwareVersion_ >= GDEFAULT_FIRST_SOFTWARE_VERSION) {
        return "GDEFAULT";
    }
    return std::string(DEFAULTS_RESET_COMMAND);
}

void Driver::reset() { sendReset(resetCommand()); }

void Driver::sendReset(const std::string& command) { comm_->sendReset(command, address_); }

void Driver::softReset() {
    std::string code;
    bool tableTop = false;
    {
        std::lock_guard lock(configMutex_);
        if (!settings_.softResetCode) {
            throw KalvixSettingMissingError(std::string(SOFT_RESET_CODE_SETTING));
        }
        code = *settings_.softResetCode;
        tableTop = isTableTop_;
    }
    comm_->send_without_echo("DR", std::nullopt);
    if (tableTop) printDiagnostic("Soft reset. Please switch back to external control...");
    if (!comm_->detect_driver(SOFT_RESET_DETECT_TIMEOUT, std::nullopt)) {
        printDiagnostic("Could not reconnect after soft reset.");
        throw KalvixSoftResetFailedError(getPortName());
    }
    comm_->setBinaryMode(true, std::nullopt);
    printDiagnostic("Reconnected after soft reset.");
    sendTextCmd("GP" + code);
}

std::optional<std::int64_t> Driver::serialNumber() const {
    std::lock_guard lock(configMutex_);
    return serialNumber_;
}

std::optional<std::int64_t> Driver::softwareVersion() const {
    std::lock_guard lock(configMutex_);
    return softwareVersion_;
}

std::optional<std::int64_t> Driver::deviceType() const {
    std::lock_guard lock(configMutex_);
    return deviceType_;
}

bool Driver::isTableTop() const {
    std::lock_guard lock(configMutex_);
    return isTableTop_;
}

std::map<std::string, std::shared_ptr<Module>> Driver::modules() const {
    std::lock_guard lock(configMutex_);
    return modules_;
}

std::vector<std::string> Driver::moduleNames() const {
    std::lock_guard lock(configMutex_);
    std::vector<std::string> names;
    for (const auto& [name, module] : modules_) names.push_back(name);
    return names;
}

DriverSettings Driver::settings() const {
    std::lock_guard lock(configMutex_);
    return settings_;
}

void Driver::setSettings(DriverSettings settings) {
    settings.validate();
    std::lock_guard lock(configMutex_);
    settings_ = std::move(settings);
}

}  // namespace kalvix
