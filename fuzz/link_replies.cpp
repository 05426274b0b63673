// The link reading echoes and typed replies from a peer that answers whatever
// the fuzzer makes up. The first byte picks the exchange; the rest is what the
// peer sends. Every failure must be one of the link's own errors.
#include <cstdint>
#include <memory>
#include <string>

#include "link/comm.h"
#include "replay_port.h"

namespace {

using namespace kalvix;

const Command& pick(std::uint8_t selector) {
    static const Command COMMANDS[] = {
        Command("L", ValueType::Bool),    Command("GE", ValueType::Int),
        Command("LCT", ValueType::Float), Command("GVN", ValueType::Str),
        Command("GMC", ValueType::Str),   Command("DR", std::nullopt),
    };
    return COMMANDS[selector % std::size(COMMANDS)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    std::string peer(reinterpret_cast<const char*>(data + 1), size - 1);
    Comm comm(std::make_unique<fuzz::ReplayPort>(std::move(peer)), false, 115200);
    comm.connect();
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    setDiagnosticStream(quiet);
    const Address address = (selector & 0x80) ? Address{} : Address{3};
    try {
        switch ((selector >> 4) & 0x3) {
            case 0:
                comm.sendCmd(pick(selector), std::nullopt, false, address);
                break;
            case 1:
                comm.sendCmd(pick(selector), ParamValue{std::int64_t{selector}}, false, address);
                break;
            case 2:
                // What asking for the mode reads, without its retry's pauses:
                // an int reply, and when that fails its checksum, a line.
                try {
                    comm.sendCmd(Command("GM", ValueType::Int), std::nullopt, false, address);
                } catch (const KalvixChecksumWrongError&) {
                    comm.readLine();
                }
                break;
            case 3:
                comm.detect_bus_driver(3);
                comm.readLine();
                break;
        }
    } catch (const SerialError&) {
    } catch (const KalvixError&) {
    }
    return 0;
}
