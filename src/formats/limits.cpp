/*
 * Reads per-unit limits from a file and tests values against them. Limits::read loads the text and
 * parse hands it to parseConfig, then gives each section to a SectionReader, which checks the keys
 * one by one and afterwards the rules that tie keys together. The finished UnitLimits are stored
 * under a serial number or a bus address, and unit() picks the one that applies. The static check
 * and allowsRemoteWrite then judge a single command with that result. Limits are kept in shown
 * units while values arrive in device units, and the quantity row's factor links the two.
 */
#include "formats/limits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "driver/drivers.h"
#include "driver/quantities.h"
#include "formats/value_text.h"

namespace kalvix {

namespace {

// Where a key's number goes, and the quantity whose range bounds it (none
// for a time or a rate, which only have to be positive).
struct NumberKey {
    std::string_view key;
    // A pointer to member, so that readNumber can store any key's number with one statement
    // instead of a branch per key.
    std::optional<double> UnitLimits::*member;
    std::string_view boundBy;  // a command of the quantity table, or empty
};

// A new numeric limit needs a row here, or readNumber refuses its key as unknown. Where boundBy is
// filled in, it must name a row of the quantity table, because readNumber uses the row it finds
// without a null check.
constexpr std::array<NumberKey, 8> NUMBER_KEYS{{
    {"laser_current_max", &UnitLimits::laserCurrentMax, "LCT"},
    {"bias_current_max", &UnitLimits::biasCurrentMax, "LCB"},
    {"temperature_min", &UnitLimits::temperatureMin, "1TT"},
    {"temperature_max", &UnitLimits::temperatureMax, "1TT"},
    {"tec_window", &UnitLimits::tecWindow, "1TT"},
    {"settle_time", &UnitLimits::settleTime, ""},
    {"ramp_step", &UnitLimits::rampStep, "LCT"},
    {"ramp_rate", &UnitLimits::rampRate, ""},
}};
constexpr std::string_view REMOTE_WRITE_KEY = "remote_write";
constexpr std::string_view REMOTE_LASER_ON_KEY = "remote_laser_on";

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char can hold.
std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// A decimal number as the file spells it, whatever the locale; none for
// anything else, infinities and NaN included.
std::optional<double> parseNumber(std::string_view text) {
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    // The whole text must be used up. "2.0 A" stops at the blank, and "1e3" stops at the e because
    // the fixed format takes no exponent; both count as no number.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A number in shown units with the row's digits (or, with none, as few as
// tell it apart) and a point, whatever the locale.
std::string shownText(double value, const Quantity* row,
                      std::optional<int> digits = std::optional<int>(6)) {
    // The row's digits replace the default of six, but an explicit nullopt is left alone and
    // selects the shortest form: 1.5 is "1.500" with three digits and "1.5" with none.
    if (digits && row && row->digits) digits = row->digits;
    std::array<char, 64> buffer{};
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    const auto result = digits
                            ? std::to_chars(first, last, value, std::chars_format::fixed, *digits)
                            : std::to_chars(first, last, value, std::chars_format::fixed);
    std::string text(first, result.ptr);
    if (row && !row->unit.empty()) text += std::string(" ") + std::string(row->unit);
    return text;
}

// Reads one unit's section; fails through ConfigParseError at the line at fault.
class SectionReader {
  public:
    // Holds references only, so the file name and the section must outlive the reader; parse uses
    // it as a temporary within one statement.
    SectionReader(const std::string& fileName, const ConfigSection& section)
        : _fileName(fileName), _section(section) {}

    // Goes through the items in file order. The parser has already refused duplicate keys, so no
    // key can overwrite an earlier value.
    UnitLimits read() {
        UnitLimits limits;
        for (const auto& [key, item] : _section.items()) {
            const auto* entry = std::get_if<ConfigEntry>(&item);
            if (!entry)
                fail(std::get<std::unique_ptr<ConfigSection>>(item)->line(),
                     std::string("a unit's section holds no sections: '") + key + "'");
            if (key == REMOTE_WRITE_KEY)
                limits.remoteWrite = remoteWrite(*entry);
            else if (key == REMOTE_LASER_ON_KEY)
                limits.remoteLaserOn = remoteLaserOn(*entry);
            else
                readNumber(limits, key, *entry);
        }
        // Has to wait until the loop is done, since the two keys of a pair may stand in either
        // order and anywhere in the section.
        checkPairs(limits);
        // Without L in the list the key would allow nothing: a file that says
        // yes means something it does not get.
        if (limits.remoteLaserOn && std::find(limits.remoteWrite.begin(), limits.remoteWrite.end(),
                                              LASER_SWITCH_COMMAND) == limits.remoteWrite.end())
            fail(lineOf(REMOTE_LASER_ON_KEY), "remote_laser_on needs L in remote_write");
        return limits;
    }

  private:
    [[noreturn]] void fail(int line, const std::string& reason) const {
        throw ConfigParseError(_fileName, line, reason);
    }

    void readNumber(UnitLimits& limits, const std::string& key, const ConfigEntry& entry) {
        const auto rule = std::find_if(NUMBER_KEYS.begin(), NUMBER_KEYS.end(),
                                       [&](const NumberKey& k) { return k.key == key; });
        if (rule == NUMBER_KEYS.end()) fail(entry.line, std::string("unknown limit '") + key + "'");
        // A list such as "1, 2" is not held as a string, so it leaves text null and is reported as
        // no number, with its written form.
        const auto* text = std::get_if<std::string>(&entry.value);
        const std::optional<double> number = text ? parseNumber(*text) : std::nullopt;
        if (!number) fail(entry.line, key + " is not a number: '" + entry.written + "'");
        // A window, a step, a time and a rate are spans: they must be above 0.
        const bool span = rule->boundBy.empty() || key == "tec_window" || key == "ramp_step";
        // Zero is refused as well, for instance a ramp_step of 0.
        if (span && *number <= 0.0) fail(entry.line, key + " must be above 0");
        if (!rule->boundBy.empty()) {
            // The range is compared with the file's number as it stands, so both are in shown
            // units.
            const Quantity* row = quantity(rule->boundBy);
            const QuantityRange range = row->range.value_or(QuantityRange{});
            // A span is never wider than the quantity's range.
            const double lowest = span ? 0.0 : range.lowest;
            // If a quantity went from 10 to 40, a plain limit could lie anywhere from 10 to 40,
            // but a span could be at most 40 - 10 = 30.
            const double highest = span ? range.highest - range.lowest : range.highest;
            if (*number < lowest || *number > highest)
                fail(entry.line, key + " " + entry.written + " is beyond what " +
                                     std::string(row->label) + " takes (" + shownText(lowest, row) +
                                     " to " + shownText(highest, row) + ")");
        }
        limits.*(rule->member) = number;
        // Remembered so that checkPairs, which sees only the finished limits, can still name a
        // line.
        _lines[key] = entry.line;
    }

    // Accepts a single command as well as a list. An empty text and the empty list "," both give
    // no commands, so nothing may then be written remotely.
    std::vector<std::string> remoteWrite(const ConfigEntry& entry) {
        std::vector<std::string> items;
        if (const auto* list = std::get_if<std::vector<std::string>>(&entry.value))
            items = *list;
        else if (const auto* text = std::get_if<std::string>(&entry.value); text && !text->empty())
            items = {*text};
        std::vector<std::string> commands;
        for (const std::string& item : items) {
            const Quantity* row = quantity(item);
            if (!row || !row->writable)
                fail(entry.line,
                     std::string("'") + item + "' is not a command that can be written");
            // Stores the table's spelling in upper case rather than the file's, because
            // allowsRemoteWrite looks for exactly that form.
            commands.push_back(upper(row->command));
        }
        return commands;
    }

    bool remoteLaserOn(const ConfigEntry& entry) {
        const auto* text = std::get_if<std::string>(&entry.value);
        // A list becomes an empty text here, matches neither word and ends in the error below.
        std::string lower = text ? *text : std::string();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // read() needs this line later, when it finds the switch set to yes but L absent from
        // remote_write.
        _lines[std::string(REMOTE_LASER_ON_KEY)] = entry.line;
        if (lower == "yes") return true;
        if (lower == "no") return false;
        fail(entry.line, std::string("remote_laser_on is yes or no, not '") + entry.written + "'");
    }

    int lineOf(std::string_view key) const {
        const auto found = _lines.find(std::string(key));
        // A key that was never recorded falls back to the line of the section's heading.
        return found == _lines.end() ? _section.line() : found->second;
    }

    void checkPairs(const UnitLimits& limits) const {
        // Equal bounds pass, which pins the temperature to one value.
        if (limits.temperatureMin && limits.temperatureMax &&
            *limits.temperatureMin > *limits.temperatureMax)
            fail(lineOf("temperature_max"), "temperature_max is below temperature_min");
        // The two has_value() results differ when exactly one key of the pair is given; the error
        // then names the line of the key that is present.
        if (limits.tecWindow.has_value() != limits.settleTime.has_value())
            fail(lineOf(limits.tecWindow ? "tec_window" : "settle_time"),
                 "tec_window and settle_time go together");
        if (limits.rampStep.has_value() != limits.rampRate.has_value())
            fail(lineOf(limits.rampStep ? "ramp_step" : "ramp_rate"),
                 "ramp_step and ramp_rate go together");
    }

    const std::string& _fileName;
    const ConfigSection& _section;
    std::map<std::string, int> _lines;  // of the numbers read, for a pair's check
};

}  // namespace

// Expects both numbers in shown units, as check leaves them. A command without a row is named by
// its own text, and its numbers get six decimals and no unit.
std::string describeRefusal(const LimitRefusal& refusal) {
    const Quantity* row = quantity(refusal.command);
    const std::string label = row ? std::string(row->label) : refusal.command;
    const std::string limit = shownText(refusal.limit, row);
    std::string value = shownText(refusal.value, row);
    // 1.5005 A beyond 1.500 A must not read "1.500 A is above the limit 1.500 A".
    if (value == limit) value = shownText(refusal.value, row, std::nullopt);
    return label + " " + value + " is " + (refusal.above ? "above" : "below") + " the limit " +
           limit;
}

// Divides by the factor to get back to shown units: with a factor of 1000 and three digits, 1200
// becomes "1.200" plus the unit. A command without a row keeps its number undivided.
std::string shownValueText(std::string_view command, double deviceValue) {
    const Quantity* row = quantity(command);
    return shownText(row ? deviceValue / row->factor : deviceValue, row);
}

Limits Limits::read(const std::filesystem::path& file) {
    // Binary mode hands over the line ends as they are; the parser deals with CRLF itself.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ConfigParseError(file.string(), 0,
                               std::string("cannot be read: ") + std::strerror(errno));
    // An empty file leaves this empty too, and parse then returns Limits without any sections.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ConfigParseError(file.string(), 0, "cannot be read");
    return parse(text.str(), file.string());
}

Limits Limits::parse(std::string_view text, const std::string& fileName) {
    const ConfigSection root = parseConfig(text, fileName);
    Limits limits;
    for (const auto& [name, item] : root.items()) {
        const auto* section = std::get_if<std::unique_ptr<ConfigSection>>(&item);
        if (!section)
            throw ConfigParseError(fileName, std::get<ConfigEntry>(item).line,
                                   std::string("'") + name + "' stands outside a unit's section");
        const int line = (*section)->line();
        // The body is read before the heading is judged, so a bad key is reported ahead of an
        // unknown kind of section.
        UnitLimits unit = SectionReader(fileName, **section).read();
        // Splits at the first blank: "serial 104233" gives the kind "serial" and the key "104233".
        // Without a blank the whole name is the kind and the key is empty.
        const std::string_view kind = std::string_view(name).substr(0, name.find(' '));
        const std::string_view key = name.find(' ') == std::string::npos
                                         ? std::string_view{}
                                         : std::string_view(name).substr(name.find(' ') + 1);
        // Stays false when emplace finds the number already taken; emplace does not replace the
        // earlier entry.
        bool added = false;
        if (kind == "serial") {
            if (const auto serial = parseInteger(key, 0, INT64_MAX))
                added = limits._bySerial.emplace(*serial, std::move(unit)).second;
            else
                throw ConfigParseError(fileName, line,
                                       std::string("'") + name + "' needs a serial number");
        } else if (kind == "address") {
            if (const auto address = parseInteger(key, FIRST_BUS_ADDRESS, LAST_BUS_ADDRESS))
                added =
                    limits._byAddress.emplace(static_cast<int>(*address), std::move(unit)).second;
            else
                throw ConfigParseError(fileName, line,
                                       std::string("'") + name + "' needs a bus address from " +
                                           std::to_string(FIRST_BUS_ADDRESS) + " to " +
                                           std::to_string(LAST_BUS_ADDRESS));
        } else {
            throw ConfigParseError(fileName, line,
                                   std::string("unknown section '") + name +
                                       "': a unit is '[serial NUMBER]' or '[address N]'");
        }
        // parseConfig already refuses two identical headings, so this catches names that differ in
        // spelling but yield the same number.
        if (!added)
            throw ConfigParseError(fileName, line,
                                   std::string("a second section for '") + name + "'");
    }
    return limits;
}

// The two sections are not merged. If a unit has both, a limit that stands only in its address
// section has no effect. A known serial without a section of its own still falls through to the
// address. The pointer leads into this object's maps and must not be used after it is gone.
const UnitLimits* Limits::unit(std::optional<std::int64_t> serial,
                               std::optional<int> address) const {
    if (serial)
        if (const auto found = _bySerial.find(*serial); found != _bySerial.end())
            return &found->second;
    if (address)
        if (const auto found = _byAddress.find(*address); found != _byAddress.end())
            return &found->second;
    // The callers' checks read null in opposite ways: check then refuses nothing, while
    // allowsRemoteWrite permits nothing.
    return nullptr;
}

std::optional<LimitRefusal> Limits::check(const UnitLimits* limits, std::string_view command,
                                          double deviceValue) {
    const Quantity* row = quantity(command);
    if (!limits || !row) return std::nullopt;
    // Used only for the refusal's text; the comparison below works in device units.
    const double shown = deviceValue / row->factor;
    const std::string name(row->command);
    // Decimals travel in single precision: a value typed as the limit must
    // pass however the limit and the value were rounded on their way here.
    const auto beyond = [&](double limit, bool above) {
        // Rounding both sides to float makes equal inputs compare equal. With a factor of 1 and a
        // limit of 1.1, a value that has already been a float comes back as about 1.10000002,
        // which is above 1.1 as a double but the same as a float, and so it passes.
        const auto wire = static_cast<float>(deviceValue);
        const auto bound = static_cast<float>(limit * row->factor);
        return above ? wire > bound : wire < bound;
    };
    const auto above = [&](const std::optional<double>& highest) -> std::optional<LimitRefusal> {
        // An absent limit refuses nothing.
        if (highest && beyond(*highest, true)) return LimitRefusal{name, shown, *highest, true};
        return std::nullopt;
    };
    if (name == "LCT") return above(limits->laserCurrentMax);
    if (name == "LCB") return above(limits->biasCurrentMax);
    if (name == "1TT") {
        // The lower bound is tested first; since reading ensures that the minimum does not exceed
        // the maximum, a value can break only one of them.
        if (limits->temperatureMin && beyond(*limits->temperatureMin, false))
            return LimitRefusal{name, shown, *limits->temperatureMin, false};
        return above(limits->temperatureMax);
    }
    // Other commands pass. The settle condition and the ramp values are not tested here either, as
    // they do not bound a single value.
    return std::nullopt;
}

std::optional<LimitRefusal> Limits::check(const UnitLimits* limits, std::string_view command,
                                          const ParamValue& value) {
    // Integers and decimals both end up in the overload above; a value of another kind, such as a
    // switch, drops through to no refusal.
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return check(limits, command, static_cast<double>(*integer));
    if (const auto* decimal = std::get_if<double>(&value)) return check(limits, command, *decimal);
    return std::nullopt;
}

bool Limits::allowsRemoteWrite(const UnitLimits* limits, std::string_view command,
                               const ParamValue& value) {
    const Quantity* row = quantity(command);
    // Permission must be granted explicitly, so without limits or without a quantity row the
    // answer is no.
    if (!limits || !row) return false;
    const std::string name = upper(row->command);
    if (std::find(limits->remoteWrite.begin(), limits->remoteWrite.end(), name) ==
        limits->remoteWrite.end())
        return false;
    const auto* on = std::get_if<bool>(&value);
    // A listed command other than the laser switch passes with any value. For the switch, with
    // remote_laser_on = no, false still passes, so others can turn the laser off, while true is
    // refused.
    return name != LASER_SWITCH_COMMAND || !on || !*on || limits->remoteLaserOn;
}

}  // namespace kalvix
