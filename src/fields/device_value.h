#pragma once
// A command's value as the fields take it from a measurement or send it to a
// driver: absent, or a value the link sends with a command (a boolean, an
// integer or a floating-point number).
#include <optional>

#include "link/values.h"

namespace kalvix {

using DeviceValue = std::optional<ParamValue>;

// The value as a number, or nothing when it is absent. A boolean counts as 0 or 1.
std::optional<double> deviceNumber(const DeviceValue& value);
// The value as an integer (a float is truncated toward zero, as "%d" of a
// Python float does), or nothing when it is absent or no finite number in range.
std::optional<long long> deviceInteger(const DeviceValue& value);
// The value as a boolean: true for true or any non-zero number.
std::optional<bool> deviceBool(const DeviceValue& value);

}  // namespace kalvix
