#pragma once
// Conversions between doubles, exact decimals and text for the entry
// controls. All of them ignore the C library's locale: the controls add the
// user's decimal separator only to the text they show.
#include <optional>
#include <string>
#include <string_view>

#include "controls/fixedpoint.h"

namespace kalvix {

// `value` rounded to `digits` decimals, halfway cases away from zero, judged on
// the exact binary value of the double (2.675 gives 2.67, 0.125 gives 0.13).
// The result is exact, at precision `digits`.
FixedPoint roundHalfAwayFromZero(double value, long digits);

// The double nearest to an exact decimal (correctly rounded).
double nearestDouble(const FixedPoint& value);

// printf-style "%.<precision><conversion>" in the "C" locale; conversion is one
// of f, F, e, E, g, G.
std::string formatDouble(double value, char conversion, int precision);

// The 12-significant-digit text ("%.12g") through which doubles enter the controls.
std::string twelveDigitText(double value);

// A whole text read as a finite double: optional sign, digits with an
// optional point, optional exponent. Overflow, infinities, NaN and any
// trailing rubbish give nothing; an underflow reads as zero.
std::optional<double> parseDouble(std::string_view text);

// A whole text read as a decimal integer with an optional sign.
std::optional<long long> parseInteger(std::string_view text);

}  // namespace kalvix
