#include "host/bus_session.h"

#include "link/comm.h"
#include "link/ports.h"

namespace kalvix {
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

std::string requestedPort(const BusPort& port) {
    if (port.port) return *port.port;
    const auto ports = enumerate_serial_ports();
    return ports.empty() ? defaultSerialPort() : ports.front();
}

BusSession::BusSession(const BusPort& port, std::optional<std::vector<int>> busAddresses,
                       InterruptRequest& interrupt)
    : _interrupt(interrupt), _port(requestedPort(port)) {
    // Nothing to start and no port to open for a tool that is to stop. One
    // that comes after this check is handed to the driver set below.
    if (_interrupt.raised()) throw CommFailure("interrupted");
    if (_port == SIMULATOR_PORT) {
        _simulator = std::make_unique<sim::Simulator>(simulatorConfig(port.single));
        _port = _simulator->slavePath();
    }
    const int baud = port.baud.value_or(port.single ? SINGLE_BAUD : BUS_BAUD);
    _drivers = std::make_unique<Drivers>(_port, false, std::move(busAddresses), baud);
    // A stop that came while the simulator started is handed over at once:
    // the driver set then opens no port, probes nothing and sends nothing.
    _interrupt.whenRaised([drivers = _drivers.get()] { drivers->requestStop(); });
}

BusSession::~BusSession() {
    // Before the driver set goes: the signals' thread must not reach it then.
    _interrupt.whenRaised(nullptr);
    if (_drivers) _drivers->disconnect();
}

}  // namespace kalvix
