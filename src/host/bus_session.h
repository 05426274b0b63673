#pragma once
// The port a headless program talks to, and the driver set on it. The port is
// a device path (or a network port's form), or "sim" for a simulator that runs
// inside this process. kalvixctl and kalvix-gateway hold the bus this way.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/drivers.h"
#include "host/interrupt.h"
#include "sim/simulator.h"
#include "write/write_messages.h"

namespace kalvix {

// A communication failure found by the tool itself (no unit at the address,
// a port that closed); it ends the tool with status 1 like the link's errors.
class CommFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Which port to open, and how, as the user named it.
struct BusPort {
    std::optional<std::string> port;  // absent: the first port listed
    bool single = false;              // one unit without address, at 9600 baud
    std::optional<int> baud;          // absent: the bus's or the single unit's
};

class BusSession {
  public:
    // Resolves the port and creates the driver set for `busAddresses` (absent:
    // one unit without address); opens nothing yet, except that "sim" starts
    // the simulator. From then on until the session ends, a stop that
    // `interrupt` takes stops the driver set, also one that came before the
    // set existed. Throws CommFailure("interrupted"), and starts nothing, when
    // a stop came already.
    BusSession(const BusPort& port, std::optional<std::vector<int>> busAddresses,
               InterruptRequest& interrupt);
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    // The device path, as error messages show it.
    const std::string& port() const { return _port; }
    Drivers& drivers() { return *_drivers; }
    // Ctrl-C or SIGTERM came: the work is not to be done, or not finished.
    bool stopRequested() const { return _interrupt.raised(); }

  private:
    InterruptRequest& _interrupt;
    // Declared before the driver set so that it outlives the set that talks to it.
    std::unique_ptr<sim::Simulator> _simulator;
    std::string _port;
    std::unique_ptr<Drivers> _drivers;
};

// The port `port` names, or the machine's first serial port. For
// "sim" this is the name, not yet the simulator's path.
std::string requestedPort(const BusPort& port);


}  // namespace kalvix
