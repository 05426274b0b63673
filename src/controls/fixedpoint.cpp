#include "controls/fixedpoint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <ostream>

namespace kalvix {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Printed form of a double inside error messages, independent of the locale.
std::string doubleText(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

mpz_class digitsValue(std::string_view digits) {
    if (digits.empty()) return 0;
    return mpz_class(std::string(digits), 10);
}

// Written exponents beyond this are refused: far beyond any double and any
// precision in use, and each step further costs a digit more of memory and
// time (1e999999999 would take hundreds of megabytes).
constexpr long MAX_TEXT_EXPONENT = 1000;

// The double nearest to `value`, ties to even. GMP's mpz_get_d truncates
// toward zero, which leaves values above 2^53 one unit in the last place low.
double nearestDouble(const mpz_class& value) {
    constexpr unsigned long MANTISSA_BITS = 53;
    mpz_class magnitude = ::abs(value);
    const std::size_t bits = mpz_sizeinbase(magnitude.get_mpz_t(), 2);
    if (bits <= MANTISSA_BITS) return value.get_d();  // exact
    const unsigned long dropped = bits - MANTISSA_BITS;
    mpz_class top;
    mpz_fdiv_q_2exp(top.get_mpz_t(), magnitude.get_mpz_t(), dropped);
    // The dropped bits against half a unit: the highest of them, then the rest.
    const bool halfOrMore = mpz_tstbit(magnitude.get_mpz_t(), dropped - 1) != 0;
    const bool moreThanHalf = halfOrMore && mpz_scan1(magnitude.get_mpz_t(), 0) < dropped - 1;
    if (moreThanHalf || (halfOrMore && mpz_odd_p(top.get_mpz_t()))) ++top;
    // top <= 2^53 is exact in a double; beyond the double range this is inf.
    const double result =
        std::ldexp(top.get_d(), static_cast<int>(std::min<unsigned long>(dropped, 4096)));
    return sgn(value) < 0 ? -result : result;
}

mpz_class powerOfTwo(unsigned long k) {
    mpz_class result;
    mpz_ui_pow_ui(result.get_mpz_t(), 2, k);
    return result;
}

}  // namespace

const mpz_class& FixedPoint::_tento(unsigned long k) {
    // One cache per thread: no lock is needed, and a deque keeps the
    // references handed out valid while it grows.
    thread_local std::deque<mpz_class> powers{mpz_class(1)};
    while (powers.size() <= k) powers.push_back(powers.back() * 10);
    return powers[k];
}

FixedPoint FixedPoint::_mkFP(mpz_class n, long p) { return FixedPoint(Raw{}, std::move(n), p); }

mpz_class FixedPoint::_roundquotient(const mpz_class& x, const mpz_class& y) {
    mpz_class q, r;
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
    mpz_class c = 2 * r - y;
    if (sgn(c) > 0 || (sgn(c) == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;
    return q;
}

FixedPoint::Aligned FixedPoint::_norm(const FixedPoint& a, const FixedPoint& b) {
    if (a._p == b._p) return {a._n, b._n, a._p};
    if (a._p < b._p) return {a._n * _tento(b._p - a._p), b._n, b._p};
    return {a._n, b._n * _tento(a._p - b._p), a._p};
}

int FixedPoint::_cmp(const FixedPoint& a, const FixedPoint& b) {
    if (a._p == b._p) return sgn(a._n - b._n);
    Aligned x = _norm(a, b);
    return sgn(x.a - x.b);
}

FixedPoint::Exact FixedPoint::_string2exact(std::string_view text) {
    auto refuse = [&]() -> FixedPointValueError {
        return FixedPointValueError("can't parse as number: '" + std::string(text) + "'");
    };
    std::size_t pos = 0, end = text.size();
    while (pos < end && isBlank(text[pos])) ++pos;
    while (end > pos && isBlank(text[end - 1])) --end;
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::size_t intStart = pos;
    while (pos < end && isDigit(text[pos])) ++pos;
    std::string_view intDigits = text.substr(intStart, pos - intStart);
    std::string_view fracDigits;
    if (pos < end && text[pos] == '.') {
        std::size_t fracStart = ++pos;
        while (pos < end && isDigit(text[pos])) ++pos;
        fracDigits = text.substr(fracStart, pos - fracStart);
    }
    if (intDigits.empty() && fracDigits.empty()) throw refuse();
    long exponent = 0;
    if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < end && (text[pos] == '+' || text[pos] == '-'))
            negativeExponent = text[pos++] == '-';
        std::size_t expStart = pos;
        while (pos < end && isDigit(text[pos])) ++pos;
        if (pos == expStart) throw refuse();
        auto [ptr, ec] = std::from_chars(text.data() + expStart, text.data() + pos, exponent);
        // An exponent beyond the range of long cannot be carried out, and one
        // far beyond any real value would only cost memory; refuse both.
        if (ec != std::errc() || ptr != text.data() + pos || exponent > MAX_TEXT_EXPONENT) {
            throw refuse();
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (pos != end) throw refuse();

    long fracCount = static_cast<long>(fracDigits.size());
    mpz_class i = digitsValue(intDigits) * _tento(fracCount) + digitsValue(fracDigits);
    if (fracDigits.empty()) {
        // A lone integer part counts as one fraction digit "0": 5 gives (50, -1).
        i *= 10;
        fracCount = 1;
    }
    if (negative) i = -i;
    return {i, exponent - fracCount};
}

void FixedPoint::_setPrecision(long long precision, const std::string& printed) {
    if (precision < 0) throw FixedPointValueError("precision must be >= 0: " + printed);
    if (precision > LONG_MAX)
        throw FixedPointTypeError("precision not convertable to int: " + printed);
    long p = static_cast<long>(precision);
    if (p > _p) {
        _n *= _tento(p - _p);
    } else if (p < _p) {
        _n = _roundquotient(_n, _tento(_p - p));
    }
    _p = p;
}

FixedPointPrecision::FixedPointPrecision(double precision) : _printed(doubleText(precision)) {
    // Truncating NaN, an infinity or a value beyond long would be undefined.
    if (!(std::fabs(precision) < 9.2e18)) _refuse();
    _value = static_cast<long long>(precision);
    if (_value > LONG_MAX || _value < LONG_MIN) _refuse();
}

void FixedPointPrecision::_refuse() const {
    throw FixedPointTypeError("precision not convertable to int: " + _printed);
}

FixedPoint::FixedPoint(double value, const FixedPointPrecision& precision) {
    set_precision(precision);
    int e = 0;
    double f = std::frexp(std::fabs(value), &e);
    if (!(f == 0.0 || (f >= 0.5 && f < 1.0))) throw FixedPointNonFiniteError();
    // Collect the mantissa 28 bits at a time; every step is exact in a double.
    constexpr double CHUNK = 268435456.0;  // 2^28
    mpz_class top = 0;
    while (f != 0.0) {
        f *= CHUNK;
        double d = std::floor(f);
        if (!(d < CHUNK)) throw FixedPointNonFiniteError();
        top = top * mpz_class(1ul << 28) + mpz_class(static_cast<unsigned long>(d));
        f -= d;
        e -= 28;
    }
    top *= _tento(_p);
    if (e >= 0) {
        _n = top * powerOfTwo(static_cast<unsigned long>(e));
    } else {
        _n = _roundquotient(top, powerOfTwo(static_cast<unsigned long>(-e)));
    }
    if (value < 0) _n = -_n;
}

FixedPoint::FixedPoint(std::string_view text, const FixedPointPrecision& precision) {
    set_precision(precision);
    Exact exact = _string2exact(text);
    long k = 0;
    if (__builtin_add_overflow(exact.e, _p, &k)) {
        throw FixedPointValueError("can't parse as number: '" + std::string(text) + "'");
    }
    if (k > 0) {
        _n = exact.i * _tento(static_cast<unsigned long>(k));
    } else if (k == 0) {
        _n = exact.i;
    } else {
        _n = _roundquotient(exact.i, _tento(static_cast<unsigned long>(-k)));
    }
}

FixedPoint::FixedPoint(const FixedPoint& other, const FixedPointPrecision& precision)
    : FixedPoint(other) {
    set_precision(precision);
}

std::string FixedPoint::str() const {
    mpz_class magnitude = ::abs(_n);
    mpz_class q, r;
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), magnitude.get_mpz_t(), _tento(_p).get_mpz_t());
    std::string text = sgn(_n) < 0 ? "-" : "";
    text += q.get_str();
    text += '.';
    if (_p > 0) {
        std::string digits = r.get_str();
        text.append(static_cast<std::size_t>(_p) - digits.size(), '0');
        text += digits;
    }
    return text;
}

std::string FixedPoint::repr() const {
    return "FixedPoint('" + str() + "', " + std::to_string(_p) + ")";
}

std::pair<mpz_class, long> FixedPoint::reduced() const {
    if (sgn(_n) == 0) return {0, 0};
    mpz_class n = _n;
    long p = _p;
    while (p > 0 && mpz_divisible_ui_p(n.get_mpz_t(), 10)) {
        mpz_divexact_ui(n.get_mpz_t(), n.get_mpz_t(), 10);
        --p;
    }
    return {n, p};
}

double FixedPoint::toDouble() const {
    // The double nearest to n' divided by the double nearest to 10^p': one
    // rounding each, then the division's own.
    auto [n, p] = reduced();
    return nearestDouble(n) / nearestDouble(_tento(static_cast<unsigned long>(p)));
}

mpz_class FixedPoint::toInteger() const {
    mpz_class q;
    mpz_tdiv_q(q.get_mpz_t(), _n.get_mpz_t(), _tento(_p).get_mpz_t());
    return q;
}

FixedPoint FixedPoint::frac() const { return *this - FixedPoint(toInteger(), _p); }

std::size_t FixedPoint::hash() const {
    auto [n, p] = reduced();
    std::size_t h = 0;
    const mpz_srcptr raw = n.get_mpz_t();
    for (std::size_t i = 0; i < mpz_size(raw); ++i)
        h = h * 1000003u ^ std::hash<mp_limb_t>{}(mpz_getlimbn(raw, static_cast<mp_size_t>(i)));
    if (sgn(n) < 0) h = ~h;
    return h ^ std::hash<long>{}(p);
}

FixedPoint operator+(const FixedPoint& a, const FixedPoint& b) {
    FixedPoint::Aligned x = FixedPoint::_norm(a, b);
    return FixedPoint::_mkFP(x.a + x.b, x.p);
}

FixedPoint operator-(const FixedPoint& a, const FixedPoint& b) { return a + (-b); }

FixedPoint operator*(const FixedPoint& a, const FixedPoint& b) {
    FixedPoint::Aligned x = FixedPoint::_norm(a, b);
    mpz_class product = x.a * x.b;
    return FixedPoint::_mkFP(FixedPoint::_roundquotient(product, FixedPoint::_tento(x.p)), x.p);
}

FixedPoint operator/(const FixedPoint& a, const FixedPoint& b) {
    FixedPoint::Aligned x = FixedPoint::_norm(a, b);
    if (sgn(x.b) == 0) throw FixedPointZeroDivisionError("FixedPoint division");
    if (sgn(x.b) < 0) {
        x.a = -x.a;
        x.b = -x.b;
    }
    mpz_class scaled = x.a * FixedPoint::_tento(x.p);
    return FixedPoint::_mkFP(FixedPoint::_roundquotient(scaled, x.b), x.p);
}

std::pair<mpz_class, FixedPoint> divmod(const FixedPoint& a, const FixedPoint& b) {
    FixedPoint::Aligned x = FixedPoint::_norm(a, b);
    if (sgn(x.b) == 0) throw FixedPointZeroDivisionError("FixedPoint modulo");
    mpz_class q;
    mpz_fdiv_q(q.get_mpz_t(), x.a.get_mpz_t(), x.b.get_mpz_t());
    mpz_class r = x.a - q * x.b;
    return {q, FixedPoint::_mkFP(r, x.p)};
}

FixedPoint operator%(const FixedPoint& a, const FixedPoint& b) { return divmod(a, b).second; }

std::ostream& operator<<(std::ostream& out, const FixedPoint& value) { return out << value.str(); }

}  // namespace kalvix
