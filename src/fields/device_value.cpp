#include "fields/device_value.h"

#include <cmath>

namespace kalvix {

std::optional<double> deviceNumber(const DeviceValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (const auto* i = std::get_if<long long>(&value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

std::optional<long long> deviceInteger(const DeviceValue& value) {
    if (const auto* i = std::get_if<long long>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // Outside this range the conversion would be undefined.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
        return static_cast<long long>(*d);
    }
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<bool> deviceBool(const DeviceValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    if (const auto* i = std::get_if<long long>(&value)) return *i != 0;
    if (const auto* d = std::get_if<double>(&value)) return *d != 0.0;
    return std::nullopt;
}

}  // namespace kalvix
