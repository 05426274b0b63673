#include "link/port_registry.h"

#include <algorithm>
#include <mutex>

#include "link/errors.h"

namespace kalvix {
namespace {

// The port identifiers of every connected link in this process. A plain mutex
// is enough: it is never taken twice on one thread, and never while waiting
// for a line lock (a link that closes its port during an exchange takes it
// inside its line lock, which is the only order).
struct UsedPorts {
    std::mutex mutex;  // guards ports and every claim's _held
    std::vector<std::string> ports;
};

UsedPorts& usedPortsRegistry() {
    static UsedPorts registry;
    return registry;
}

}  // namespace

void PortClaim::take(bool stillOpen) {
    auto& registry = usedPortsRegistry();
    std::lock_guard lock(registry.mutex);
    if (_held) {
        if (stillOpen) throw KalvixPortInUseError(_port);
        return;
    }
    if (std::find(registry.ports.begin(), registry.ports.end(), _port) != registry.ports.end())
        throw KalvixPortInUseError(_port);
    registry.ports.push_back(_port);
    _held = true;
}

void PortClaim::release() {
    auto& registry = usedPortsRegistry();
    std::lock_guard lock(registry.mutex);
    if (!_held) return;
    _held = false;
    if (auto it = std::find(registry.ports.begin(), registry.ports.end(), _port);
        it != registry.ports.end()) {
        registry.ports.erase(it);
    }
}

std::vector<std::string> PortClaim::usedPorts() {
    auto& registry = usedPortsRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.ports;
}

}  // namespace kalvix
