#pragma once
// The drivers' wire format as a unit sees it: decoding a received command line
// and encoding typed replies. Written apart from the link's own framing so
// that the simulator checks the link instead of agreeing with it by
// construction.
//
// A command line, after the optional two address digits:
//
//   | NAME (1-5 chars, any case) | value (optional) | CR |
//
// NAME is the longest vocabulary name whose remainder is empty or a valid
// value of the command's type: bool "R" (true) or "S" (false), int decimal
// digits, float a C-locale decimal with optional exponent.
//
// Typed replies, after the echo (checksums start at 0x55, sums mod 256):
//
//   | type  | bytes                                          |
//   |-------|------------------------------------------------|
//   | bool  | 0xAA (true) or 0x55 (false)                    |
//   | int   | hi, lo (unsigned 16 bit), 0x55+hi+lo           |
//   | float | IEEE-754 single big-endian b0..b3, 0x55+b0..b3 |
//   | str   | text, CR                                       |
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/cmds.h"
#include "sim/simulator.h"

namespace kalvix::sim::wire {

inline constexpr char ESC = 0x1B;
inline constexpr char CR = 0x0D;
inline constexpr unsigned char BOOL_TRUE = 0xAA;
inline constexpr unsigned char BOOL_FALSE = 0x55;
inline constexpr unsigned char CHECKSUM_SEED = 0x55;

// 0x55 plus every byte, mod 256.
unsigned char checksum(std::string_view bytes);

std::string encodeBool(bool value);
// Clamped to 0..65535.
std::string encodeInt(std::int64_t value);
// Rounded to single precision.
std::string encodeFloat(double value);
// The typed reply of a value, as the command's type says.
std::string encodeReply(ValueType type, const SimValue& value);

// A value as another type: a float rounds to the nearest integer, a bool
// is 0 or 1, any non-zero number is true.
std::int64_t toInt(const SimValue& value);
double toDouble(const SimValue& value);
bool toBool(const SimValue& value);

// A parameter in the form `type` accepts on the line; absent when invalid.
std::optional<SimValue> parseValue(ValueType type, std::string_view text);

struct ParsedCommand {
    CommandPtr command;
    std::optional<SimValue> value;
};

// Decodes NAME[value] (upper-cased already, without address and CR) against
// the whole vocabulary; absent when no name fits.
std::optional<ParsedCommand> parseCommand(std::string_view text);

// Decimal text of a value for text-mode replies, independent of the locale.
std::string valueText(const SimValue& value);

// ASCII upper-casing that ignores the locale.
std::string upperCased(std::string_view text);

}  // namespace kalvix::sim::wire
