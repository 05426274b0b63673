#pragma once
// Which serial ports the links of this process hold. A link claims its port
// before it opens it and gives the claim back when it closes it, so two links
// of one process never open one port.
#include <string>
#include <vector>

namespace kalvix {

// One link's claim on its port.
class PortClaim {
  public:
    explicit PortClaim(std::string port) : _port(std::move(port)) {}
    // Gives the claim back.
    ~PortClaim() { release(); }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Puts the port on the used-ports list. Throws KalvixPortInUseError when
    // another claim holds it, or when this one holds it and `stillOpen` says
    // the port is still open through it; a claim whose port closed itself
    // since is kept, so its link may open the port again.
    void take(bool stillOpen);
    // Takes the port off the list if this claim put it there: a link whose
    // claim was refused must not free the port of the link that holds it.
    // Repeats do nothing.
    void release();

    // A snapshot of the ports every claim of the process holds.
    static std::vector<std::string> usedPorts();

  private:
    const std::string _port;
    // Whether this claim put _port on the list; guarded by the list's mutex.
    bool _held = false;
};

}  // namespace kalvix
