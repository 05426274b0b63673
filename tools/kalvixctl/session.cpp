/*
 * Settles which port and baud rate the tool uses and ties the driver set's lifetime to the
 * session. For the simulator name, a simulator is started first and its path takes the place of
 * the name.
 */
#include "session.h"

#include "link/comm.h"
#include "link/ports.h"

namespace kalvix::ctl {
namespace {

constexpr const char* SIMULATOR_PORT = "sim";
constexpr int BUS_BAUD = 115200;
constexpr int SINGLE_BAUD = 9600;

// The laser-like model: values that move as on hardware.
sim::SimConfig simulatorConfig(bool single) {
    sim::SimConfig config =
        single ? sim::SimConfig::singleUnit() : sim::SimConfig::bus(busAddresses());
    config.laser = sim::LaserModel{};
    return config;
}

}  // namespace

std::string requestedPort(const Invocation& invocation) {
    if (invocation.port) return *invocation.port;
    const auto ports = enumerate_serial_ports();
    return ports.empty() ? defaultSerialPort() : ports.front();
}

BusSession::BusSession(const Invocation& invocation, std::optional<std::vector<int>> busAddresses)
    : _port(requestedPort(invocation)) {
    if (_port == SIMULATOR_PORT) {
        _simulator = std::make_unique<sim::Simulator>(simulatorConfig(invocation.single));
        // Replaced before the driver set is built, because that opens a device path and not the
        // name "sim".
        _port = _simulator->slavePath();
    }
    // An explicit baud rate wins; without one, a single unit gets 9600 and a bus 115200.
    const int baud = invocation.baud.value_or(invocation.single ? SINGLE_BAUD : BUS_BAUD);
    _drivers = std::make_unique<Drivers>(_port, false, std::move(busAddresses), baud);
}

BusSession::~BusSession() {
    if (_drivers) _drivers->disconnect();
}

std::string unitName(Address address) {
    // Tests presence, not value, so address 0 is still named.
    return address ? "the unit at address " + std::to_string(*address) : "the unit";
}

}  // namespace kalvix::ctl
