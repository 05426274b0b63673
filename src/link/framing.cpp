/*
 * Builds the text of command lines and renders values and raw bytes readably for messages. On the
 * sending side, build_command_string() checks the name, then joins address digits, name, packed
 * value and EOLCHAR; the ESC is not part of its result. On the display side, the literal()
 * overloads meet in the one for ReplyValue, which passes strings to quotedBytes(). The functions
 * keep no state between calls.
 */
#include "link/framing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "link/errors.h"

namespace kalvix {
namespace {

// Longest packed float; the line of the longest command stays within 17 bytes.
constexpr std::size_t MAX_FLOAT_CHARS = 9;

std::string packFloat(double value) {
    // std::to_chars with a precision formats exactly as printf's "%.*g" in the
    // "C" locale, so a German locale cannot put a comma on the line. One
    // significant digit always fits, so the loop always returns.
    char buffer[64];
    // Digits are given up one at a time until the text fits: 1234.56789 takes 10 characters at
    // precision 9, so precision 8 yields "1234.5679", rounded and 9 long.
    for (int precision = 9;; --precision) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::general, precision);
        const auto length = static_cast<std::size_t>(result.ptr - buffer);
        if (length <= MAX_FLOAT_CHARS || precision == 1) return std::string(buffer, length);
    }
}

}  // namespace

// Empty text passes. The cast keeps bytes above 0x7F from turning negative where char is signed.
bool isFramable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E;
    });
}

// ValueError is not a LinkError, so handlers for failed exchanges do not catch it.
void checkFramable(std::string_view text) {
    if (isFramable(text)) return;
    throw ValueError("a command line takes only printable ASCII, not " + quotedBytes(text));
}

std::string pack(const ParamValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "R" : "S";
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
        // Values out of range are clamped without an error: -5 is sent as "0" and 70000 as
        // "65535".
        return std::to_string(std::clamp<std::int64_t>(*number, 0, 65535));
    }
    return packFloat(std::get<double>(value));
}

// Pads to at least two digits, so 7 gives "07" and 0 gives "00"; longer numbers are not shortened.
std::string addressDigits(int address) {
    std::string digits = std::to_string(address);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

// For address 7, name "V" and the integer 300 the line is "07V300" plus EOLCHAR. Only the name
// needs the check, since the digits and pack() produce printable ASCII.
std::string build_command_string(std::string_view name, const std::optional<ParamValue>& newValue,
                                 Address address) {
    checkFramable(name);
    std::string line;
    if (address) line += addressDigits(*address);
    line += name;
    if (newValue) line += pack(*newValue);
    line += EOLCHAR;
    return line;
}

std::string build_command_string(const Command& cmd, const std::optional<ParamValue>& newValue,
                                 Address address) {
    return build_command_string(cmd.name(), newValue, address);
}

std::string quotedBytes(std::string_view bytes) {
    const bool hasSingle = bytes.find('\'') != std::string_view::npos;
    const bool hasDouble = bytes.find('"') != std::string_view::npos;
    // Double quotes are chosen only when the text holds a single quote and no double one, which
    // avoids escaping. With both present, the single quotes are escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(1, quote);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte > 0x7E) {
            text += "\\x";
            text += HEX[byte >> 4];
            text += HEX[byte & 0x0F];
        } else {
            text += c;
        }
    }
    text += quote;
    return text;
}

std::string literal(double value) {
    // Handled first because neither "nan" nor "inf" holds a point or an e, so the test below would
    // append ".0" to them.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Keeps a whole number recognisable as a float: 5.0 is formatted as "5" and becomes "5.0",
    // while "1e+20" stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string literal(const ReplyValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return literal(v);
            } else {
                return quotedBytes(v);
            }
        },
        value);
}

std::string literal(const ParamValue& value) {
    return std::visit([](const auto& v) { return literal(ReplyValue(v)); }, value);
}

std::string_view valueTypeName(const ReplyValue& value) {
    // Indexed by the position of the held alternative, so the names must stay in the order of the
    // types in ReplyValue.
    static constexpr std::string_view NAMES[] = {"bool", "int", "float", "str"};
    return NAMES[value.index()];
}

}  // namespace kalvix
