#pragma once
// The gateway's command line.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvix::gateway {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct GatewayOptions {
    bool help = false;
    bool version = false;
    std::optional<std::string> port;  // absent: the first serial port listed
    bool single = false;
    std::optional<int> baud;
    double intervalSeconds = 1.0;             // the pause after each pass
    std::optional<std::string> configFolder;  // absent: the working directory
    // Absent: [safety] limits and audit_log of ventaro.conf.
    std::optional<std::string> limitsFile;
    std::optional<std::string> auditLogFile;
};

// Throws UsageError.
GatewayOptions parseGatewayOptions(const std::vector<std::string>& args);

// The usage text, ending with a newline.
const std::string& gatewayUsage();

}  // namespace kalvix::gateway
