/*
 * Converts an optional device value to the number, integer or boolean a field works with. Each
 * function passes an absent value on as absent, then tests the kinds a value can hold one by one.
 */
#include "fields/device_value.h"

#include <cmath>
#include <cstdint>

namespace kalvix {

std::optional<double> deviceNumber(const DeviceValue& value) {
    if (!value) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*value)) return *b ? 1.0 : 0.0;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
    // The bool and integer cases are ruled out above, so std::get cannot throw here.
    return std::get<double>(*value);
}

std::optional<long long> deviceInteger(const DeviceValue& value) {
    if (!value) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return *i;
    if (const auto* d = std::get_if<double>(&*value)) {
        // Outside this range the conversion would be undefined.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
        // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<long long>(*d);
    }
    return std::get<bool>(*value) ? 1 : 0;
}

std::optional<bool> deviceBool(const DeviceValue& value) {
    if (!value) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*value)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return *i != 0;
    return std::get<double>(*value) != 0.0;
}

}  // namespace kalvix
