/*
 * Turns doubles into rounded exact decimals and text, and text back into numbers. Rounding works
 * on integers taken from the double's mantissa, while the way from FixedPoint to double goes
 * through its printed digits. Both parsers strip one leading plus and refuse text that from_chars
 * does not read to its end. No state is kept between calls.
 */
#include "controls/decimaltext.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace kalvix {

namespace {

std::string_view withoutPlus(std::string_view text) {
    // from_chars takes no leading '+'; a second sign after it stays and fails.
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-')
        text.remove_prefix(1);
    return text;
}

}  // namespace

FixedPoint roundHalfAwayFromZero(double value, long digits) {
    if (!std::isfinite(value)) throw FixedPointNonFiniteError();
    int exponent = 0;
    double fraction = std::frexp(std::fabs(value), &exponent);
    // The exact binary value is mantissa * 2^(exponent - 53), mantissa < 2^53.
    mpz_class mantissa(std::ldexp(fraction, 53));
    long shift = exponent - 53;
    // digits must not be negative, as the cast would ask _tento for a huge power. For 0.125 at 2
    // digits the mantissa is 2^52 and shift is -55, so scaled / 2^55 is 12.5: q becomes 12, the
    // remainder is half a unit, and q ends as 13, read as 0.13.
    mpz_class scaled = mantissa * FixedPoint::_tento(static_cast<unsigned long>(digits));
    mpz_class q;
    if (shift >= 0) {
        mpz_mul_2exp(q.get_mpz_t(), scaled.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    } else {
        mpz_class r;
        const auto bits = static_cast<mp_bitcnt_t>(-shift);
        mpz_fdiv_q_2exp(q.get_mpz_t(), scaled.get_mpz_t(), bits);
        mpz_fdiv_r_2exp(r.get_mpz_t(), scaled.get_mpz_t(), bits);
        // Half or more of the dropped unit rounds the magnitude up.
        if (sgn(r) != 0 && mpz_sizeinbase(r.get_mpz_t(), 2) == bits) ++q;
    }
    if (std::signbit(value)) q = -q;
    return FixedPoint::_mkFP(q, digits);
}

double nearestDouble(const FixedPoint& value) {
    std::string text = value.str();
    double result = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec == std::errc::result_out_of_range) return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return result;
}

std::string formatDouble(double value, char conversion, int precision) {
    std::chars_format format = std::chars_format::fixed;
    switch (std::tolower(static_cast<unsigned char>(conversion))) {
        case 'e':
            format = std::chars_format::scientific;
            break;
        case 'g':
            format = std::chars_format::general;
            break;
        default:
            break;
    }
    // The largest double has 309 digits before the point in fixed form, so 400 leaves room for
    // them, the sign and the point besides the requested decimals.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(precision, 0)) + 400);
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    std::string text(buffer.data(), result.ptr);
    if (std::isupper(static_cast<unsigned char>(conversion)))
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string twelveDigitText(double value) { return formatDouble(value, 'g', 12); }

std::optional<double> parseDouble(std::string_view text) {
    text = withoutPlus(text);
    if (text.empty()) return std::nullopt;
    // Only digits, signs, points and exponents: from_chars would also read inf and nan.
    for (char c : text) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Tested before ec because from_chars moves ptr past the whole number even when it is out of
    // range, so 1e400x stops here.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow is no finite number; underflow reads as a (signed) zero.
        auto e =
            std::find_if(text.begin(), text.end(), [](char c) { return c == 'e' || c == 'E'; });
        bool tiny = e != text.end() && e + 1 != text.end() && e[1] == '-';
        if (!tiny) return std::nullopt;
        return text[0] == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

std::optional<long long> parseInteger(std::string_view text) {
    text = withoutPlus(text);
    long long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 12.5 stops at the point and a number beyond long long sets ec, so both give nothing.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kalvix
