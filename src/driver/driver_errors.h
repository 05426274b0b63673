#pragma once
// Errors of the driver layer. They join the link's KalvixError family, so a
// caller that already catches KalvixError sees them too.
#include <string>

#include "link/errors.h"

namespace kalvix {

// An operation needs a device code that has not been configured. Nothing was
// sent: a code is never guessed.
class KalvixSettingMissingError : public KalvixError {
  public:
    explicit KalvixSettingMissingError(std::string setting)
        : KalvixError("KalvixSettingMissingError", setting), _setting(std::move(setting)) {}
    const std::string& setting() const { return _setting; }

  private:
    std::string _setting;
};

// No driver answered within the time allowed after a soft reset. A library
// never ends the process; a program turns this into its exit status 1.
class KalvixSoftResetFailedError : public KalvixError {
  public:
    explicit KalvixSoftResetFailedError(std::string port)
        : KalvixError("KalvixSoftResetFailedError", port), _port(std::move(port)) {}
    const std::string& port() const { return _port; }

  private:
    std::string _port;
};

}  // namespace kalvix
