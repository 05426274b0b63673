#pragma once
// The port the tool talks to, and the driver set on it. The port is a device
// path, or "sim" for a simulator that runs inside this process.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/drivers.h"
#include "interrupt.h"
#include "invocation.h"
#include "sim/simulator.h"

namespace kalvix::ctl {

// A communication failure found by the tool itself (no unit at the address,
// a port that closed); it ends the tool with status 1 like the link's errors.
class CommFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BusSession {
  public:
    // Resolves the port and creates the driver set for `busAddresses` (absent:
    // one unit without address); opens nothing yet, except that "sim" starts
    // the simulator. From then on until the session ends, a stop that
    // `interrupt` takes stops the driver set, also one that came before the
    // set existed. Throws CommFailure("interrupted"), and starts nothing, when
    // a stop came already.
    BusSession(const Invocation& invocation, std::optional<std::vector<int>> busAddresses,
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

// The port the invocation names, or the machine's first serial port. For
// "sim" this is the name, not yet the simulator's path.
std::string requestedPort(const Invocation& invocation);

// "the unit at address 3", or "the unit" for a unit without address.
std::string unitName(Address address);

}  // namespace kalvix::ctl
