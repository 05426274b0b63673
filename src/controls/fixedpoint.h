#pragma once
// An exact decimal number with a fixed count of digits after the point.
//
// The value is n / 10^p with an unbounded integer n and a precision p >= 0.
// Every rounding (lowering the precision, converting text or doubles,
// multiplying, dividing) goes through one rule: half to even. Operations
// return new objects; only construction and set_precision change one.
//
// No windowing toolkit here: this library is plain C++ on GMP.
#include <gmpxx.h>

#include <climits>
#include <complex>
#include <concepts>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kalvix {

// A value of the wrong kind (a precision that is no integer).
class FixedPointTypeError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A value of the right kind that is not acceptable (unparsable text, negative precision).
class FixedPointValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Division, quotient-and-remainder or modulo by zero.
class FixedPointZeroDivisionError : public std::domain_error {
  public:
    using std::domain_error::domain_error;
};

// An infinite or NaN double: its mantissa fails the consistency check. No message.
class FixedPointNonFiniteError : public std::domain_error {
  public:
    FixedPointNonFiniteError() : std::domain_error("") {}
};

class FixedPoint;

// Character types are integers to C++, but a '5' is a character, not 53.
template <class T>
concept FixedPointChar = std::same_as < std::remove_cv_t<T>,
char > || std::same_as<std::remove_cv_t<T>, signed char> ||
    std::same_as<std::remove_cv_t<T>, unsigned char> ||
    std::same_as<std::remove_cv_t<T>, wchar_t> || std::same_as<std::remove_cv_t<T>, char8_t> ||
    std::same_as<std::remove_cv_t<T>, char16_t> || std::same_as<std::remove_cv_t<T>, char32_t>;

// The kinds of plain number the constructor and the mixed operators accept.
template <class T>
concept FixedPointIntegral = (std::integral<T> && !FixedPointChar<T>) || std::same_as<T, mpz_class>;
template <class T>
concept FixedPointText =
    std::convertible_to<const T&, std::string_view> && !std::same_as<T, std::nullptr_t>;
template <class T>
concept FixedPointOperand = FixedPointIntegral<T> || std::floating_point<T> || FixedPointText<T>;

// A precision as a caller gives it: an integer, or a floating-point number
// truncated toward zero (2.7 gives 2). NaN, an infinity and anything beyond
// long raise FixedPointTypeError here, before any arithmetic; a negative one
// raises FixedPointValueError when it is applied.
class FixedPointPrecision {
  public:
    template <std::integral T>
    requires(!FixedPointChar<T>) FixedPointPrecision(T precision)
        : _printed(std::to_string(precision)) {
        if constexpr (std::is_signed_v<T>) {
            _value = static_cast<long long>(precision);
        } else {
            if (precision > static_cast<unsigned long long>(LONG_MAX)) _refuse();
            _value = static_cast<long long>(precision);
        }
        if (_value > LONG_MAX || _value < LONG_MIN) _refuse();
    }
    FixedPointPrecision(double precision);
    template <class T>
    requires FixedPointChar<T> FixedPointPrecision(T)
    = delete;

    long long value() const { return _value; }
    const std::string& printed() const { return _printed; }

  private:
    [[noreturn]] void _refuse() const;

    long long _value = 0;
    std::string _printed;
};

class FixedPoint {
  public:
    static constexpr long DEFAULT_PRECISION = 2;

    FixedPoint() : FixedPoint(0, DEFAULT_PRECISION) {}

    // An integer (a bool counts as 0 or 1): value * 10^precision.
    template <FixedPointIntegral T>
    explicit FixedPoint(const T& value, const FixedPointPrecision& precision = DEFAULT_PRECISION) {
        set_precision(precision);
        if constexpr (std::same_as<T, mpz_class>) {
            _n = value * _tento(_p);
        } else if constexpr (std::is_signed_v<T>) {
            _n = mpz_class(static_cast<long>(value)) * _tento(_p);
        } else {
            _n = mpz_class(static_cast<unsigned long>(value)) * _tento(_p);
        }
    }
    // A character is no number: FixedPoint('5') does not compile.
    template <class T>
    requires FixedPointChar<T>
    explicit FixedPoint(T, FixedPointPrecision = DEFAULT_PRECISION) = delete;
    // A double: its exact binary value * 10^precision, rounded half to even.
    explicit FixedPoint(double value, const FixedPointPrecision& precision = DEFAULT_PRECISION);
    explicit FixedPoint(float value, const FixedPointPrecision& precision = DEFAULT_PRECISION)
        : FixedPoint(static_cast<double>(value), precision) {}
    // Text: parsed exactly, then rounded half to even to the precision.
    explicit FixedPoint(std::string_view text,
                        const FixedPointPrecision& precision = DEFAULT_PRECISION);
    explicit FixedPoint(const char* text, const FixedPointPrecision& precision = DEFAULT_PRECISION)
        : FixedPoint(std::string_view(text), precision) {}
    explicit FixedPoint(const std::string& text,
                        const FixedPointPrecision& precision = DEFAULT_PRECISION)
        : FixedPoint(std::string_view(text), precision) {}
    // Another FixedPoint carried to this precision.
    FixedPoint(const FixedPoint& other, const FixedPointPrecision& precision);
    // A complex number has no decimal value: such a conversion does not compile.
    template <class T>
    explicit FixedPoint(const std::complex<T>&, FixedPointPrecision = DEFAULT_PRECISION) = delete;

    FixedPoint(const FixedPoint&) = default;
    FixedPoint(FixedPoint&&) noexcept = default;
    FixedPoint& operator=(const FixedPoint&) = default;
    FixedPoint& operator=(FixedPoint&&) noexcept = default;

