/*
 * Turns settings text into a checked, sorted list of values and such a list back into text, and
 * compares a list with what the drivers report. Reading goes from readSettingsFile through
 * parseSettings, which has the dialect parser build a tree of sections, to SettingsReader, which
 * walks the tree and hands each key's text to ValueReader. The first problem ends the reading with
 * an exception, so a caller gets the whole file or nothing. Writing checks its values in
 * formatSettings before writeSettingsFile opens the file. Both directions take their fields from
 * the quantity table and share one sort order.
 */
#include "formats/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "driver/drivers.h"
#include "formats/config_dialect.h"
#include "formats/value_text.h"

namespace kalvix {
namespace {

constexpr std::string_view SECTION_WORD = "address";

std::string inQuotes(std::string_view text) { return std::string("'").append(text) + "'"; }

std::string fieldList() {
    std::string list;
    for (const SettingField& field : settingFields())
        list += (list.empty() ? "" : ", ") + std::string(field.command);
    return list;
}

std::string typeText(ValueType type) {
    switch (type) {
        case ValueType::Bool:
            return "a bool (true or false)";
        case ValueType::Int:
            return "an integer";
        case ValueType::Float:
            return "a decimal number with a point";
        case ValueType::Str:
            break;
    }
    return "text";
}

// "address 7" -> 7; absent when the name is not of that form. The number may
// be any decimal, so that [address 0] is refused for its address, not its form.
std::optional<long long> sectionAddress(std::string_view name) {
    // The shortest match has nine characters, seven for the word, a blank and a digit, so
    // number.front() below has a character to look at.
    if (name.size() <= SECTION_WORD.size() + 1) return std::nullopt;
    if (toUpperAscii(name.substr(0, SECTION_WORD.size())) != toUpperAscii(SECTION_WORD))
        return std::nullopt;
    std::string_view number = name.substr(SECTION_WORD.size());
    // The blank is required: "address77" is refused here, while "address  7" with two blanks gives
    // 7.
    if (number.front() != ' ' && number.front() != '\t') return std::nullopt;
    while (!number.empty() && (number.front() == ' ' || number.front() == '\t'))
        number.remove_prefix(1);
    const auto address = parseInteger(number, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    if (!address) return std::nullopt;
    return *address;
}

// Why a key's text is no value of its field.
struct BadValue {
    // Carries no file or line, which ValueReader does not know; readSection catches it and adds
    // them.
    std::string reason;
};

// Reads one key's text as its field's value; throws BadValue when it is none.
class ValueReader {
  public:
    ValueReader(const SettingField& field, const std::string& text) : _field(field), _text(text) {}

    ParamValue read() const {
        switch (_field.type) {
            case ValueType::Bool:
                if (const auto value = parseValue(ValueType::Bool, _text)) return *value;
                throw wrongType();
            case ValueType::Int: {
                // Read over the full 64-bit range, not through parseValue, whose limit of 0 to
                // 65535 would report 70000 as a wrong type. Here 70000 parses and checkRange
                // judges it by the field's own range, while "1.5" leaves ".5" unread and is a
                // wrong type.
                const auto value = parseInteger(_text, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max());
                if (!value) throw wrongType();
                checkRange(static_cast<double>(*value));
                return ParamValue{*value};
            }
            case ValueType::Float: {
                const auto value = parseValue(ValueType::Float, _text);
                if (!value) {
                    // A number too large for the drivers' floats is a range
                    // problem, not a typing one.
                    double number = 0.0;
                    const char* end = _text.data() + _text.size();
                    const auto [ptr, error] = std::from_chars(_text.data(), end, number);
                    // 1e39 fits a double but not a float, and 1e400 fits neither; both are numbers
                    // read to the end, so they count as out of range. "abc" gives invalid_argument
                    // and "12x" stops before the end, so both are wrong types.
                    if (!_text.empty() && ptr == end && error != std::errc::invalid_argument)
                        throw outOfRange();
                    throw wrongType();
                }
                checkRange(std::get<double>(*value));
                return *value;
            }
            case ValueType::Str:
                break;
        }
        throw wrongType();
    }

  private:
    BadValue wrongType() const {
        return {std::string(_field.command) + " takes " + typeText(_field.type) + ", not " +
                inQuotes(_text)};
    }
    BadValue outOfRange() const {
        return {std::string(_field.command) + " = " + _text + " is out of range (" +
                deviceRangeText(_field) + ")"};
    }
    void checkRange(double value) const {
        if (!inDeviceRange(_field, value)) throw outOfRange();
    }

    // Both members refer to the caller's objects. readSection creates and uses the reader within
    // one expression, so they outlive it.
    const SettingField& _field;
    const std::string& _text;
};

// The position of a field in the file's order.
int fieldIndex(std::string_view command) {
    const SettingField* field = settingField(command);
    // Every field has a savedAt above 0, so 0 would sort an unknown command first. Both users of
    // sortSettings have checked their commands by then.
    return field ? field->savedAt : 0;
}

void sortSettings(std::vector<SettingValue>& values) {
    // The address decides first, so the last field of address 3 still comes before the first field
    // of address 7.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
        if (a.address != b.address) return a.address < b.address;
        return fieldIndex(a.command) < fieldIndex(b.command);
    });
}

// Walks the parsed file and checks every item against the fields.
class SettingsReader {
  public:
    explicit SettingsReader(const std::string& fileName) : _file(fileName) {}

