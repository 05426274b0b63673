#include "fields/printf_format.h"

#include <locale.h>
#include <clocale>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kalvix {
namespace {

constexpr std::string_view FLAGS = "-+ #0";
constexpr std::string_view DIGITS = "0123456789";
constexpr std::string_view LENGTHS = "hlLqjzt";

[[noreturn]] void refuse(std::string_view format, const char* why) {
    throw std::invalid_argument("format '" + std::string(format) + "': " + why);
}

// Literal text: "%%" becomes "%", any other "%" starts a conversion, which is
// refused as a second one.
std::string literalText(std::string_view format, std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 1 >= text.size() || text[i + 1] != '%')
                refuse(format, "more than one conversion");
            ++i;
        }
        out += text[i];
    }
    return out;
}

// The "C" numeric conventions, for this thread only, while it lives.
class ClassicNumericLocale {
  public:
    ClassicNumericLocale() {
        static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        _previous = classic ? uselocale(classic) : static_cast<locale_t>(0);
    }
    ~ClassicNumericLocale() {
        if (_previous) uselocale(_previous);
    }
    ClassicNumericLocale(const ClassicNumericLocale&) = delete;
    ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

  private:
    locale_t _previous;
};

template <class T>
std::string printOne(const std::string& conversion, T value) {
    ClassicNumericLocale classic;
    std::vector<char> buffer(64);
    for (;;) {
        const int length = std::snprintf(buffer.data(), buffer.size(), conversion.c_str(), value);
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(static_cast<std::size_t>(length) + 1);
    }
}

}  // namespace

PrintfFormat::PrintfFormat(std::string_view format, Kind kind) : _kind(kind) {
    std::size_t start = 0;
    for (;;) {
        start = format.find('%', start);
        if (start == std::string_view::npos) refuse(format, "no conversion");
        if (start + 1 < format.size() && format[start + 1] == '%') {
            start += 2;
            continue;
        }
        break;
    }
    std::size_t i = start + 1;
    auto take = [&](std::string_view set) {
        const std::size_t from = i;
        while (i < format.size() && set.find(format[i]) != std::string_view::npos) ++i;
        return std::string(format.substr(from, i - from));
    };
    // Appended one part at a time: each take() moves i on, so the flags must be
    // taken before the digits.
    std::string directive = "%";
    directive += take(FLAGS);
    directive += take(DIGITS);
    if (i < format.size() && format[i] == '.') {
        ++i;
        directive += '.';
        directive += take(DIGITS);
    }
    take(LENGTHS);
    if (i >= format.size()) refuse(format, "incomplete conversion");
    const char conversion = format[i];
    const std::string_view allowed = kind == Kind::Floating ? "fFeEgG" : "diuoxX";
    if (allowed.find(conversion) == std::string_view::npos)
        refuse(format, kind == Kind::Floating ? "not a floating-point conversion"
                                              : "not an integer conversion");
    _conversion = directive + (kind == Kind::Integer ? "ll" : "") + conversion;
    _prefix = literalText(format, format.substr(0, start));
    _suffix = literalText(format, format.substr(i + 1));
}

std::string PrintfFormat::operator()(double value, std::string_view point) const {
    if (_kind != Kind::Floating) throw std::logic_error("a float given to an integer format");
    std::string number = printOne(_conversion, value);
    if (point != ".") {
        if (const std::size_t dot = number.find('.'); dot != std::string::npos)
            number.replace(dot, 1, point);
    }
    return _prefix + number + _suffix;
}

std::string PrintfFormat::operator()(long long value) const {
    if (_kind != Kind::Integer) throw std::logic_error("an integer given to a float format");
    return _prefix + printOne(_conversion, value) + _suffix;
}

}  // namespace kalvix
