// The exact decimal: parsing, conversion, arithmetic and rounding, as tables.
#include "controls/fixedpoint.h"
#include "controls/decimaltext.h"

#include <gtest/gtest.h>

#include <type_traits>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "support/locale_scope.h"

namespace kalvix {
namespace {

using test::LocaleScope;

// Pins down the exact decimal type and the text helpers built around it, mostly by comparing
// printed digits, since a comparison of doubles would hide small errors. Parsing and arithmetic
// run as parameterised tables, the rest as loops over local cases. Two rounding rules are kept
// apart: FixedPoint rounds ties to even, while roundHalfAwayFromZero moves them outward. Locale
// checks repeat conversions under a German locale, whose decimal comma must not leak into parsing
// or formatting.
struct ParseCase {
    const char* text;
    long precision;
    std::optional<std::string> expected;  // absent: refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << "'" << c.text << "' at " << c.precision;
}

class FixedPointParsing : public ::testing::TestWithParam<ParseCase> {};

// Refused text has to raise an error whose message quotes the input unchanged, including its
// spaces.
TEST_P(FixedPointParsing, ReadsOrRefusesText) {
    const ParseCase& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(FixedPoint(c.text, c.precision).str(), *c.expected);
    } else {
        try {
            // Reaching the next line means the text was accepted, so the value is shown in the
            // failure.
            FixedPoint value(c.text, c.precision);
            ADD_FAILURE() << "accepted '" << c.text << "' as " << value.repr();
        } catch (const FixedPointValueError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("can't parse as number: '") + c.text + "'");
        }
    }
}

// Text is read exactly, so ties are real ties: 5.65 at one digit lies midway and goes to the even
// 5.6, 5.75 to 5.8. A negative value that rounds to zero loses its sign, as -0.005 does. Precision
// 0 still prints the point, as in "2.". The exponent limit lies between 1e-1000, which is accepted
// and rounds to 0.00, and 1e-1001, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedPointParsing,
    ::testing::Values(
        ParseCase{"5.55", 2, "5.55"}, ParseCase{"5.65", 1, "5.6"}, ParseCase{"5.75", 1, "5.8"},
        ParseCase{"-0.015", 2, "-0.02"}, ParseCase{"-0.005", 2, "0.00"},
        ParseCase{"-0.004", 2, "0.00"}, ParseCase{"2.5", 0, "2."}, ParseCase{"3.5", 0, "4."},
        ParseCase{"-0.5", 0, "0."}, ParseCase{" \t+1.5e3\n ", 2, "1500.00"},
        ParseCase{".5", 2, "0.50"}, ParseCase{"5.", 2, "5.00"}, ParseCase{".5e3", 0, "500."},
        ParseCase{"1.1e30", 2, "1100000000000000000000000000000.00"},
        ParseCase{"-12.5E-1", 3, "-1.250"}, ParseCase{"0.1", 20, "0.10000000000000000000"},
        ParseCase{"123456789012345678901234567890", 0, "123456789012345678901234567890."},
        ParseCase{"", 2, std::nullopt}, ParseCase{"e5", 2, std::nullopt},
        ParseCase{"1.2.3", 2, std::nullopt}, ParseCase{"1 000", 2, std::nullopt},
        ParseCase{"- 1", 2, std::nullopt}, ParseCase{"0x10", 2, std::nullopt},
        ParseCase{".", 2, std::nullopt}, ParseCase{"1e", 2, std::nullopt},
        ParseCase{"+-1", 2, std::nullopt}, ParseCase{"1,5", 2, std::nullopt},
        ParseCase{"inf", 2, std::nullopt}, ParseCase{"nan", 2, std::nullopt},
        // Exponents beyond long, or far beyond any real value, are refused.
        ParseCase{"1e9223372036854775807", 2, std::nullopt},
        ParseCase{"1e9223372036854775808", 2, std::nullopt},
        ParseCase{"-1.25e-9223372036854775807", 2, std::nullopt},
        ParseCase{"1e1001", 0, std::nullopt}, ParseCase{"1e-1001", 2, std::nullopt},
        ParseCase{"1e-1000", 2, "0.00"}));

