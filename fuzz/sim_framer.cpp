// The simulator's side of the line: bytes into frames, frames into a unit's
// answers, and the fault and address options of kalvix-sim. The first byte
// picks a bus or a single unit.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sim/framer.h"
#include "sim/simulator.h"
#include "sim/unit.h"
#include "sim/wire.h"

using namespace kalvix::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool single = (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Framer framer(single);
    Unit unit(single ? std::nullopt : std::optional<int>(3), UnitConfig{}, 2.0);
    const auto now = std::chrono::steady_clock::now();
    for (char byte : bytes) {
        const auto event = framer.feed(byte);
        if (!event || event->kind != FrameEvent::Kind::Line) continue;
        std::string line = wire::upperCased(event->text);
        if (!single) {
            if (line.size() < 2) continue;
            line.erase(0, 2);
        }
        const UnitReply reply = unit.respond(line, now);
        (void)reply;
    }
    try {
        parseFaultOption(bytes);
    } catch (const std::invalid_argument&) {
    }
    try {
        parseAddressList(bytes);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
