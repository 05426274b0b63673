#include "link/comm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <exception>

#include "link/precise_sleep.h"

namespace kalvix {
namespace {

// Before every exchange: the line is quiet after 1 ms unless stray bytes are
// coming in, which get 20 ms more to arrive before they are dropped.
constexpr double FLUSH_WAIT = 0.001;
constexpr double STRAY_INPUT_WAIT = 0.020;
// Each half of the pause before a retry.
constexpr double RETRY_PAUSE = 0.1;

constexpr unsigned char BOOL_TRUE = 0xAA;
constexpr unsigned char BOOL_FALSE = 0x55;
constexpr unsigned char CHECKSUM_SEED = 0x55;

// The port identifiers of every connected link in this process. A plain mutex
// is enough: it is never taken twice on one thread, and never while waiting
// for a line lock (a link that closes its port during an exchange takes it
// inside its line lock, which is the only order).
struct UsedPorts {
    std::mutex mutex;  // guards ports
    std::vector<std::string> ports;
};

UsedPorts& usedPortsRegistry() {
    static UsedPorts registry;
    return registry;
}

unsigned char byteAt(const std::string& bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

bool checksumMatches(const std::string& bytes) {
    unsigned sum = CHECKSUM_SEED;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += byteAt(bytes, i);
    return (sum & 0xFF) == byteAt(bytes, bytes.size() - 1);
}

const Command& switchOffCommand() {
    // The vocabulary lists GMC as int, but the driver answers the switch to
    // text mode in text.
    static const Command gmc("GMC", ValueType::Str, true, false);
    return gmc;
}

bool isPortGone(const SerialError& error) {
    return error.reason() == SerialError::Reason::WriteFailed ||
           error.reason() == SerialError::Reason::PortNotOpen;
}

std::atomic<std::FILE*>& diagnosticStreamSetting() {
    static std::atomic<std::FILE*> stream{stdout};
    return stream;
}

}  // namespace

std::FILE* diagnosticStream() { return diagnosticStreamSetting().load(); }

void setDiagnosticStream(std::FILE* stream) { diagnosticStreamSetting().store(stream); }

std::string defaultSerialPort() {
#ifdef _WIN32
    return "COM1";
#else
    return "/dev/ttyS0";
#endif
}

Comm::Comm(std::string port, bool idleThread, int baudrate)
    : Comm(createSerialPort(std::move(port), baudrate, TIMEOUT, TIMEOUT), idleThread, baudrate) {}

Comm::Comm(std::unique_ptr<SerialPort> port, bool idleThread, int baudrate)
    : _port(port->name()), _baudrate(baudrate), _serial(std::move(port)) {
    if (idleThread) _idle = std::make_unique<IdleThread>(*this);
}

Comm::~Comm() {
    if (_idle) _idle->stop();
    _idle.reset();
    try {
        disconnect();
    } catch (...) {
        // A destructor must not throw; the port is closed by its own destructor.
    }
}

void Comm::connect() {
    {
        auto& registry = usedPortsRegistry();
        std::lock_guard lock(registry.mutex);
        // A port this link registered and that has closed since (a port that
        // closed itself on a failure) is this link's to open again.
        if (_registered && _serial->isOpen()) throw KalvixPortInUseError(_port);
        if (!_registered) {
            if (std::find(registry.ports.begin(), registry.ports.end(), _port) !=
                registry.ports.end()) {
                throw KalvixPortInUseError(_port);
            }
            registry.ports.push_back(_port);
            _registered = true;
        }
    }
    {
        std::lock_guard line(_lineLock);
        try {
            _serial->open();
        } catch (...) {
            _release();
            throw;
        }
        if (!_serial->isOpen()) {
            _release();
            return;
        }
        _serial->discardInput();
    }
    _stats.clear();
}

void Comm::disconnect() {
    {
        std::lock_guard line(_lineLock);
        _serial->close();
    }
    _release();
}

void Comm::_release() {
    // Only the link that registered the port may release it: a link whose
    // connect was refused must not free the port of the link that holds it.
    auto& registry = usedPortsRegistry();
    std::lock_guard lock(registry.mutex);
    if (!_registered) return;
    _registered = false;
    if (auto it = std::find(registry.ports.begin(), registry.ports.end(), _port);
        it != registry.ports.end()) {
        registry.ports.erase(it);
    }
}

void Comm::_closeGonePort() {
    _serial->close();
    _release();
}

bool Comm::is_connected() const { return _serial->isOpen(); }

std::string Comm::getPortName() const { return _serial->name(); }

std::string Comm::get_idle_text() { return _idle ? _idle->get() : std::string(); }

std::vector<std::string> Comm::usedPorts() {
    auto& registry = usedPortsRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.ports;
}

std::optional<Measurement> Comm::sendCmd(const Command& cmd, std::optional<ParamValue> newValue,
                                         bool retry, Address address) {
    auto result = _exchange(cmd, newValue, retry, address);
    if (!result) return std::nullopt;
    return std::move(result->measurement);
}

std::optional<Comm::EchoedMeasurement> Comm::sendCmdReturnEcho(const Command& cmd,
                                                               std::optional<ParamValue> newValue,
                                                               bool retry, Address address) {
    return _exchange(cmd, newValue, retry, address);
}

std::optional<Comm::EchoedMeasurement> Comm::_exchange(const Command& cmd,
                                                       const std::optional<ParamValue>& newValue,
                                                       bool retry, Address address) {
    const std::string line = build_command_string(cmd, newValue, address);
    std::lock_guard lock(_lineLock);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            const auto started = std::chrono::steady_clock::now();
            auto result = _attempt(cmd, line, address);
            if (!result) return std::nullopt;
            _stats.command_answered(address, std::chrono::steady_clock::now() - started);
            return EchoedMeasurement{
                std::move(result->echo),
                Measurement(cmd.name(), newValue, std::move(result->value), address)};
        } catch (const SerialError&) {
            failure = std::current_exception();
        } catch (const KalvixError&) {
            failure = std::current_exception();
        }
        if (!retry) std::rethrow_exception(failure);
        _stats.command_retried(address);
        _pauseBeforeRetry();
        if (attempt == 2) std::rethrow_exception(failure);
    }
}

