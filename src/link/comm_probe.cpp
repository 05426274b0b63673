// Probing: whether a driver answers, without sending it a command.
#include <chrono>

#include "link/comm.h"

namespace kalvix {

// Only an ESC coming back counts as a driver. Any other byte is handed to _idle, if there is one,
// instead of being lost.
bool Comm::detect_driver_once() {
    std::lock_guard lock(_lineLock);
    _flush_or_idle();
    _serial->write(std::string(1, ESCAPE));
    const std::string reply = _reader.read(1, _reader.deadline(1));
    if (reply.empty()) return false;
    if (reply[0] == ESCAPE) return true;
    if (_idle) _idle->append(reply);
    return false;
}

// The driver must repeat its two address digits: for address 7 the probe is ESC, "07", ESC and the
// reply must be "07".
bool Comm::detect_bus_driver(int address) {
    std::lock_guard lock(_lineLock);
    _flush_or_idle();
    const std::string digits = addressDigits(address);
    _serial->write(ESCAPE + digits + ESCAPE);
    const std::string reply = _reader.read(2, _reader.deadline(2));
    _flush_or_idle();
    return reply == digits;
}

// Probes at least once. A timeout of 0 means no limit: the loop then ends only on an answer or an
// exception, such as the one for a stop request.
bool Comm::detect_driver(double timeout, Address address) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(timeout);
    std::lock_guard lock(_lineLock);
    bool found = false;
    while (true) {
        found = address ? detect_bus_driver(*address) : detect_driver_once();
        if (found) break;
        if (timeout != 0 && std::chrono::steady_clock::now() - start >= limit) break;
    }
    _flush_or_idle(true);
    return found;
}

}  // namespace kalvix
