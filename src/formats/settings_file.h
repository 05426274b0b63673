#pragma once
// Settings files: the targets and modes of a set of channels, kept so that the
// same set-up can be put back on the bus another day. The panel and kalvixctl
// both read and write them.
//
// A file is in the configuration dialect (formats/config_dialect.h), one
// section per bus address, device values with a decimal point whatever the
// locale:
//
//   # Kalvix Control settings
//   [address 3]
//   LCT = 1500.0
//   LG = false
//   PP = 16
//
// Only the commands of settingFields(), the rows of the quantity table
// (driver/quantities.h) that files save, may appear. The laser's on state is
// none of them on purpose: applying a file never switches a laser on.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/quantities.h"
#include "link/cmds.h"
#include "link/framing.h"

namespace kalvix {

// A command a settings file may set: a row of the quantity table with a
// place in files. Its range is checked in device units, as files hold values.
using SettingField = Quantity;

// The fields in the order a file lists them.
const std::vector<SettingField>& settingFields();
// The field of `command` (case-insensitive), or null.
const SettingField* settingField(std::string_view command);

// One value of a file: the command at a bus address.
struct SettingValue {
    int address = 0;
    std::string command;  // as settingFields() spells it
    ParamValue value;
    int line = 0;  // where it was read; 0 for a value not read from a file
};

// A file that cannot be applied; nothing of it may go out. what() is
// "FILE:LINE: reason", or "FILE: reason" when no line is to blame.
class SettingsFileError : public std::runtime_error {
  public:
    SettingsFileError(std::string file, int line, std::string reason);

    const std::string& file() const { return _file; }
    int line() const { return _line; }
    const std::string& reason() const { return _reason; }

  private:
    std::string _file;
    int _line;
    std::string _reason;
};

// Reads a file's text; `fileName` names it in errors. The values come sorted
// by address, each address's in the order of settingFields(). Throws
// SettingsFileError at the first line that breaks the dialect, names no
// address section, or holds anything but a known field with a value of its
// type within its range.
std::vector<SettingValue> parseSettings(std::string_view text, const std::string& fileName);
// As parseSettings; a file that cannot be read is refused too.
std::vector<SettingValue> readSettingsFile(const std::filesystem::path& path);

// The file's text for `values`, sorted by address and field. Throws
// std::invalid_argument for a value the file could not hold (a command that is
// not a setting field, an address outside the bus, a value of the wrong type).
std::string formatSettings(std::vector<SettingValue> values);
// Writes formatSettings(values); throws std::runtime_error naming the path
// when the file cannot be written.
void writeSettingsFile(const std::filesystem::path& path, const std::vector<SettingValue>& values);

// A value as a file writes it: true/false, decimal, or the shortest decimal
// that reads back to the same single-precision float (the drivers hold
// floats in single precision).
std::string settingText(const ParamValue& value);
// Whether a driver holding `now` holds `wanted`: floats compare at the single
// precision the drivers keep.
bool sameSetting(const ParamValue& now, const ParamValue& wanted);
// A driver's reply as a value a file can hold; absent for a text reply.
std::optional<ParamValue> settingValueOf(const ReplyValue& reply);

// A value that a driver reports otherwise than a file says.
struct SettingDifference {
    int address = 0;
    std::string command;
    std::optional<ParamValue> now;  // absent: nothing known (no unit, no reply)
    ParamValue wanted;
};

// What the channels report now, by address and command; absent when unknown.
using CurrentSetting = std::function<std::optional<ParamValue>(int address, const std::string&)>;

// The values of `file` that `current` reports otherwise, in the file's order.
std::vector<SettingDifference> settingDifferences(const std::vector<SettingValue>& file,
                                                  const CurrentSetting& current);

}  // namespace kalvix
