#pragma once
// The application object: opens the main window and, with `--port`, connects
// it at start; `--port sim` first starts the built-in simulator.
#include <wx/app.h>

#include <memory>
#include <optional>
#include <string>

#include "app/window/frame.h"
#include "connection/connections.h"
#include "sim/simulator.h"

namespace kalvix {

// The port name that starts the built-in simulator.
inline constexpr const char* SIMULATOR_PORT = "sim";

class App : public wxApp {
  public:
    // Takes the process's connection registry; it ends with the event loop,
    // while the toolkit still runs.
    App(std::unique_ptr<Connections> connections, std::optional<std::string> port);
    ~App() override;

    bool OnInit() override;
    int OnExit() override;

    // The limits the main window checks the operator's values against.
    void setLimits(Limits limits) { _limits = std::move(limits); }
    // The broker the main window publishes to while connected; none by default.
    void setMqtt(std::optional<MqttSettings> mqtt) { _mqtt = std::move(mqtt); }
    // [safety]'s switches for the main window.
    void setSafety(const SafetySettings& safety) { _safety = safety; }
    // The audit log the main window records its writes in; none by default.
    void setAuditLog(std::unique_ptr<AuditLog> log) { _auditLog = std::move(log); }

    // The main window once created; nullptr after it closed.
    Frame* mainFrame() const { return _mainFrame; }
    // The built-in simulator's port while it runs, else empty.
    std::string simulatorPort() const;

  private:
    std::unique_ptr<Connections> _connections;
    std::optional<std::string> _port;
    Limits _limits;
    std::optional<MqttSettings> _mqtt;
    SafetySettings _safety;
    std::unique_ptr<AuditLog> _auditLog;
    std::unique_ptr<sim::Simulator> _simulator;
    wxWeakRef<Frame> _mainFrame;
};

// A bus of 20 units paced at 115200 baud, with the laser-like model, so the
// panel behaves and shows values as on hardware.
sim::SimConfig builtInSimulatorConfig();
std::unique_ptr<sim::Simulator> startBuiltInSimulator(
    sim::SimConfig config = builtInSimulatorConfig());

}  // namespace kalvix
