// FixedPoint's text parser. The first byte picks the precision (0 to 29); the
// rest is the text. Whatever is accepted must print and parse back to itself,
// and convert to a number that is not NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controls/fixedpoint.h"

using kalvix::FixedPoint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A text field's worth; longer inputs only cost time per digit.
    if (size < 1 || size > 256) return 0;
    const long precision = data[0] % 30;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const FixedPoint value(text, precision);
        const FixedPoint again(value.str(), precision);
        if (!(again == value)) std::abort();
        if (std::isnan(value.toDouble())) std::abort();
        (void)value.repr();
        (void)value.hash();
    } catch (const kalvix::FixedPointValueError&) {
    }
    return 0;
}
