// Text mode: a driver answers in binary unless told otherwise, so a text
// command goes between a switch to text mode and the switch back.
#include "link/comm.h"

namespace kalvix {
namespace {

const Command& switchOffCommand() {
    // The vocabulary lists GMC as int, but the driver answers the switch to
    // text mode in text.
    static const Command gmc("GMC", ValueType::Str, true, false);
    return gmc;
}

}  // namespace

void Comm::setBinaryMode(bool binary, Address address) {
    std::lock_guard lock(_lineLock);
    if (binary) {
        sendCmd(*cmds::binaryModeOn(), cmds::BINARY_MODE_CODE, true, address);
    } else {
        sendCmd(switchOffCommand(), cmds::BINARY_MODE_CODE, true, address);
    }
}

bool Comm::getBinaryMode(Address address) {
    std::lock_guard lock(_lineLock);
    bool binary = false;
    try {
        // A port closed while writing leaves the mode unknown: not binary.
        binary = sendCmd(*cmds::all().at("GM"), std::nullopt, true, address).has_value();
    } catch (const KalvixChecksumWrongError&) {
        // A driver in text mode answers in text, whose first bytes fail the
        // checksum; drop the rest of its line.
        try {
            readLine();
        } catch (...) {
            _flush_or_idle();
            throw;
        }
    } catch (...) {
        try {
            _flush_or_idle();
        } catch (...) {
            // The first error is the one worth reporting.
        }
        throw;
    }
    _flush_or_idle();
    return binary;
}

Comm::EchoedText Comm::sendTextCmdReturnEcho(const std::string& cmdStr, Address address) {
    // Before the switch to text mode: a refused line leaves nothing on the wire.
    checkFramable(cmdStr);
    std::lock_guard lock(_lineLock);
    setBinaryMode(false, address);
    const Command textCommand(cmdStr, ValueType::Str);
    auto result = sendCmdReturnEcho(textCommand, std::nullopt, true, address);
    if (!result) {
        throw SerialError("port closed while writing " + quotedBytes(cmdStr),
                          SerialError::Reason::PortNotOpen);
    }
    setBinaryMode(true, address);
    return EchoedText{std::move(result->echo),
                      std::get<std::string>(result->measurement.value.value())};
}

std::string Comm::sendTextCmd(const std::string& cmdStr, Address address) {
    return sendTextCmdReturnEcho(cmdStr, address).reply;
}

void Comm::send_with_timeout(const std::string& command, std::optional<double> timeout,
                             Address address) {
    std::lock_guard lock(_lineLock);
    // The normal time-outs come back also after a failure: a reset that went
    // wrong must not leave every later missing driver blocking for 10 s.
    struct RestoreTimeouts {
        SerialPort& port;
        ~RestoreTimeouts() {
            port.setReadTimeout(TIMEOUT);
            port.setWriteTimeout(TIMEOUT);
        }
    } restore{*_serial};
    if (timeout) {
        _serial->setReadTimeout(*timeout);
        _serial->setWriteTimeout(*timeout);
    }
    sendTextCmd(command, address);
}

void Comm::sendReset(const std::string& command, Address address) {
    send_with_timeout(command, RESET_TIMEOUT, address);
}

}  // namespace kalvix