// The value is i * 10^e. Text without a point still gets one decimal digit, so "5" is 50 * 10^-1;
// ".5e3" is 5 * 10^(3-1), that is 500.
TEST(FixedPointParsingInternals, SplitsTextIntoIntegerAndExponent) {
    struct {
        const char* text;
        long i, e;
    } cases[] = {{"12.5", 125, -1}, {"5", 50, -1}, {".5e3", 5, 2}, {"-0.25", -25, -2}};
    for (const auto& c : cases) {
        FixedPoint::Exact exact = FixedPoint::_string2exact(c.text);
        EXPECT_EQ(exact.i, c.i) << c.text;
        EXPECT_EQ(exact.e, c.e) << c.text;
    }
}

// The comma stays refused even where the locale uses it as decimal separator. The scope object has
// to live until the end of the test for the locale to apply.
TEST(FixedPointParsingInternals, IgnoresTheNumericLocale) {
    const LocaleScope german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 not generated";
    EXPECT_EQ(FixedPoint("1.5", 2).str(), "1.50");
    EXPECT_EQ(FixedPoint(1.25, 3).str(), "1.250");
    EXPECT_THROW(FixedPoint("1,5", 2), FixedPointValueError);
}

// A double is not read through its shortest text: 0.1 at 20 digits shows the binary value's tail
// 555, whereas the text "0.1" gives zeros there.
TEST(FixedPointConversion, DoublesCarryTheirExactBinaryValue) {
    EXPECT_EQ(FixedPoint(0.1, 20).str(), "0.10000000000000000555");
    EXPECT_EQ(FixedPoint(1.1, 20).str(), "1.10000000000000008882");
    EXPECT_EQ(FixedPoint(1.1e30, 2).str(), "1099999999999999993725589651456.00");
    EXPECT_EQ(FixedPoint(-2.5, 0).str(), "-2.");  // an exact tie goes to even
    EXPECT_EQ(FixedPoint(0.0, 3).str(), "0.000");
    // The smallest positive double is accepted and rounds to zero; only infinities and NaN are
    // refused.
    EXPECT_EQ(FixedPoint(5e-324, 2).str(), "0.00");
    EXPECT_EQ(FixedPoint(true, 1).str(), "1.0");
    EXPECT_EQ(FixedPoint(-7, 2).str(), "-7.00");
    EXPECT_THROW(FixedPoint(std::numeric_limits<double>::infinity(), 2), FixedPointNonFiniteError);
    EXPECT_THROW(FixedPoint(-std::numeric_limits<double>::infinity()), FixedPointNonFiniteError);
    EXPECT_THROW(FixedPoint(std::nan("")), FixedPointNonFiniteError);
}

TEST(FixedPointConversion, ToDoubleRoundsToTheNearestDouble) {
    // n' / 10^p' with each side the nearest double: mpz_get_d alone would
    // truncate the first three toward zero.
    const std::pair<FixedPoint, double> cases[] = {
        {FixedPoint("9007199254740995", 0), 9007199254740996.0},
        {FixedPoint("-9007199254740995", 0), -9007199254740996.0},
        {FixedPoint("18014398509481987", 0), 18014398509481988.0},
        {FixedPoint("9007199254740993", 0), 9007199254740992.0},  // a tie goes to even
        {FixedPoint("123456789.0123456789", 10), 1234567890123456789.0 / 1e10},
        {FixedPoint("0.1", 20), 0.1},
        {FixedPoint("1e-30", 40), 1.0 / 1e30},
        {FixedPoint("1.5", 2), 1.5},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(value.toDouble(), expected) << value.repr();
    }
}

// Tells whether the sum compiles, without evaluating it. A missing overload thus becomes a false
// value to assert on, not a build error.
template <class T>
concept AddsToFixedPoint = requires(FixedPoint a, T b) {
    a + b;
};

