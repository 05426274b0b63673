#pragma once
// The optional configuration file ventaro.conf, read once at start in the
// dialect of formats/config_dialect.h and validated against a fixed schema.
// Nothing in the program acts on its values; `kalvix --print-config` shows
// what was made of them. Plain C++ without the toolkit, so that the reader
// can be fuzzed on its own.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formats/config_dialect.h"

namespace kalvix {

// Converts the values the schema types, fills in defaults and creates the
// schema's fixed sections. A value that fails its check keeps its written
// text; a required key that is missing stays missing. Never throws for
// content.
void validateConfig(ConfigSection& root);

// The section as one JSON object: sections as objects, integers as numbers,
// texts as strings, lists as arrays of strings. No trailing newline.
std::string configToJson(const ConfigSection& root);

// [mqtt]: where and how to publish the measurements to a broker. Only a file
// with the section publishes; the defaults fill what it leaves out.
struct MqttSettings {
    std::string host = "localhost";
    int port = 1883;
    std::string clientId;      // empty: the library picks one
    std::string username;      // empty: no log-in
    std::string passwordFile;  // its first line is the password
    std::string tlsCa;         // set: TLS, checking the broker against this CA file
    std::string tlsCert;       // with tlsKey: a client certificate
    std::string tlsKey;
    std::string prefix = "kalvix/v1";
    std::string gateway;  // empty: the host name
};

// [safety]'s switches beyond the limits file. Off unless the file says so:
// an operator who sets none of them sees the panel as before.
struct SafetySettings {
    static constexpr long long MAX_COUNTDOWN = 60;
    // ON asks first: the unit's checks, then a countdown the operator can stop.
    bool confirmLaserOn = false;
    int countdownSeconds = 3;
    // An alarm switches its unit's laser off.
    bool alarmLaserOff = false;

    bool any() const { return confirmLaserOn || alarmLaserOff; }
};

// The program's configuration: ventaro.conf in the working directory at the
// time of reading.
class Config {
  public:
    static constexpr std::string_view FILE_NAME = "ventaro.conf";
    // Function keys F1 to F9 of a key layout.
    static constexpr int FKEY_COUNT = 9;

    // Reads and validates; throws ConfigParseError. A missing file gives the
    // defaults.
    Config();
    // Reads from another folder (tests).
    explicit Config(std::filesystem::path folder);

    void reload();
    const ConfigSection& root() const { return _root; }
    // [safety] limits: the limits file, or none.
    std::optional<std::string> limitsFile() const;
    // [safety] audit_log: the file every write is recorded in, or none.
    std::optional<std::string> auditLogFile() const;
    // [mqtt], or none when the file has no such section. Throws
    // ConfigParseError for a port that is no TCP port.
    std::optional<MqttSettings> mqtt() const;
    // [safety] confirm_laser_on, laser_on_countdown and alarm_laser_off;
    // throws ConfigParseError "ventaro.conf:LINE: reason" for a value that
    // is not one.
    SafetySettings safety() const;

  private:
    std::filesystem::path _folder;
    ConfigSection _root;
};

}  // namespace kalvix
