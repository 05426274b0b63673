#pragma once
// A printf-style format with exactly one conversion, checked once when it is
// made and then applied without regard to the C library's locale. A format
// given at run time cannot be checked by the compiler, so a conversion that
// does not fit the value (a "%d" for a float, a "%s", two conversions) is
// refused here instead of becoming undefined behaviour in printf.
#include <string>
#include <string_view>

namespace kalvix {

class PrintfFormat {
  public:
    enum class Kind { Floating, Integer };

    // Throws std::invalid_argument when `format` does not hold exactly one
    // conversion of `kind` (floating: f F e E g G; integer: d i u o x X).
    // Flags - + space # 0, a width and a precision are allowed; length
    // modifiers are accepted and ignored; * and the grouping flag ' are not.
    PrintfFormat(std::string_view format, Kind kind);

    // The formatted text with `point` in place of the conversion's decimal
    // point (the literal text around the conversion is left alone).
    std::string operator()(double value, std::string_view point = ".") const;
    std::string operator()(long long value) const;

    Kind kind() const { return _kind; }

  private:
    Kind _kind;
    std::string _prefix;      // literal text before the conversion, %% resolved
    std::string _conversion;  // e.g. "%.3f", or "%5lld" for integers
    std::string _suffix;      // literal text after it
};

}  // namespace kalvix