// A char converts silently to its code, so '5' would become 53 in ASCII. Both the value and the
// precision argument have to refuse it, while int stays accepted.
TEST(FixedPointConversion, ACharacterIsNoNumber) {
    static_assert(!std::is_constructible_v<FixedPoint, char>);
    static_assert(!std::is_constructible_v<FixedPoint, char, long>);
    static_assert(!std::is_constructible_v<FixedPoint, char32_t, int>);
    static_assert(!std::is_constructible_v<FixedPoint, double, char>);
    static_assert(!AddsToFixedPoint<char>);
    static_assert(AddsToFixedPoint<int>);
    static_assert(std::is_constructible_v<FixedPoint, int, long>);
    EXPECT_EQ(FixedPoint("5", 0).str(), "5.");
}

TEST(FixedPointConversion, ToNumbersAndBack) {
    FixedPoint v("-7.9", 2);
    // Conversion cuts toward zero and does not floor. The fraction keeps the sign, so -7 + -0.90
    // gives -7.90 back.
    EXPECT_EQ(v.toInteger(), -7);
    EXPECT_EQ(v.frac().str(), "-0.90");
    EXPECT_EQ(FixedPoint("7.9", 2).toInteger(), 7);
    EXPECT_DOUBLE_EQ(FixedPoint("1.50", 2).toDouble(), 1.5);
    EXPECT_EQ(FixedPoint("5.6", 1).repr(), "FixedPoint('5.6', 1)");
    EXPECT_EQ(FixedPoint("5.55", 2).abs().str(), "5.55");
    EXPECT_EQ(FixedPoint("-5.55", 2).abs().str(), "5.55");
    // Truth is judged after rounding: 0.004 at two digits is already zero, while 0.005 at three
    // digits is not.
    EXPECT_FALSE(FixedPoint("0.004", 2));
    EXPECT_TRUE(FixedPoint("0.005", 3));
    // A complex number is refused when the program is compiled.
    static_assert(!std::is_constructible_v<FixedPoint, std::complex<double>>);
    static_assert(!std::is_constructible_v<FixedPoint, std::complex<float>, long>);
}

TEST(FixedPointPrecision, ChangesRoundHalfToEvenAndFailuresChangeNothing) {
    FixedPoint v("5.55", 2);
    // 5.55 is an exact tie at one digit and goes to the even 5.6.
    v.set_precision(1);
    EXPECT_EQ(v.str(), "5.6");
    v.set_precision(2);
    EXPECT_EQ(v.str(), "5.60");  // lost digits do not come back
    // A fractional precision is cut, not rounded: 2.7 becomes 2.
    v.set_precision(2.7);
    EXPECT_EQ(v.get_precision(), 2);
    try {
        v.set_precision(-1);
        ADD_FAILURE() << "negative precision accepted";
    } catch (const FixedPointValueError& e) {
        EXPECT_STREQ(e.what(), "precision must be >= 0: -1");
    }
    try {
        // NaN needs its own refusal, because converting it to an integer type is undefined in C++.
        v.set_precision(std::nan(""));
        ADD_FAILURE() << "NaN precision accepted";
    } catch (const FixedPointTypeError& e) {
        // Tests for a prefix: rfind from position 0 can match only at the start. The rest of the
        // message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("precision not convertable to int: ", 0), 0u);
    }
    // Value and precision are as they were before the two failed calls.
    EXPECT_EQ(v.repr(), "FixedPoint('5.60', 2)");
    EXPECT_THROW(FixedPoint("1", -3), FixedPointValueError);
    // A precision that no long holds is refused before any arithmetic.
    EXPECT_THROW(FixedPoint(1, std::nan("")), FixedPointTypeError);
    EXPECT_THROW(FixedPoint("1", std::numeric_limits<double>::infinity()), FixedPointTypeError);
    EXPECT_THROW(FixedPoint(1.5, 1e30), FixedPointTypeError);
    // The largest unsigned long exceeds long and has to be refused, not wrapped to a negative
    // precision.
    EXPECT_THROW(FixedPoint(v, std::numeric_limits<unsigned long>::max()), FixedPointTypeError);
    // The precision 1.9 is cut to 1, and the tie 1.25 then goes to the even 1.2.
    EXPECT_EQ(FixedPoint("1.25", 1.9).str(), "1.2");
}