    std::vector<SettingValue> read(const ConfigSection& root) {
        for (const auto& [name, item] : root.items()) {
            if (const auto* entry = std::get_if<ConfigEntry>(&item))
                fail(entry->line, inQuotes(name) + " stands before the first [address N] section");
            // An item is an entry or a section, and fail does not return, so only a section gets
            // here.
            readSection(name, *std::get<std::unique_ptr<ConfigSection>>(item));
        }
        sortSettings(_values);
        // Moving out of the member leaves it empty, so one reader serves for one file.
        return std::move(_values);
    }

  private:
    // Must never return: readSection dereferences the address, field and text directly after the
    // checks that call this.
    [[noreturn]] void fail(int line, const std::string& reason) const {
        throw SettingsFileError(_file, line, reason);
    }

    void readSection(const std::string& name, const ConfigSection& section) {
        const auto address = sectionAddress(name);
        if (!address)
            fail(section.line(),
                 "section " + inQuotes(name) + " is no address section such as [address 3]");
        // Compared as a 64-bit number before the cast below: 4294967299 would become 3 in a 32-bit
        // int and pass for a bus address.
        if (*address < FIRST_BUS_ADDRESS || *address > LAST_BUS_ADDRESS)
            fail(section.line(), "address " + std::to_string(*address) + " is not a bus address (" +
                                     std::to_string(FIRST_BUS_ADDRESS) + " to " +
                                     std::to_string(LAST_BUS_ADDRESS) + ")");
        const int busAddress = static_cast<int>(*address);
        // The numbers are compared, not the names, so "address 3" and "Address 03" count as two
        // sections for one address.
        if (!_addresses.insert({busAddress, section.line()}).second)
            fail(section.line(), "address " + std::to_string(busAddress) + " has two sections");
        std::map<std::string_view, bool> seen;
        for (const auto& [key, item] : section.items()) {
            if (const auto* sub = std::get_if<std::unique_ptr<ConfigSection>>(&item))
                fail((*sub)->line(), "section " + inQuotes(key) + " inside an address section");
            const auto& entry = std::get<ConfigEntry>(item);
            const SettingField* field = settingField(key);
            if (!field) {
                // Tells a misspelt key from a command that exists but that files do not hold; only
                // the second message lists the fields allowed.
                if (!cmds::all().has_key(key)) fail(entry.line, "unknown command " + inQuotes(key));
                fail(entry.line,
                     inQuotes(key) + " is no setting; a settings file holds " + fieldList());
            }
            // Keyed by the field's own spelling because settingField ignores case: LCT and lct in
            // one section are the same setting.
            if (!seen.insert({field->command, true}).second)
                fail(entry.line, std::string(field->command) + " is set twice for address " +
                                     std::to_string(busAddress));
            const auto* text = std::get_if<std::string>(&entry.value);
            if (!text)
                fail(entry.line, std::string(field->command) + " takes one value, not a list");
            try {
                _values.push_back({busAddress, std::string(field->command),
                                   ValueReader(*field, *text).read(), entry.line});
            } catch (const BadValue& bad) {
                fail(entry.line, bad.reason);
            }
        }
    }

    const std::string& _file;
    std::map<int, int> _addresses;  // address -> line of its section
    std::vector<SettingValue> _values;
};

std::string describe(const std::string& file, int line, const std::string& reason) {
    if (line <= 0) return file + ": " + reason;
    return file + ":" + std::to_string(line) + ": " + reason;
}

}  // namespace

const std::vector<SettingField>& settingFields() {
    // Built once, on the first call. The rows are copies, whereas settingField returns a pointer
    // to the row in the quantity table, so compare fields by command and not by pointer.
    static const std::vector<SettingField> fields = [] {
        std::vector<SettingField> saved;
        for (const Quantity& row : quantities())
            if (row.savedAt > 0) saved.push_back(row);
        std::sort(saved.begin(), saved.end(),
                  [](const auto& a, const auto& b) { return a.savedAt < b.savedAt; });
        return saved;
    }();
    return fields;
}

const SettingField* settingField(std::string_view command) {
    const Quantity* row = quantity(command);
    // A command can be in the table and still give null here: a savedAt of 0 keeps it out of
    // files.
    return row && row->savedAt > 0 ? row : nullptr;
}

// The base class is initialised before the members, so describe reads file and reason before they
// are moved from.
SettingsFileError::SettingsFileError(std::string file, int line, std::string reason)
    : std::runtime_error(describe(file, line, reason)),
      _file(std::move(file)),
      _line(line),
      _reason(std::move(reason)) {}

