/*
 * Turns the client's bytes into events, one byte per call. The buffer holds what came since the
 * last ESC or CR, unless it overflowed.
 */
#include "sim/framer.h"

#include "sim/wire.h"

namespace kalvix::sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<FrameEvent> Framer::feed(char byte) {
    if (byte == wire::ESC) {
        const bool probe = !_single && _afterEscape && !_overflow && _buffer.size() == 2 &&
                           isDigit(_buffer[0]) && isDigit(_buffer[1]);
        std::string digits = std::move(_buffer);
        _buffer.clear();
        // The ESC that closes a probe also opens the next frame, so ESC 01 ESC 02 ESC gives two
        // probes.
        _afterEscape = true;
        _overflow = false;
        if (probe) return FrameEvent{FrameEvent::Kind::BusProbe, std::move(digits)};
        if (_single) return FrameEvent{FrameEvent::Kind::Escape, {}};
        return std::nullopt;
    }
    if (byte == wire::CR) {
        std::string line = std::move(_buffer);
        _buffer.clear();
        _afterEscape = false;
        const bool junk = _overflow;
        _overflow = false;
        if (junk) return std::nullopt;
        return FrameEvent{FrameEvent::Kind::Line, std::move(line)};
    }
    // The 65th byte empties the buffer, but the flag lasts until ESC or CR, so the tail is not
    // taken for a line.
    if (_buffer.size() >= MAX_LINE) {
        _overflow = true;
        _buffer.clear();
    }
    _buffer += byte;
    return std::nullopt;
}

}  // namespace kalvix::sim