// Plain integer division would cut 7/2 to 3; here 3.5 goes to the even 4 and 2.5 to 2. The
// negative cases mirror the positive ones. The divisors here are all positive.
TEST(FixedPointRounding, RoundQuotientTiesToEven) {
    struct {
        long x, y, q;
    } cases[] = {{5, 2, 2}, {7, 2, 4},   {-5, 2, -2}, {-7, 2, -4}, {1, 3, 0},
                 {2, 3, 1}, {-2, 3, -1}, {-1, 3, 0},  {9, 3, 3},   {0, 7, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FixedPoint::_roundquotient(c.x, c.y), c.q) << c.x << " / " << c.y;
}

// The operation is stored as a function, so it runs inside its test and an exception counts
// against that case.
struct ArithmeticCase {
    const char* name;
    std::function<FixedPoint()> compute;
    const char* expected;
    long precision;
};

void PrintTo(const ArithmeticCase& c, std::ostream* out) { *out << c.name; }

class FixedPointArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

// The precision is checked besides the digits, because it follows from the operands and decides
// how later results round.
TEST_P(FixedPointArithmetic, GivesTheExactRoundedResult) {
    const ArithmeticCase& c = GetParam();
    FixedPoint result = c.compute();
    EXPECT_EQ(result.str(), c.expected);
    EXPECT_EQ(result.get_precision(), c.precision);
}

FixedPoint fp(const char* text, long precision) { return FixedPoint(text, precision); }

// The result takes the larger precision of two FixedPoints, so 2 and 3 digits give 3; a plain
// number or text adopts the other side's. Rounding happens once, on the exact result: 1.25 * 0.5 =
// 0.625 goes to 0.62, 1.35 * 0.5 = 0.675 to 0.68, and 1 / -8 = -0.125 to -0.12. A modulo takes the
// divisor's sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedPointArithmetic,
    ::testing::Values(
        ArithmeticCase{"AddAcrossPrecisions", [] { return fp("3.42", 2) + fp("100.005", 3); },
                       "103.425", 3},
        ArithmeticCase{"AddTenthsTenTimes",
                       [] {
                           FixedPoint sum(0, 20);
                           // Ten additions of the double 0.1 end just below 1; the decimal sum is
                           // exact in all 20 digits.
                           for (int i = 0; i < 10; ++i) sum = sum + FixedPoint("0.1", 20);
                           return sum;
                       },
                       "1.00000000000000000000", 20},
        ArithmeticCase{"Subtract", [] { return fp("1.00", 2) - fp("2.505", 3); }, "-1.505", 3},
        ArithmeticCase{"NumberMinusFixedPoint", [] { return 5 - fp("1.25", 2); }, "3.75", 2},
        ArithmeticCase{"DoublePlusFixedPoint", [] { return 0.5 + fp("1.25", 2); }, "1.75", 2},
        ArithmeticCase{"TextTimesFixedPoint", [] { return "1.5" * fp("2", 1); }, "3.0", 1},
        ArithmeticCase{"OneSeventh", [] { return fp("1", 2) / 7; }, "0.14", 2},
        ArithmeticCase{"OneSeventhLong", [] { return fp("1", 30) / 7; },
                       "0.142857142857142857142857142857", 30},
        ArithmeticCase{"TwoThirds", [] { return fp("2", 2) / 3; }, "0.67", 2},
        ArithmeticCase{"MinusTwoThirds", [] { return fp("-2", 2) / 3; }, "-0.67", 2},
        ArithmeticCase{"DivideByNegative", [] { return fp("1", 2) / -8; }, "-0.12", 2},
        ArithmeticCase{"NumberOverFixedPoint", [] { return 1 / fp("3", 3); }, "0.333", 3},
        ArithmeticCase{"ProductTieDown", [] { return fp("1.25", 2) * fp("0.5", 2); }, "0.62", 2},
        ArithmeticCase{"ProductTieUp", [] { return fp("1.35", 2) * fp("0.5", 2); }, "0.68", 2},
        ArithmeticCase{"BigProduct", [] { return fp("100000", 20) * fp("100000", 20); },
                       "10000000000.00000000000000000000", 20},
        ArithmeticCase{"Modulo", [] { return fp("7.5", 2) % 2; }, "1.50", 2},
        ArithmeticCase{"ModuloNegativeDividend", [] { return fp("-7.5", 2) % 2; }, "0.50", 2},
        ArithmeticCase{"ModuloNegativeDivisor", [] { return fp("7.5", 2) % -2; }, "-0.50", 2},
        ArithmeticCase{"Negate", [] { return -fp("0.00", 2); }, "0.00", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The pair satisfies a = q * b + r. For -7.5 and 2 the quotient -3.75 is floored to -4, leaving
// -7.5 + 8 = 0.50. C++'s own integer division would cut toward zero instead.
TEST(FixedPointDivmod, QuotientIsFloorAndRemainderHasTheDivisorsSign) {
    struct {
        const char* a;
        long b;
        long q;
        const char* r;
    } cases[] = {{"7.5", 2, 3, "1.50"},
                 {"-7.5", 2, -4, "0.50"},
                 {"7.5", -2, -4, "-0.50"},
                 {"-7.5", -2, 3, "-1.50"},
                 {"6", 2, 3, "0.00"}};
    for (const auto& c : cases) {
        auto [q, r] = divmod(FixedPoint(c.a, 2), c.b);
        EXPECT_EQ(q, c.q) << c.a << " divmod " << c.b;
        EXPECT_EQ(r.str(), c.r) << c.a << " divmod " << c.b;
    }
}

TEST(FixedPointDivmod, ZeroDivisorsFailWithTheirMessages) {
    // Fails when the operation returns normally or the message differs. An error of another type
    // passes through and fails the test as well.
    auto expectZeroDivision = [](const std::function<void()>& operation, const char* message) {
        try {
            operation();
            ADD_FAILURE() << "no error for " << message;
        } catch (const FixedPointZeroDivisionError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    // The divisor is not zero as text, but 0.001 rounds to 0.00 at two digits, and the stored
    // value decides.
    expectZeroDivision([] { (void)(FixedPoint(1) / FixedPoint("0.001", 2)); },
                       "FixedPoint division");
    expectZeroDivision([] { (void)(FixedPoint(1) % 0); }, "FixedPoint modulo");
    // divmod reports a zero divisor with the modulo message, and a double zero counts like an
    // integer one.
    expectZeroDivision([] { (void)divmod(FixedPoint(1), 0.0); }, "FixedPoint modulo");
}

// Hashed containers need equal values to hash alike, so the hash cannot depend on the precision:
// 1.50 and 1.5 must agree, and so must zeros of different precision.
TEST(FixedPointComparison, EqualValuesOfDifferentPrecisionsAreEqualAndHashAlike) {
    FixedPoint a("1.50", 2), b("1.5", 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(std::hash<FixedPoint>{}(FixedPoint(0, 5)), std::hash<FixedPoint>{}(FixedPoint(0)));
    // Comparing and hashing leave the operands' own precision alone.
    EXPECT_EQ(a.str(), "1.50");
    EXPECT_EQ(b.str(), "1.5");
    EXPECT_LT(FixedPoint("1.49", 2), b);
    EXPECT_GT(FixedPoint("-1", 0), -2);
    EXPECT_TRUE(2 > FixedPoint("1.999", 3));   // the number on the left: mirrored
    EXPECT_TRUE(1.5 == FixedPoint("1.5", 1));  // exact double, compared at precision 1
    EXPECT_TRUE(FixedPoint("0.1", 20) < 0.1);  // the double 0.1 lies just above one tenth
    EXPECT_LE(FixedPoint("2.00", 2), "2");
}

// What counts is the stored binary value: 2.675 is held slightly below the tie and gives 2.67,
// while 0.125 is exact and moves outward to 0.13, where ties-to-even would give 0.12. The same
// holds for 1.005 and 99999.995, both held just below their ties.
TEST(DecimalText, RoundsHalfAwayFromZeroOnTheExactBinaryValue) {
    struct {
        double value;
        long digits;
        const char* expected;
    } cases[] = {{2.675, 2, "2.67"},   {0.125, 2, "0.13"},
                 {-0.125, 2, "-0.13"}, {2.5, 0, "3."},
                 {-2.5, 0, "-3."},     {1.005, 2, "1.00"},
                 {0.0, 3, "0.000"},    {1e20, 1, "100000000000000000000.0"},
                 {5e-324, 3, "0.000"}, {99999.995, 2, "99999.99"}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundHalfAwayFromZero(c.value, c.digits).str(), c.expected)
            << c.value << " to " << c.digits;
    }
    // Compared for equality with the literal, because the nearest double has to be hit exactly.
    EXPECT_EQ(nearestDouble(FixedPoint("2.67", 2)), 2.67);
    EXPECT_EQ(nearestDouble(FixedPoint(0.1, 20)), 0.1);
    EXPECT_THROW(roundHalfAwayFromZero(std::nan(""), 2), FixedPointNonFiniteError);
}

// printf takes its decimal point from the C locale setting, so the same table has to give a point
// under the German locale too.
TEST(DecimalText, FormatsLikePrintfInTheCLocale) {
    struct {
        double value;
        char conversion;
        int precision;
        const char* expected;
    } cases[] = {{1.5, 'f', 3, "1.500"},
                 {1.5, 'e', 3, "1.500e+00"},
                 {15, 'E', 3, "1.500E+01"},
                 {1234.5, 'g', 3, "1.23e+03"},
                 {0.5, 'G', 3, "0.5"},
                 {0.1, 'f', 20, "0.10000000000000000555"},
                 {1.23456789012345, 'g', 12, "1.23456789012"}};
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        const LocaleScope scope(locale);
        // A locale that is not installed is passed over without failing the test.
        if (!scope.active()) continue;
        for (const auto& c : cases) {
            EXPECT_EQ(formatDouble(c.value, c.conversion, c.precision), c.expected)
                << locale << " " << c.value;
        }
        // Twelve digits are few enough to hide the binary tail of 0.1.
        EXPECT_EQ(twelveDigitText(0.1), "0.1") << locale;
    }
}

// The whole text has to be a number, so "1.5x" is refused. Forms that strtod would take, such as
// "inf", "nan" and "0x10", are refused too. Too small becomes 0.0, too large is absent.
TEST(DecimalText, ReadsWholeNumbersOnlyWhateverTheLocale) {
    struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {{"1.5", 1.5},
                 {"+2.25", 2.25},
                 {"-.5", -0.5},
                 {"5.", 5.0},
                 {"1e3", 1000.0},
                 {"1e-999", 0.0},
                 {"1e999", std::nullopt},
                 {"1e", std::nullopt},
                 {"1,5", std::nullopt},
                 {"inf", std::nullopt},
                 {"nan", std::nullopt},
                 {"", std::nullopt},
                 {"+-1", std::nullopt},
                 {"1.5x", std::nullopt},
                 {"0x10", std::nullopt}};
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        const LocaleScope scope(locale);
        if (!scope.active()) continue;
        for (const auto& c : cases) EXPECT_EQ(parseDouble(c.text), c.expected) << c.text;
        EXPECT_EQ(parseInteger("007"), 7);
        EXPECT_EQ(parseInteger("+12"), 12);
        EXPECT_EQ(parseInteger("-3"), -3);
        // A fraction is refused even when it is zero.
        EXPECT_EQ(parseInteger("1.0"), std::nullopt);
        // Twenty nines exceed 64 bits; the result is absent and not clamped to the largest value.
        EXPECT_EQ(parseInteger("99999999999999999999"), std::nullopt);
    }
}

}  // namespace
}  // namespace kalvix
