#pragma once
// Text forms of command values: on kalvixctl's command line and in its
// output, and in settings files. Nothing here consults the process locale: a
// German desktop still reads and writes "1.5".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/cmds.h"
#include "link/framing.h"

namespace kalvix {

// Largest int a command carries on the wire.
inline constexpr std::int64_t MAX_INT_VALUE = 65535;

// Reads `text` as a value of `type`: a bool takes 1/0, true/false or on/off
// (any case), an int is decimal within 0..65535, a float is a C-locale decimal
// number whose single-precision form is finite. Absent when the text is not
// such a value (a str is never an input value).
std::optional<ParamValue> parseValue(ValueType type, std::string_view text);

// The shortest text that reads back to the same double, always with a decimal
// point: 1500.0, 0.10000000149011612, 1.0e+20. Non-finite values give nan,
// inf and -inf.
std::string formatFloat(double value);

// true/false, decimal, formatFloat, or the text decoded from code page 850
// into UTF-8.
std::string formatValue(const ReplyValue& value);

// A decimal number of seconds from 0 to `most`, such as 0.1 or 2; absent
// otherwise.
std::optional<double> parseSeconds(std::string_view text, double most);

// A decimal integer within [low, high]; absent otherwise.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t low,
                                         std::int64_t high);

}  // namespace kalvix