    long get_precision() const { return _p; }
    // Raising is exact; lowering rounds half to even. Checks happen before any change.
    void set_precision(const FixedPointPrecision& precision = DEFAULT_PRECISION) {
        _setPrecision(precision.value(), precision.printed());
    }

    // "-", the integer digits, ".", then exactly p digits; "2." at precision 0.
    std::string str() const;
    // FixedPoint('5.6', 1)
    std::string repr() const;
    FixedPoint copy() const { return *this; }

    FixedPoint operator-() const { return _mkFP(-_n, _p); }
    FixedPoint operator+() const { return *this; }
    FixedPoint abs() const { return sgn(_n) >= 0 ? *this : -*this; }
    explicit operator bool() const { return sgn(_n) != 0; }
    explicit operator double() const { return toDouble(); }
    double toDouble() const;
    // Truncation toward zero.
    mpz_class toInteger() const;
    // This value minus its integer part, with the sign of the value.
    FixedPoint frac() const;
    // Equal values of different precisions hash alike.
    std::size_t hash() const;

    const mpz_class& rawN() const { return _n; }

    friend FixedPoint operator+(const FixedPoint& a, const FixedPoint& b);
    friend FixedPoint operator-(const FixedPoint& a, const FixedPoint& b);
    friend FixedPoint operator*(const FixedPoint& a, const FixedPoint& b);
    friend FixedPoint operator/(const FixedPoint& a, const FixedPoint& b);
    friend FixedPoint operator%(const FixedPoint& a, const FixedPoint& b);
    // (floor(a / b) as a plain integer, the remainder with the sign of b).
    friend std::pair<mpz_class, FixedPoint> divmod(const FixedPoint& a, const FixedPoint& b);
    friend bool operator==(const FixedPoint& a, const FixedPoint& b) { return _cmp(a, b) == 0; }
    friend std::strong_ordering operator<=>(const FixedPoint& a, const FixedPoint& b) {
        return _cmp(a, b) <=> 0;
    }

    // The building blocks the operations and the spin control are defined through.
    static const mpz_class& _tento(unsigned long k);
    struct Aligned {
        mpz_class a;
        mpz_class b;
        long p;
    };
    static Aligned _norm(const FixedPoint& a, const FixedPoint& b);
    static FixedPoint _mkFP(mpz_class n, long p);
    // x / y rounded to the nearest integer, ties to even; y > 0.
    static mpz_class _roundquotient(const mpz_class& x, const mpz_class& y);
    // The sign of a - b.
    static int _cmp(const FixedPoint& a, const FixedPoint& b);
    struct Exact {
        mpz_class i;
        long e;  // value = i * 10^e
    };
    static Exact _string2exact(std::string_view text);

  private:
    struct Raw {};
    void _setPrecision(long long precision, const std::string& printed);
    FixedPoint(Raw, mpz_class n, long p) : _n(std::move(n)), _p(p) {}
    // The same value with trailing zero digits dropped: (n', p').
    std::pair<mpz_class, long> reduced() const;

    mpz_class _n;
    long _p = 0;
};

std::ostream& operator<<(std::ostream& out, const FixedPoint& value);

// Mixed operands: the plain number is converted at the FixedPoint's precision.
template <FixedPointOperand T>
FixedPoint operator+(const FixedPoint& a, const T& b) {
    return a + FixedPoint(b, a.get_precision());
}
template <FixedPointOperand T>
FixedPoint operator+(const T& a, const FixedPoint& b) {
    return FixedPoint(a, b.get_precision()) + b;
}
template <FixedPointOperand T>
FixedPoint operator-(const FixedPoint& a, const T& b) {
    return a - FixedPoint(b, a.get_precision());
}
template <FixedPointOperand T>
FixedPoint operator-(const T& a, const FixedPoint& b) {
    return (-b) + a;
}
template <FixedPointOperand T>
FixedPoint operator*(const FixedPoint& a, const T& b) {
    return a * FixedPoint(b, a.get_precision());
}
template <FixedPointOperand T>
FixedPoint operator*(const T& a, const FixedPoint& b) {
    return FixedPoint(a, b.get_precision()) * b;
}
template <FixedPointOperand T>
FixedPoint operator/(const FixedPoint& a, const T& b) {
    return a / FixedPoint(b, a.get_precision());
}
template <FixedPointOperand T>
FixedPoint operator/(const T& a, const FixedPoint& b) {
    return FixedPoint(a, b.get_precision()) / b;
}
template <FixedPointOperand T>
FixedPoint operator%(const FixedPoint& a, const T& b) {
    return a % FixedPoint(b, a.get_precision());
}
template <FixedPointOperand T>
FixedPoint operator%(const T& a, const FixedPoint& b) {
    return FixedPoint(a, b.get_precision()) % b;
}
template <FixedPointOperand T>
std::pair<mpz_class, FixedPoint> divmod(const FixedPoint& a, const T& b) {
    return divmod(a, FixedPoint(b, a.get_precision()));
}
template <FixedPointOperand T>
std::pair<mpz_class, FixedPoint> divmod(const T& a, const FixedPoint& b) {
    return divmod(FixedPoint(a, b.get_precision()), b);
}
template <FixedPointOperand T>
bool operator==(const FixedPoint& a, const T& b) {
    return a == FixedPoint(b, a.get_precision());
}
template <FixedPointOperand T>
std::strong_ordering operator<=>(const FixedPoint& a, const T& b) {
    return a <=> FixedPoint(b, a.get_precision());
}

inline FixedPoint abs(const FixedPoint& value) { return value.abs(); }

}  // namespace kalvix

template <>
struct std::hash<kalvix::FixedPoint> {
    std::size_t operator()(const kalvix::FixedPoint& value) const { return value.hash(); }
};
