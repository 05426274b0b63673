// The exchange with retry: ESC, the command line, its echo and the typed
// reply, repeated once after a pause when an attempt fails.
#include <bit>
#include <chrono>
#include <cstdio>
#include <exception>

#include "link/comm.h"

namespace kalvix {
namespace {

// Each half of the pause before a retry.
constexpr double RETRY_PAUSE = 0.1;

// The two bytes accepted as a boolean reply; _readValue() treats every other byte as a failed
// reply, so a damaged byte is not taken for false.
constexpr unsigned char BOOL_TRUE = 0xAA;
constexpr unsigned char BOOL_FALSE = 0x55;
constexpr unsigned char CHECKSUM_SEED = 0x55;

// The cast matters where char is signed: 0xAA would be negative as a plain char, so it would not
// equal BOOL_TRUE, and its sign bits would spill into the higher bytes when a number is assembled.
unsigned char byteAt(const std::string& bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

// The last byte must equal the low eight bits of the seed plus all bytes before it. For 01 2C the
// sum is 0x55 + 0x01 + 0x2C = 0x82, so 01 2C 82 passes. The string must not be empty, because the
// last index is size() - 1; _readValue() passes exactly 3 or 5 bytes.
bool checksumMatches(const std::string& bytes) {
    unsigned sum = CHECKSUM_SEED;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += byteAt(bytes, i);
    return (sum & 0xFF) == byteAt(bytes, bytes.size() - 1);
}

bool isPortGone(const SerialError& error) {
    return error.reason() == SerialError::Reason::WriteFailed ||
           error.reason() == SerialError::Reason::PortNotOpen;
}

}  // namespace

// An empty result means that the port was lost during a write; a missing or wrong answer arrives
// as an exception instead.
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
    // Built before the lock and outside the try, so a name refused with ValueError touches neither
    // the line nor the statistics.
    const std::string line = build_command_string(cmd, newValue, address);
    // This lock has to be recursive: setBinaryMode() and sendTextCmdReturnEcho() already hold it
    // when they get here.
    std::lock_guard lock(_lineLock);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            // Taken anew for each attempt, so the time reported for an answer leaves out a failed
            // first attempt and the pause after it.
            const auto started = std::chrono::steady_clock::now();
            auto result = _attempt(cmd, line, address);
            if (!result) return std::nullopt;
            _stats.commandAnswered(address, std::chrono::steady_clock::now() - started);
            return EchoedMeasurement{
                std::move(result->echo),
                Measurement(cmd.name(), newValue, std::move(result->value), address)};
        } catch (const LinkError&) {
            // Keeping the exception lets the pause run outside the handler and still gives the
            // caller the original type, such as SerialTimeoutError.
            failure = std::current_exception();
        }
        if (!retry) std::rethrow_exception(failure);
        _stats.command_retried(address);
        // An exception from the pause, such as a stop request, leaves the loop at once and takes
        // the place of the kept failure.
        _pauseBeforeRetry();
        // Tested after the count and the pause, so with retry set a second failure is also counted
        // and waited out before it is rethrown.
        if (attempt == 2) std::rethrow_exception(failure);
    }
}

// One pass without retry. It returns empty only after closing a lost port, and throws a LinkError
// for anything that _exchange() may repeat.
std::optional<Comm::AttemptResult> Comm::_attempt(const Command& cmd, const std::string& line,
                                                  Address address) {
    _reader.throwIfStopped();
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
    // Reached only when both the ESC and the line were written, so attempts that lost the port are
    // not counted as sent.
    _stats.command_was_sent(address);

    // An echo is never longer than the line: a peer that streams bytes gets an
    // echo difference, not the line for as long as it streams.
    const std::string expected = toUpperAscii(line);
    bool cut = false;
    // The value of cut is not needed here: an echo cut short lacks bytes or its final EOLCHAR and
    // so fails the comparison below. If the device vanishes, readLine() returns an empty string,
    // which is reported as a missing echo.
    std::string echo = _reader.readLine(expected.size(), _reader.deadline(expected.size()), cut);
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
    // A command without a reply type succeeds on its echo alone, and its value stays empty.
    if (cmd.typ()) value = _readValue(*cmd.typ(), address);
    _flush_or_idle();
    return AttemptResult{std::move(echo), std::move(value)};
}

std::string Comm::_readExactly(std::size_t count, Address address) {
    std::string bytes = _reader.read(count, _reader.deadline(count));
    if (bytes.size() < count) {
        _stats.command_timed_out(address);
        throw SerialTimeoutError("reply too short");
    }
    return bytes;
}

// Each case returns a valid value; a bad byte or checksum breaks out of the switch to the shared
// error at the end. Too few bytes throw a time-out before that.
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
                // High byte first and unsigned, so the range is 0 to 65535: 01 2C gives 1 * 256 +
                // 44 = 300.
                return static_cast<std::int64_t>(byteAt(bytes, 0) << 8 | byteAt(bytes, 1));
            }
            break;
        }
        case ValueType::Float: {
            const std::string bytes = _readExactly(5, address);
            if (checksumMatches(bytes)) {
                std::uint32_t bits = 0;
                // Four bytes, high byte first, form the bit pattern of a 32-bit float: 3F 80 00 00
                // becomes 0x3F800000, which is 1.0.
                for (std::size_t i = 0; i < 4; ++i) bits = bits << 8 | byteAt(bytes, i);
                return static_cast<double>(std::bit_cast<float>(bits));
            }
            break;
        }
        case ValueType::Str: {
            bool cut = false;
            std::string text =
                _reader.readLine(MAX_REPLY_LINE, _reader.deadline(MAX_REPLY_LINE), cut);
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

// The ESC goes out halfway, so the line has RETRY_PAUSE seconds on either side of it, 0.2 s in
// all.
void Comm::_pauseBeforeRetry() {
    _reader.pause(RETRY_PAUSE);
    _serial->write(std::string(1, ESCAPE));
    _reader.pause(RETRY_PAUSE);
}

void Comm::_printEchoDiffers(const std::string& echo, const std::string& expected) const {
    // Followed by an empty line, so the mismatch stands out in the output.
    std::FILE* out = diagnosticStream();
    std::fprintf(out, "<<\"%s\" != >>\"%s\"\n\n", quotedBytes(echo).c_str(),
                 quotedBytes(expected).c_str());
    std::fflush(out);
}

}  // namespace kalvix
