#pragma once
// Device codes that only the operator of a site knows. They have no built-in
// value; an operation that needs an unset code fails before sending anything.
#include <optional>
#include <string>
#include <string_view>

namespace kalvix {

struct DriverSettings {
    // Four digits appended to "DP": the defaults reset of device types 366,
    // 142 and 428.
    std::optional<std::string> deviceResetCode;
    // Five digits appended to "GP": sent once a driver is back after a soft
    // reset.
    std::optional<std::string> softResetCode;

    // Checks the codes' shapes; throws std::invalid_argument naming the
    // offending code.
    void validate() const;
};

// Names used in KalvixSettingMissingError.
inline constexpr std::string_view DEVICE_RESET_CODE_SETTING = "device reset code";
inline constexpr std::string_view SOFT_RESET_CODE_SETTING = "soft reset code";

}  // namespace kalvix
