// Sends that read nothing back: a broadcast to every driver, which no driver
// echoes, and a raw line without the ESC that starts a frame.
#include "link/comm.h"

namespace kalvix {

void Comm::broadcast_command(std::string_view cmd, std::optional<ParamValue> newValue) {
    const std::string line = build_command_string(cmd, newValue, 0);
    std::lock_guard lock(_lineLock);
    _reader.throwIfStopped();
    _serial->write(std::string(1, ESCAPE));
    _flush_or_idle();
    _serial->write(line);
    _stats.command_was_broadcasted();
}

void Comm::broadcast_command(const Command& cmd, std::optional<ParamValue> newValue) {
    broadcast_command(cmd.name(), newValue);
}

void Comm::send_without_echo(std::string_view cmd, Address address) {
    const std::string line = build_command_string(cmd, std::nullopt, address);
    std::lock_guard lock(_lineLock);
    _flush_or_idle();
    _serial->write(line);
}

void Comm::send_without_echo(const Command& cmd, Address address) {
    send_without_echo(cmd.name(), address);
}

}  // namespace kalvix