std::optional<Comm::AttemptResult> Comm::_attempt(const Command& cmd, const std::string& line,
                                                  Address address) {
    _throwIfStopped();
    try {
        _serial->write(std::string(1, ESCAPE));
    } catch (const SerialError& error) {
        // A port already closed is reported (and retried); a device that
        // refuses the write is gone, like a failed write of the line below.
        if (error.reason() != SerialError::Reason::WriteFailed) throw;
        _closeGonePort();
        return std::nullopt;
    }
    _flush_or_idle();
    try {
        _serial->write(line);
    } catch (const SerialError& error) {
        if (!isPortGone(error)) throw;
        _closeGonePort();
        return std::nullopt;
    }
    _stats.command_was_sent(address);

    // An echo is never longer than the line: a peer that streams bytes gets an
    // echo difference, not the line for as long as it streams.
    const std::string expected = toUpperAscii(line);
    bool cut = false;
    std::string echo = _readLine(expected.size(), _readDeadline(expected.size()), cut);
    if (echo.empty()) {
        _stats.command_timed_out(address);
        throw SerialTimeoutError("no echo");
    }
    if (echo != expected) {
        _printEchoDiffers(echo, expected);
        _stats.command_echo_differed(address);
        throw KalvixEchoDiffersError(cmd.name());
    }
    std::optional<ReplyValue> value;
    if (cmd.typ()) value = _readValue(*cmd.typ(), address);
    _flush_or_idle();
    return AttemptResult{std::move(echo), std::move(value)};
}

std::string Comm::_readExactly(std::size_t count, Address address) {
    std::string bytes = _read(count, _readDeadline(count));
    if (bytes.size() < count) {
        _stats.command_timed_out(address);
        throw SerialTimeoutError("reply too short");
    }
    return bytes;
}

std::optional<ReplyValue> Comm::_readValue(ValueType type, Address address) {
    switch (type) {
        case ValueType::Bool: {
            const unsigned char byte = byteAt(_readExactly(1, address), 0);
            if (byte == BOOL_TRUE) return true;
            if (byte == BOOL_FALSE) return false;
            break;
        }
        case ValueType::Int: {
            const std::string bytes = _readExactly(3, address);
            if (checksumMatches(bytes)) {
                return static_cast<std::int64_t>(byteAt(bytes, 0) << 8 | byteAt(bytes, 1));
            }
            break;
        }
        case ValueType::Float: {
            const std::string bytes = _readExactly(5, address);
            if (checksumMatches(bytes)) {
                std::uint32_t bits = 0;
                for (std::size_t i = 0; i < 4; ++i) bits = bits << 8 | byteAt(bytes, i);
                return static_cast<double>(std::bit_cast<float>(bits));
            }
            break;
        }
        case ValueType::Str: {
            bool cut = false;
            std::string text = _readLine(MAX_REPLY_LINE, _readDeadline(MAX_REPLY_LINE), cut);
            if (text.empty() || cut) {
                // A line that never ends is no more an answer than none.
                _stats.command_timed_out(address);
                throw SerialTimeoutError(cut ? "reply line without end" : "no reply");
            }
            return text;
        }
    }
    _stats.command_checksum_wrong(address);
    throw KalvixChecksumWrongError();
}

