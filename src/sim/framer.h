#pragma once
// Splits the byte stream from the client into frames. ESC starts a new frame;
// CR ends a command line. On a bus, ESC dd ESC is the probe of address dd; a
// single unit answers every ESC.
#include <cstddef>
#include <optional>
#include <string>

namespace kalvix::sim {

struct FrameEvent {
    enum class Kind { Escape, BusProbe, Line };
    Kind kind;
    std::string text;  // the probe's two digits, or the line without CR
};

class Framer {
  public:
    // Longer lines are junk: the longest command line is 17 bytes.
    static constexpr std::size_t MAX_LINE = 64;

    explicit Framer(bool single) : _single(single) {}

    std::optional<FrameEvent> feed(char byte);

  private:
    bool _single;
    bool _afterEscape = false;
    bool _overflow = false;
    std::string _buffer;
};

}  // namespace kalvix::sim
