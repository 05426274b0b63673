#pragma once
// The limits file: what each laser unit may be set to, and how its current
// is to be raised, in the configuration dialect. It is opt-in: without one,
// nothing is limited beyond the quantity table's ranges.
//
// One section per unit, named by its serial number (the identity read from
// the unit) or by its bus address; a unit's serial section wins over its
// address section. Every number is in the units the panel shows:
//
//   [serial 104233]
//   laser_current_max = 2.000     # A, the highest Laser Current Target
//   bias_current_max = 0.100      # A, the highest Laser Bias Current
//   temperature_min = 20.00       # °C, the Laser Temperature Target's window
//   temperature_max = 30.00
//   tec_window = 0.2              # °C either side of the target ...
//   settle_time = 5               # s ... held this long before the laser may go on
//   ramp_step = 0.100             # A, the largest step of a current ramp
//   ramp_rate = 0.500             # A/s, the fastest a ramp rises or falls
//   remote_write = LCT, 1TT       # the commands others may write remotely
//   remote_laser_on = no          # whether L in remote_write also switches it on
//
//   [address 3]
//   laser_current_max = 1.500
//
// A limit is never loosened by anything else: settings files and the
// command line are checked against it. Unknown keys and sections are errors,
// so a misspelt limit cannot silently limit nothing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_dialect.h"
#include "link/values.h"

namespace kalvix {

// One unit's limits; an absent one does not limit.
struct UnitLimits {
    std::optional<double> laserCurrentMax;  // A
    std::optional<double> biasCurrentMax;   // A
    std::optional<double> temperatureMin;   // °C
    std::optional<double> temperatureMax;   // °C
    // The TEC's settle condition: both or neither.
    std::optional<double> tecWindow;   // °C either side
    std::optional<double> settleTime;  // s
    // A current ramp: both or neither.
    std::optional<double> rampStep;  // A
    std::optional<double> rampRate;  // A/s
    // Upper-case commands others may write remotely; none by default.
    std::vector<std::string> remoteWrite;
    // L in remoteWrite lets others switch the laser off; on only with this,
    // because a beam nobody on site asked for is the one write that hurts.
    bool remoteLaserOn = false;
};


// A value a limit refuses, in shown units.
struct LimitRefusal {
    std::string command;  // as the quantity table spells it
    double value = 0.0;
    double limit = 0.0;
    bool above = true;  // above the highest, else below the lowest
};

// "Laser Current Target 2.500 A is above the limit 2.000 A": in English, with
// the row's digits and a decimal point whatever the locale.
std::string describeRefusal(const LimitRefusal& refusal);
// A value of `command` as sent (device units) in shown units with the row's
// digits and unit, "1.200 A", whatever the locale.
std::string shownValueText(std::string_view command, double deviceValue);

class Limits {
  public:
    // No limits at all.
    Limits() = default;

    // Reads a limits file; throws ConfigParseError "FILE:LINE: reason" for a
    // file it cannot read, a line it cannot parse and a limit that makes no
    // sense (beyond the quantity's range, a minimum above its maximum, half a
    // ramp, an unknown key).
    static Limits read(const std::filesystem::path& file);
    static Limits parse(std::string_view text, const std::string& fileName);

    bool empty() const { return _bySerial.empty() && _byAddress.empty(); }
    // Whether any section names a unit by its serial number, so that a
    // unit's identity must be read before its limits are known.
    bool keyedBySerial() const { return !_bySerial.empty(); }
    // The limits of a unit: its serial section, else its address section,
    // else null.
    const UnitLimits* unit(std::optional<std::int64_t> serial, std::optional<int> address) const;

    // Whether `limits` refuses `deviceValue` (in device units, as sent) for
    // `command`; none for a value it allows, a command it does not limit and
    // a null `limits`.
    static std::optional<LimitRefusal> check(const UnitLimits* limits, std::string_view command,
                                             double deviceValue);
    // The same for a value as sent; a switch is never refused.
    static std::optional<LimitRefusal> check(const UnitLimits* limits, std::string_view command,
                                             const ParamValue& value);
    // Whether `limits` lets others write `value` to `command` remotely: the
    // command is in its remote_write list, and a laser-on also has
    // remote_laser_on. False for a null `limits`.
    static bool allowsRemoteWrite(const UnitLimits* limits, std::string_view command,
                                  const ParamValue& value);

  private:
    std::map<std::int64_t, UnitLimits> _bySerial;
    std::map<int, UnitLimits> _byAddress;
};

}  // namespace kalvix