std::vector<SettingValue> parseSettings(std::string_view text, const std::string& fileName) {
    ConfigSection root;
    try {
        root = parseConfig(text, fileName);
    } catch (const ConfigParseError& error) {
        // Callers have one exception type to catch, whether the dialect or a setting is at fault.
        // The file and line are passed separately because SettingsFileError puts them into what()
        // itself.
        throw SettingsFileError(fileName, error.line(), error.problem());
    }
    return SettingsReader(fileName).read(root);
}

std::vector<SettingValue> readSettingsFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SettingsFileError(path.string(), 0,
                                std::string("cannot be read: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file is no read error: copying nothing sets the fail bit of text, not of in, and
    // parseSettings then gets an empty string.
    if (in.bad()) throw SettingsFileError(path.string(), 0, "cannot be read");
    return parseSettings(text.str(), path.string());
}

std::string settingText(const ParamValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    // Plain notation, the shortest that reads back to the same float: the
    // drivers keep no more, and 0.1 reads better than 0.10000000149011612.
    char buffer[64];
    // The buffer holds any finite float in plain notation: the largest has 39 digits before the
    // point, and the smallest needs about 45 places after it.
    const float number = static_cast<float>(std::get<double>(value));
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Fixed notation writes a whole number without a point, so 1500 gets its ".0" here and stays
    // recognisable as a float.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

bool sameSetting(const ParamValue& now, const ParamValue& wanted) {
    // Values of different types are never the same, even integer 16 and float 16.0. The check also
    // guarantees that wanted holds a double when now does.
    if (now.index() != wanted.index()) return false;
    // A file's 0.1 and a reported 0.10000000149011612 differ as doubles but are the same float, so
    // they count as equal.
    if (const auto* number = std::get_if<double>(&now))
        return static_cast<float>(*number) == static_cast<float>(std::get<double>(wanted));
    return now == wanted;
}

std::optional<ParamValue> settingValueOf(const ReplyValue& reply) {
    if (const auto* flag = std::get_if<bool>(&reply)) return ParamValue{*flag};
    if (const auto* integer = std::get_if<std::int64_t>(&reply)) return ParamValue{*integer};
    if (const auto* number = std::get_if<double>(&reply)) return ParamValue{*number};
    return std::nullopt;
}

std::string formatSettings(std::vector<SettingValue> values) {
    for (const SettingValue& value : values) {
        const SettingField* field = settingField(value.command);
        // settingField finds LCT for "lct" too, but the text below writes the command as given, so
        // only the field's own spelling is accepted.
        if (!field || field->command != value.command)
            throw std::invalid_argument(value.command + " is no setting");
        if (value.address < FIRST_BUS_ADDRESS || value.address > LAST_BUS_ADDRESS)
            throw std::invalid_argument(std::to_string(value.address) + " is no bus address");
        // The indices follow the order of ParamValue's alternatives, bool, integer, double, and
        // must change with it. A field of type Str matches none of them and is refused.
        const bool typeFits = (field->type == ValueType::Bool && value.value.index() == 0) ||
                              (field->type == ValueType::Int && value.value.index() == 1) ||
                              (field->type == ValueType::Float && value.value.index() == 2);
        if (!typeFits) throw std::invalid_argument(value.command + " has a value of another type");
    }
    sortSettings(values);
    std::string text =
        "# Kalvix Control settings: targets and modes by bus address, in device units.\n";
    // Starts empty, which differs from every address, so the first value opens a section. As the
    // values are sorted, addresses 3, 3, 7 give two sections, the first with two lines.
    std::optional<int> address;
    for (const SettingValue& value : values) {
        if (value.address != address) {
            address = value.address;
            text += "\n[" + std::string(SECTION_WORD) + " " + std::to_string(*address) + "]\n";
        }
        text += value.command + " = " + settingText(value.value) + "\n";
    }
    return text;
}

void writeSettingsFile(const std::filesystem::path& path, const std::vector<SettingValue>& values) {
    // Built before the file is opened, because opening truncates it: a value that formatSettings
    // refuses leaves the old file as it was.
    const std::string text = formatSettings(values);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error(path.string() + ": cannot be written: " + std::strerror(errno));
    out << text;
    // Forces the buffered text out now, so that a failed write shows in the check below; left to
    // the destructor, the error would be lost.
    out.flush();
    if (!out) throw std::runtime_error(path.string() + ": cannot be written");
}

std::vector<SettingDifference> settingDifferences(const std::vector<SettingValue>& file,
                                                  const CurrentSetting& current) {
    std::vector<SettingDifference> differences;
    for (const SettingValue& value : file) {
        std::optional<ParamValue> now = current(value.address, value.command);
        // A value nobody could report counts as a difference, with now left absent, so a silent
        // unit is not mistaken for one that already matches.
        if (now && sameSetting(*now, value.value)) continue;
        differences.push_back({value.address, value.command, std::move(now), value.value});
    }
    return differences;
}

}  // namespace kalvix
