/*
 * Checks the shape of the device codes and throws on the first that is set but malformed.
 */
#include "driver/driver_settings.h"

#include <algorithm>
#include <stdexcept>

namespace kalvix {
namespace {

void requireDigits(const std::optional<std::string>& code, std::size_t length,
                   std::string_view setting) {
    // An unset code is valid. An empty string is not: all_of holds for an empty range, but size 0
    // fails the length test.
    if (!code) return;
    const bool allDigits =
        std::all_of(code->begin(), code->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (code->size() != length || !allDigits) {
        throw std::invalid_argument(std::string(setting) + " must be " + std::to_string(length) +
                                    " decimal digits, got '" + *code + "'");
    }
}

}  // namespace

void DriverSettings::validate() const {
    requireDigits(deviceResetCode, 4, DEVICE_RESET_CODE_SETTING);
    requireDigits(softResetCode, 5, SOFT_RESET_CODE_SETTING);
}

}  // namespace kalvix
