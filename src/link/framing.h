#pragma once
// Framing of command lines and packing of values, independent of the process
// locale.
//
// One exchange on the line (addresses are two decimal digits, absent for a
// single driver without address; CR = 0x0D, ESC = 0x1B):
//
//   host -> driver   ESC            starts a new frame
//   host -> driver   [aa]NAME[value] CR     e.g. "03LCT1.5" CR
//   driver -> host   the same line upper-cased, CR (the echo)
//   driver -> host   typed reply:
//     bool   1 byte   0xAA true, 0x55 false
//     int    3 bytes  b0 b1 = unsigned 16-bit big-endian, b2 = (0x55+b0+b1) & 0xFF
//     float  5 bytes  b0..b3 = IEEE-754 single big-endian, b4 = (0x55+b0+..+b3) & 0xFF
//     str    a line of text ending in CR
//
// Values on the line: bool "R"/"S"; int 0..65535 in decimal; float the
// shortest "%.*g" form (9 down to 1 significant digits) of at most 9
// characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "link/cmds.h"
#include "link/stats.h"
#include "link/values.h"

namespace kalvix {

inline constexpr char EOLCHAR = '\r';
inline constexpr char ESCAPE = '\x1b';

// Whether `text` may stand inside a framed command line: printable ASCII
// (0x20..0x7E) only. A CR would end the frame early and an ESC restart it, so
// "GVN" CR "05LR" would reach the unit at address 5 as a command of its own.
bool isFramable(std::string_view text);
// Throws ValueError naming the first byte that isFramable() refuses.
void checkFramable(std::string_view text);

// The value as it goes on the line.
std::string pack(const ParamValue& value);

// [address as two digits] name [packed value] CR. Throws ValueError for a
// name that is not framable.
std::string build_command_string(std::string_view name,
                                 const std::optional<ParamValue>& newValue = std::nullopt,
                                 Address address = std::nullopt);
std::string build_command_string(const Command& cmd,
                                 const std::optional<ParamValue>& newValue = std::nullopt,
                                 Address address = std::nullopt);

// The address as two decimal digits ("03", "00", "12").
std::string addressDigits(int address);

// The bytes in quotes for diagnostics: single quotes (double quotes when the
// text holds a single quote and no double quote), backslash doubled, \r \n \t,
// and \xhh for every other byte outside 0x20..0x7E.
std::string quotedBytes(std::string_view bytes);

// Literal text of a value for diagnostics: True/False, the integer, the
// shortest round-trip form of a float (with ".0" when integral), quoted text.
std::string literal(const ReplyValue& value);
std::string literal(const ParamValue& value);
std::string literal(double value);

// "bool", "int", "float" or "str".
std::string_view valueTypeName(const ReplyValue& value);

}  // namespace kalvix
