/*
 * Translates between the unit's typed values and the characters or bytes of the line, without
 * keeping any state. Incoming text is split into a command name and an optional value, which is
 * parsed by the command's type. Outgoing values take one of two forms: readable text, or a binary
 * encoding chosen by type, in which integers and floats end in a checksum. The conversion helpers
 * accept whichever alternative a value holds, so callers need not match it to the command's type
 * first.
 */
#include "sim/wire.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace kalvix::sim::wire {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::int64_t clampToU16(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 65535); }

}  // namespace

// Doubles round to the nearest integer, halves away from zero (2.5 gives 3); infinities and NaN
// give 0.
std::int64_t toInt(const SimValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        return std::isfinite(*d) ? static_cast<std::int64_t>(std::llround(*d)) : 0;
    }
    return std::get<bool>(value) ? 1 : 0;
}

double toDouble(const SimValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return std::get<bool>(value) ? 1.0 : 0.0;
}

bool toBool(const SimValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    // Rounding comes first, so 0.4 counts as false and 0.5 as true.
    return toInt(value) != 0;
}

unsigned char checksum(std::string_view bytes) {
    unsigned sum = CHECKSUM_SEED;
    // Reading the bytes as unsigned char keeps those of 0x80 and above from being added as
    // negative numbers.
    for (unsigned char byte : bytes) sum += byte;
    return static_cast<unsigned char>(sum & 0xFF);
}

std::string encodeBool(bool value) {
    return std::string(1, static_cast<char>(value ? BOOL_TRUE : BOOL_FALSE));
}

// Three bytes: high, low, then the checksum of those two. 300 goes out as 01 2C plus checksum;
// values outside 0 to 65535 are clamped, not wrapped.
std::string encodeInt(std::int64_t value) {
    const auto u16 = static_cast<std::uint16_t>(clampToU16(value));
    std::string bytes{static_cast<char>(u16 >> 8), static_cast<char>(u16 & 0xFF)};
    bytes += static_cast<char>(checksum(bytes));
    return bytes;
}

// Narrows to a 32-bit float and sends its bit pattern high byte first whatever the host's byte
// order, so 1.0 becomes 3F 80 00 00 plus checksum.
std::string encodeFloat(double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((bits >> shift) & 0xFF);
    }
    bytes += static_cast<char>(checksum(bytes));
    return bytes;
}

std::string encodeReply(ValueType type, const SimValue& value) {
    switch (type) {
        case ValueType::Bool:
            return encodeBool(toBool(value));
        case ValueType::Int:
            return encodeInt(toInt(value));
        case ValueType::Float:
            return encodeFloat(toDouble(value));
        case ValueType::Str:
            return valueText(value) + CR;
    }
    return {};
}

std::optional<SimValue> parseValue(ValueType type, std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (type) {
        case ValueType::Bool:
            if (text == "R") return SimValue{true};
            if (text == "S") return SimValue{false};
            return std::nullopt;
        case ValueType::Int: {
            // A sign fails this check. Oversized numbers saturate: 70000 is clamped to 65535, and
            // digits too many for 64 bits give the same result through the range error below.
            if (!std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
            std::int64_t parsed = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), parsed);
            if (error == std::errc::result_out_of_range) return SimValue{std::int64_t{65535}};
            if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
            return SimValue{clampToU16(parsed)};
        }
        case ValueType::Float: {
            // from_chars would also take "INF" and "NAN"; a driver knows only numbers.
            if (!isDigit(text.front()) && text.front() != '-' && text.front() != '.') {
                return std::nullopt;
            }
            // A leading minus passes the check above, so "-INF" is stopped here. Exponents remain
            // valid: "1E3" parses as 1000.
            if (text.find_first_of("IN") != std::string_view::npos) return std::nullopt;
            double parsed = 0.0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), parsed);
            if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
            return SimValue{parsed};
        }
        case ValueType::Str:
            return std::nullopt;
    }
    return std::nullopt;
}

// A name with nothing after it yields a command without a value. If the rest does not parse as the
// command's type, the search goes on with a shorter name, so a longer match does not block a valid
// shorter one. Commands without a type match only when they make up the whole text. Empty text
// skips the loop and yields nothing.
std::optional<ParsedCommand> parseCommand(std::string_view text) {
    // Vocabulary names are at most 5 characters: try the longest prefix first.
    const std::size_t longest = std::min<std::size_t>(text.size(), 5);
    for (std::size_t length = longest; length >= 1; --length) {
        CommandPtr command = cmds::all().get(text.substr(0, length));
        if (!command) continue;
        const std::string_view rest = text.substr(length);
        if (rest.empty()) return ParsedCommand{command, std::nullopt};
        if (!command->typ()) continue;
        if (auto value = parseValue(*command->typ(), rest)) {
            return ParsedCommand{command, std::move(value)};
        }
    }
    return std::nullopt;
}

// Booleans print as 1 or 0 and doubles with exactly three decimals, so 25.0 reads "25.000".
std::string valueText(const SimValue& value) {
    char buffer[64];
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "1" : "0";
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *i).ptr;
        return std::string(buffer, end);
    }
    const double d = std::get<double>(value);
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 3).ptr;
    return std::string(buffer, end);
}

// Changes ASCII letters only, independent of the locale; other bytes pass through as they are.
std::string upperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

}  // namespace kalvix::sim::wire