void Comm::_pauseBeforeRetry() {
    _pause(RETRY_PAUSE);
    _serial->write(std::string(1, ESCAPE));
    _pause(RETRY_PAUSE);
}

void Comm::_pause(double seconds) {
    while (seconds > 0) {
        _throwIfStopped();
        const double slice = std::min(seconds, STOP_CHECK_INTERVAL);
        sleepPrecisely(slice);
        seconds -= slice;
    }
    _throwIfStopped();
}

void Comm::_throwIfStopped() const {
    if (_stopRequested.load()) throw SerialStoppedError();
}

Comm::Deadline Comm::_readDeadline(std::size_t maxBytes) const {
    constexpr double BITS_PER_BYTE = 10;
    const double wire =
        _baudrate > 0 ? static_cast<double>(maxBytes) * BITS_PER_BYTE / _baudrate : 0.0;
    const double seconds = _serial->readTimeout() + 2 * wire;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

std::string Comm::_read(std::size_t count, Deadline deadline) {
    const auto stopCheck = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(STOP_CHECK_INTERVAL));
    std::string received;
    while (received.size() < count) {
        _throwIfStopped();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const std::string got =
            _serial->readUntil(count - received.size(), std::min(deadline, now + stopCheck));
        if (got.empty() && _serial->inputEnded()) break;
        received += got;
    }
    return received;
}

void Comm::_printEchoDiffers(const std::string& echo, const std::string& expected) const {
    // Followed by an empty line, so the mismatch stands out in the output.
    std::FILE* out = diagnosticStream();
    std::fprintf(out, "<<\"%s\" != >>\"%s\"\n\n", quotedBytes(echo).c_str(),
                 quotedBytes(expected).c_str());
    std::fflush(out);
}

std::string Comm::readLine() {
    std::lock_guard lock(_lineLock);
    bool cut = false;
    return _readLine(MAX_REPLY_LINE, _readDeadline(MAX_REPLY_LINE), cut);
}

std::string Comm::_readLine(std::size_t maxBytes, Deadline deadline, bool& cut) {
    cut = false;
    const auto readTimeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(_serial->readTimeout()));
    std::string line;
    while (line.size() < maxBytes) {
        std::string byte;
        try {
            byte = _read(1, std::min(deadline, std::chrono::steady_clock::now() + readTimeout));
        } catch (const SerialError& error) {
            if (error.reason() != SerialError::Reason::DeviceVanished) throw;
            _closeGonePort();
            return {};
        }
        if (byte.empty()) {
            cut = !line.empty() && std::chrono::steady_clock::now() >= deadline;
            return line;
        }
        line += byte;
        if (byte[0] == EOLCHAR) return line;
    }
    cut = true;
    return line;
}

void Comm::flush_or_idle(bool skipEscape) {
    std::lock_guard lock(_lineLock);
    _flush_or_idle(skipEscape);
}

void Comm::_flush_or_idle(bool skipEscape) {
    if (_idle) {
        _idle->idle(skipEscape);
        return;
    }
    sleepPrecisely(FLUSH_WAIT);
    try {
        if (_serial->bytesWaiting() > 0) sleepPrecisely(STRAY_INPUT_WAIT);
    } catch (const SerialError& error) {
        if (error.reason() != SerialError::Reason::BytesWaitingFailed) throw;
        _closeGonePort();
        return;
    }
    _serial->discardInput();
}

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

void Comm::broadcast_command(std::string_view cmd, std::optional<ParamValue> newValue) {
    const std::string line = build_command_string(cmd, newValue, 0);
    std::lock_guard lock(_lineLock);
    _throwIfStopped();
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

bool Comm::detect_driver_once() {
    std::lock_guard lock(_lineLock);
    _flush_or_idle();
    _serial->write(std::string(1, ESCAPE));
    const std::string reply = _read(1, _readDeadline(1));
    if (reply.empty()) return false;
    if (reply[0] == ESCAPE) return true;
    if (_idle) _idle->append(reply);
    return false;
}

bool Comm::detect_bus_driver(int address) {
    std::lock_guard lock(_lineLock);
    _flush_or_idle();
    const std::string digits = addressDigits(address);
    _serial->write(ESCAPE + digits + ESCAPE);
    const std::string reply = _read(2, _readDeadline(2));
    _flush_or_idle();
    return reply == digits;
}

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
