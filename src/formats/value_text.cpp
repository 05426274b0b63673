#include "formats/value_text.h"

#include "link/cp850.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kalvix {
namespace {

// One leading '+' is accepted as people write it; std::from_chars refuses it.
std::string_view withoutPlus(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    return text;
}

std::optional<bool> parseBool(std::string_view text) {
    const std::string lower = [&] {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }();
    if (lower == "1" || lower == "true" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "off") return false;
    return std::nullopt;
}

std::optional<double> parseFiniteDouble(std::string_view text) {
    text = withoutPlus(text);
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The decimal exponent of the shortest scientific form of a finite value.
int decimalExponent(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    int exponent = 0;
    const std::string_view digits = text.substr(text.find('e') + 1);
    std::from_chars(digits.data() + (digits.front() == '+' ? 1 : 0), digits.data() + digits.size(),
                    exponent);
    return exponent;
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t low,
                                         std::int64_t high) {
    text = withoutPlus(text);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseSeconds(std::string_view text, double most) {
    const auto value = parseFiniteDouble(text);
    if (!value || *value < 0.0 || *value > most) return std::nullopt;
    return value;
}

std::optional<ParamValue> parseValue(ValueType type, std::string_view text) {
    switch (type) {
        case ValueType::Bool:
            if (auto value = parseBool(text)) return ParamValue{*value};
            return std::nullopt;
        case ValueType::Int:
            // The wire carries 0..65535; the link would clamp anything else
            // silently, so the tool refuses it instead.
            if (auto value = parseInteger(text, 0, MAX_INT_VALUE)) return ParamValue{*value};
            return std::nullopt;
        case ValueType::Float:
            // The unit holds a single-precision float: a value beyond its range
            // would arrive as infinity.
            if (auto value = parseFiniteDouble(text); value && std::abs(*value) <= FLT_MAX) {
                return ParamValue{*value};
            }
            return std::nullopt;
        case ValueType::Str:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string formatFloat(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Plain notation for everyday magnitudes, exponent notation beyond them,
    // as most languages print a double by default.
    const int exponent = decimalExponent(value);
    const bool plain = exponent >= -4 && exponent < 16;
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    const auto mantissaEnd = plain ? text.size() : text.find('e');
    if (text.find('.') == std::string::npos) text.insert(mantissaEnd, ".0");
    return text;
}

std::string formatValue(const ReplyValue& value) {
    struct Formatter {
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return formatFloat(v); }
        // Units write text in code page 850; what the tool prints is UTF-8.
        std::string operator()(const std::string& v) const { return decodeCp850(v); }
    };
    return std::visit(Formatter{}, value);
}

}  // namespace kalvix
