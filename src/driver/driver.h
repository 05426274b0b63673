#pragma once
// One driver unit on a port: its health, its modules and identity, and the
// operations that reset it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_health.h"
#include "driver/driver_settings.h"
#include "driver/modules.h"
#include "driver/send_result.h"
#include "link/comm.h"

namespace kalvix {

class Driver {
  public:
    // Command sent by a defaults reset unless the device calls for another.
    static constexpr std::string_view DEFAULTS_RESET_COMMAND = "GD";
    // How long the soft reset waits for the driver to answer again, seconds.
    static constexpr double SOFT_RESET_DETECT_TIMEOUT = 3.0;

    // A new driver counts as connected: it is only made for an address that has
    // just answered a probe. `address` is absent for a driver without address.
    // `onHealthChange` hears each change of is_connected() (see DriverHealth).
    explicit Driver(std::shared_ptr<Comm> comm, Address address = std::nullopt,
                    DriverSettings settings = {}, DriverHealth::Listener onHealthChange = {});
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Address address() const { return _address; }
    Comm& comm() const { return *_comm; }

    // Sends a command in binary mode. NotConnected, without traffic, when the
    // driver is not healthy; absent when the port closed during the write.
    // Time-outs count against the driver's health; other errors leave it as is.
    // All errors propagate. A name is resolved through cmds::all()
    // (CommandLookupError when unknown); an empty pointer is a TypeError.
    SendResult sendCmd(const CommandPtr& command, std::optional<ParamValue> newValue = std::nullopt,
                       bool retry = true);
    SendResult sendCmd(std::string_view commandName,
                       std::optional<ParamValue> newValue = std::nullopt, bool retry = true);

    // One command in text mode. A time-out counts against the health and
    // propagates; any other failure gives NotAnswered.
    TextResult<std::string> sendTextCmd(const std::string& command);
    TextResult<Comm::EchoedText> sendTextCmdReturnEcho(const std::string& command);

    bool is_connected() const { return _health.isHealthy(); }
    // Consecutive time-outs so far (at most DriverHealth::MAX_CONNECTION_ERRORS).
    int connectionErrorCount() const { return _health.errorCount(); }

    // Switches the driver to binary replies. When the switch fails with a
    // time-out or a KalvixError, the driver counts as lost, as one after five
    // time-outs does, and the error propagates.
    void switchToBinaryMode();

    // Opens the link when this driver is not healthy and probes for the driver.
    // Throws KalvixPortInUseError while the link's port is registered.
    void connect();
    // Closes the link (for every driver on the port) and marks this driver lost.
    void disconnect();
    // Probes for a single driver and, when one answers, switches it to binary
    // mode.
    void reconnect();
    std::string getPortName() const;
    std::string get_idle_text();

    // Whether the driver understands the command, asked in text mode. `GD` is
    // never sent: it would reset the driver. A time-out counts as "no".
    bool checkCmd(const Command& command);
    bool checkCmd(std::string_view commandName);

    // Probes the modules and reads the identity. Does nothing unless the driver
    // is healthy. Modules are only added; an identity read that yields no
    // value leaves its field as it was.
    void readConfig();
    // The defaults-reset command for this device: chosen from the device type
    // and software version read by readConfig (GD before any read).
    // Throws KalvixSettingMissingError when the device needs an unset code.
    // For a bus driver that is not healthy: probes its address once and, when
    // it answers, switches it to binary replies; healthy again only when both
    // worked. Failures of the line leave it lost and propagate.
    void probeAgain();
    std::string resetCommand() const;
    // Restores the driver's default settings with resetCommand().
    void reset();
    // A text exchange of `command` at this driver's address with the long
    // reset time-outs.
    void sendReset(const std::string& command = std::string(DEFAULTS_RESET_COMMAND));
    // Restarts the driver's firmware and waits for it to answer again.
    // Throws KalvixSettingMissingError (nothing sent) without the soft reset
    // code, and KalvixSoftResetFailedError when no driver answers in time.
    void softReset();

    std::optional<std::int64_t> serialNumber() const;
    std::optional<std::int64_t> softwareVersion() const;
    std::optional<std::int64_t> deviceType() const;
    bool isTableTop() const;
    // Module name ("general", "laser", "pilot", "tecL", ...) to module. A
    // module talks through this driver, so it is only usable while the driver
    // lives.
    std::map<std::string, std::shared_ptr<Module>> modules() const;
    // The module names in alphabetical order.
    std::vector<std::string> moduleNames() const;

    DriverSettings settings() const;
    // Throws std::invalid_argument for a code of the wrong shape.
    void setSettings(DriverSettings settings);

  private:
    template <typename Reply, typename Exchange>
    TextResult<Reply> _textExchange(Exchange exchange);
    void _addModuleIfPresent(std::shared_ptr<Module> module);
    std::optional<ReplyValue> _readIdentity(std::string_view commandName);
    static std::optional<std::int64_t> _asInt(const std::optional<ReplyValue>& value);

    const std::shared_ptr<Comm> _comm;
    const Address _address;
    DriverHealth _health;

    // Guards the identity, the module map and the settings: readConfig runs on
    // the driver thread while other threads may read them.
    mutable std::mutex _configMutex;
    std::optional<std::int64_t> _serialNumber;
    std::optional<std::int64_t> _softwareVersion;
    std::optional<std::int64_t> _deviceType;
    bool _isTableTop = false;
    std::map<std::string, std::shared_ptr<Module>> _modules;
    DriverSettings _settings;
};

}  // namespace kalvix
