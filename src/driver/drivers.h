#pragma once
// The set of drivers found on one serial port. It owns the port's link, picks
// the baud rate, finds which drivers answer, switches them to binary mode and
// routes every command to the driver at the requested address.
//
// Two arrangements: one driver without address (addresses absent, 9600 baud),
// or up to 20 drivers with bus addresses on one port (115200 baud).
//
// Threads: the driver thread connects, reconnects and sends; the polling thread
// sends at the same time. The map of drivers is guarded by a mutex and drivers
// are handed out as shared pointers, so a record replaced by a new detection
// stays valid for a thread that is still using it. The link's line lock keeps
// the bytes of the two threads apart.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/driver_errors.h"
#include "driver/driver_settings.h"
#include "driver/modules.h"
#include "driver/send_result.h"
#include "link/comm.h"

namespace kalvix {

// Drivers on a bus answer at these addresses; address 0 reaches them all.
inline constexpr int FIRST_BUS_ADDRESS = 1;
inline constexpr int LAST_BUS_ADDRESS = 20;

// The bus addresses from the first up to `last`, ascending; all of them by default.
std::vector<int> busAddresses(int last = LAST_BUS_ADDRESS);

class Drivers {
  public:
    static constexpr int SINGLE_DRIVER_BAUDRATE = 9600;
    static constexpr int BUS_BAUDRATE = 115200;
    // Probes of one bus address before it counts as empty.
    static constexpr int PROBES_PER_ADDRESS = 3;
    // How long connecting waits for a single driver without address, seconds.
    static constexpr double SINGLE_DRIVER_DETECT_TIMEOUT = 3.0;

    // Nothing is opened yet. `addresses` are the bus addresses to probe, in
    // this order, or absent for one driver without address. `baudrate`
    // overrides the rate the arrangement implies.
    explicit Drivers(std::string port, bool idleThread = false,
                     std::optional<std::vector<int>> addresses = std::nullopt,
                     std::optional<int> baudrate = std::nullopt);
    // Closes and releases the port.
    ~Drivers();
    Drivers(const Drivers&) = delete;
    Drivers& operator=(const Drivers&) = delete;

    // A driver that answered its probe but failed its switch to binary mode.
    struct SwitchFailure {
        Address address;
        std::string error;  // the error's text form
    };

    // Opens the port unless it is open, finds the drivers and switches every
    // driver known to binary mode. Does nothing while connected. A driver
    // whose switch fails stays known but not healthy, and the others are
    // connected all the same (see switchFailures()). Throws
    // KalvixPortInUseError or SerialError; returns normally when no driver
    // answered, and when requestStop() cut it short.
    void connect();
    // The drivers whose switch to binary mode failed in the last connect.
    std::vector<SwitchFailure> switchFailures() const;
    // connect(), with every serial error and every KalvixError dropped.
    void reconnect();
    // Ends a detection in progress before its next probe and an exchange in
    // progress within the link's stop interval (SerialStoppedError), and keeps
    // later connects from opening the port or probing: for an owner shutting
    // the bus down, or a tool interrupted by Ctrl-C, so that neither waits out
    // an empty bus or a peer that streams bytes. Safe from any thread.
    void requestStop() {
        _stopRequested.store(true);
        _comm->requestStop();
    }
    // Probes one known driver that is lost (the next after the one probed
    // last), so that a unit that answers again is polled again. Does nothing
    // while every known driver is healthy. Errors of the line are dropped.
    void probeOneLost();
    // Hears every later change of a known driver's health, with its address,
    // on the thread that changed it. Set before connect().
    using HealthListener = std::function<void(Address, bool healthy)>;
    void setHealthListener(HealthListener listener);

    // Closes and releases the port; the drivers found stay known.
    void disconnect();
    // The port is open and at least one known driver is healthy.
    bool is_connected() const;
    bool isPortOpen() const;

    // Sends through the driver at `address`: absent, without traffic, when no
    // driver is known there (address 0 included); otherwise Driver::sendCmd.
    // A name is resolved through cmds::all().
    SendResult sendCmd(const CommandPtr& command, std::optional<ParamValue> newValue = std::nullopt,
                       Address address = std::nullopt, bool retry = true);
    SendResult sendCmd(std::string_view commandName,
                       std::optional<ParamValue> newValue = std::nullopt,
                       Address address = std::nullopt, bool retry = true);
    SendResult send_command(const CommandPtr& command,
                            std::optional<ParamValue> newValue = std::nullopt,
                            Address address = std::nullopt, bool retry = true);
    SendResult send_command(std::string_view commandName,
                            std::optional<ParamValue> newValue = std::nullopt,
                            Address address = std::nullopt, bool retry = true);

    // A text-mode exchange with the driver at `address`: NoDriver, without
    // traffic, when no driver is known there; otherwise Driver::sendTextCmd.
    // The line goes out as given.
    TextResult<std::string> sendTextCmd(const std::string& command, Address address = std::nullopt);
    TextResult<Comm::EchoedText> sendTextCmdReturnEcho(const std::string& command,
                                                       Address address = std::nullopt);
    TextResult<std::string> send_text_command(const std::string& command,
                                              Address address = std::nullopt);
    TextResult<Comm::EchoedText> sendTextCommandReturnEcho(const std::string& command,
                                                               Address address = std::nullopt);

    // To every driver at address 0, whatever drivers were found. A name goes
    // onto the line unchanged.
    void broadcast_command(const CommandPtr& command,
                           std::optional<ParamValue> newValue = std::nullopt);
    void broadcast_command(std::string_view commandName,
                           std::optional<ParamValue> newValue = std::nullopt);

    CommErrorStats& get_stats();
    const CommErrorStats& stats() const;
    std::string get_idle_text();
    std::string getPortName() const;
    int baudrate() const { return _baudrate; }
    const std::optional<std::vector<int>>& addresses() const { return _addresses; }

    // The driver known at `address`, or nullptr.
    std::shared_ptr<Driver> driver(Address address) const;
    // A snapshot of the known drivers by address (absent for a driver without
    // address).
    std::map<Address, std::shared_ptr<Driver>> drivers() const;
    // The bus addresses whose drivers are connected now, ascending.
    std::vector<int> connectedAddresses() const;

    // Device codes for the drivers found now and later. Throws
    // std::invalid_argument for a code of the wrong shape.
    void setDriverSettings(DriverSettings settings);
    DriverSettings driverSettings() const;

  private:
    void _detect();
    void _store(Address address);

    const std::optional<std::vector<int>> _addresses;
    const int _baudrate;
    const std::shared_ptr<Comm> _comm;

    // Guards _drivers, _settings, _switchFailures, _healthListener and _lastProbed: detection on
    // the driver thread replaces entries while the polling thread looks drivers up.
    mutable std::mutex _mutex;
    std::map<Address, std::shared_ptr<Driver>> _drivers;
    DriverSettings _settings;
    std::vector<SwitchFailure> _switchFailures;
    std::shared_ptr<const HealthListener> _healthListener;
    // The address probeOneLost() probed last.
    Address _lastProbed;
    // Set from the owner's thread while detection runs on the driver thread.
    std::atomic<bool> _stopRequested{false};
};

}  // namespace kalvix
