#include "app/window/kalvixui.h"

#include "app/window/localisation.h"
#include "link/ports.h"
#include "sim/simulator.h"

namespace kalvix {

sim::SimConfig builtInSimulatorConfig() {
    sim::SimConfig config = sim::SimConfig::bus(busAddresses());
    config.paceBaud = 115200;
    // An operator trying the panel needs the wire's pace, not its last
    // microsecond: spinning for it would cost a sixth of a core.
    config.preciseTiming = false;
    config.laser = sim::LaserModel{};
    return config;
}

std::unique_ptr<sim::Simulator> startBuiltInSimulator(sim::SimConfig config) {
    return std::make_unique<sim::Simulator>(std::move(config));
}

App::App(std::unique_ptr<Connections> connections, std::optional<std::string> port)
    : _connections(std::move(connections)), _port(std::move(port)) {}

App::~App() = default;

std::string App::simulatorPort() const { return _simulator ? _simulator->slavePath() : ""; }

bool App::OnInit() {
    // The toolkit's start sets the C locale from the environment; the
    // catalog's language decides it.
    set_locale(wxTranslations::Get());

    std::optional<std::string> port = _port;
    if (port == SIMULATOR_PORT) {
        _simulator = startBuiltInSimulator();
        port = _simulator->slavePath();
    }
    PortLister listPorts = [this] {
        std::vector<std::string> ports = enumerate_serial_ports();
        // The built-in simulator's port comes first while it runs.
        if (_simulator) ports.insert(ports.begin(), _simulator->slavePath());
        return ports;
    };
    auto* frame = new Frame(_("Kalvix User Interface"), wxSize(1000, 800), *_connections,
                            std::move(listPorts));
    frame->setLimits(std::move(_limits));
    if (_mqtt) frame->publishTo(std::move(*_mqtt));
    frame->setSafety(_safety);
    if (_auditLog) frame->setAuditLog(std::move(_auditLog));
    _mainFrame = frame;
    frame->Show();
    SetTopWindow(frame);
    if (port) frame->CallAfter([frame, port] { frame->connect(*port); });
    return true;
}

int App::OnExit() {
    // Every connection was disconnected when the window closed; their
    // handlers go while the toolkit still runs, and before the simulator.
    _connections.reset();
    _simulator.reset();
    return wxApp::OnExit();
}

}  // namespace kalvix
