#include "sim/unit.h"

#include <algorithm>
#include <cmath>

#include "sim/wire.h"

namespace kalvix::sim {

namespace {

constexpr const char* TEXT_OK = "OK";
constexpr const char* TEXT_DEFAULTS = "Defaults restored";
constexpr const char* TEXT_UNKNOWN = "Command not available: ";
constexpr int BINARY_MODE_CODE = 8;
// Laser threshold and slope of the power estimate, and the photodiode's
// response per mW: plain numbers that move together with the current.
constexpr double THRESHOLD_MA = 150.0;
constexpr double SLOPE_MW_PER_MA = 0.8;
constexpr double PHOTO_MA_PER_MW = 0.02;

bool allDigits(std::string_view text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isTemperatureActual(std::string_view name) {
    return name.size() == 3 && name.substr(1) == "TA";
}

ReplyShape shapeOf(ValueType type) {
    switch (type) {
        case ValueType::Bool:
            return ReplyShape::Bool;
        case ValueType::Int:
            return ReplyShape::Int;
        case ValueType::Float:
            return ReplyShape::Float;
        case ValueType::Str:
            return ReplyShape::Text;
    }
    return ReplyShape::Text;
}

}  // namespace

Unit::Unit(std::optional<int> address, UnitConfig config, double tecTimeConstantSeconds)
    : _address(address), _config(std::move(config)), _tecTimeConstant(tecTimeConstantSeconds) {
    for (const auto& [name, command] : cmds::all()) {
        switch (command->typ().value_or(ValueType::Str)) {
            case ValueType::Bool:
                _values[name] = false;
                break;
            case ValueType::Int:
                _values[name] = std::int64_t{0};
                break;
            case ValueType::Float:
                _values[name] = 0.0;
                break;
            case ValueType::Str:
                // Text commands are actions with fixed answers; they hold nothing.
                _values[name] = std::int64_t{0};
                break;
        }
    }
    const auto serial = _config.serialNumber.value_or(
        static_cast<std::uint16_t>(1000 + (_address ? *_address : 0)));
    _values["GVN"] = std::int64_t{serial};
    _values["GVS"] = std::int64_t{_config.softwareVersion};
    _values["GVT"] = std::int64_t{_config.deviceType};
    _values["GX"] = _config.tableTop;
    _values["GS"] = std::int64_t{1};
    _values["GT"] = 30.0;
    for (const auto& prefix : {"L", "C", "3", "4", "1", "2"}) {
        _values[std::string(prefix) + "TA"] = 25.0;
    }
    _powerOn();
}

void Unit::_powerOn() {
    _binary = _config.binaryMode;
    _restoreDefaults();
}

void Unit::_restoreDefaults() {
    _values["L"] = false;
    _values["LCT"] = 0.0;
    _values["LCB"] = 0.0;
    _values["LCL"] = 2000.0;
    _values["LCLM"] = 2500.0;
    _values["LG"] = false;
    _values["LMDI"] = false;
    _values["LMDX"] = false;
    _values["LMAX"] = false;
    _values["LMP"] = 1000.0;
    _values["LMW"] = 500.0;
    _values["LMDIC"] = std::int64_t{0};
    _values["PL"] = false;
    _values["PP"] = std::int64_t{16};
    _values["GE"] = std::int64_t{0};
    for (const auto& prefix : {"L", "C", "3", "4", "1", "2"}) {
        const std::string p(prefix);
        _values[p + "TT"] = 25.0;
        _values[p + "TLU"] = 40.0;
        _values[p + "TLL"] = 10.0;
    }
    _applyModel("L");
}

bool Unit::hasCommand(const Command& command) const {
    const std::string name = wire::upperCased(command.name());
    if (cmds::general().has_key(name) || cmds::laser().has_key(name)) return true;
    if (cmds::pilot().has_key(name)) return _config.pilot;
    for (const auto& [prefix, table] : cmds::tec()) {
        if (table.has_key(name)) return _config.tecPrefixes.count(prefix) != 0;
    }
    return false;
}

std::optional<SimValue> Unit::value(std::string_view command, SteadyTime now) {
    const std::string name = wire::upperCased(command);
    if (name == "GM") return SimValue{std::int64_t{_binary ? 1 : 0}};
    const auto found = _values.find(name);
    if (found == _values.end()) return std::nullopt;
    _advanceTemperatures(now);
    return found->second;
}

bool Unit::setValue(std::string_view command, const SimValue& value, SteadyTime now) {
    const CommandPtr record = cmds::all().get(command);
    if (!record) return false;
    const std::string name = wire::upperCased(record->name());
    if (name == "GM") {
        _binary = wire::toInt(value) != 0;
        return true;
    }
    _advanceTemperatures(now);
    _values[name] = _typed(*record, value);
    _applyModel(name);
    return true;
}

SimValue Unit::_typed(const Command& command, const SimValue& value) const {
    switch (command.typ().value_or(ValueType::Str)) {
        case ValueType::Bool:
            return SimValue{wire::toInt(value) != 0};
        case ValueType::Int:
            return SimValue{std::clamp<std::int64_t>(wire::toInt(value), 0, 65535)};
        case ValueType::Float:
            return SimValue{wire::toDouble(value)};
        case ValueType::Str:
            return value;
    }
    return value;
}

void Unit::_applyModel(const std::string& changed) {
    const bool interlockClosed = (wire::toInt(_values["GS"]) & 1) != 0;
    if ((changed == "L" || changed == "GS") && std::get<bool>(_values["L"]) && !interlockClosed) {
        _values["L"] = false;
        _values["GE"] = ERROR_INTERLOCK;
    }
    if (changed == "L" || changed == "LCT" || changed == "GS") {
        _values["LCA"] = std::get<bool>(_values["L"]) ? wire::toDouble(_values["LCT"]) : 0.0;
    }
    if (changed == "L" || changed == "LCT" || changed == "GS" || changed == "LCA") {
        const double current = wire::toDouble(_values["LCA"]);
        const double power = std::max(0.0, current - THRESHOLD_MA) * SLOPE_MW_PER_MA;
        _values["LPET"] = power;
        _values["LPCA"] = power * PHOTO_MA_PER_MW;
    }
}

void Unit::_advanceTemperatures(SteadyTime now) {
    if (_temperaturesAt == SteadyTime{}) _temperaturesAt = now;
    const double elapsed = std::chrono::duration<double>(now - _temperaturesAt).count();
    if (elapsed <= 0.0) return;
    _temperaturesAt = now;
    const double remaining = std::exp(-elapsed / _tecTimeConstant);
    for (auto& [name, value] : _values) {
        if (!isTemperatureActual(name)) continue;
        const double target = wire::toDouble(_values[name.substr(0, 1) + "TT"]);
        value = target + (wire::toDouble(value) - target) * remaining;
    }
}

UnitReply Unit::_textLine(std::string line) const {
    return UnitReply{true, ReplyShape::Text, std::move(line) + wire::CR};
}

std::string Unit::_textReply(const Command& command) const {
    const std::string name = wire::upperCased(command.name());
    if (const auto it = _config.textReplies.find(name); it != _config.textReplies.end()) {
        return it->second;
    }
    if (name == "GVN") return "Serial Number: " + wire::valueText(_values.at(name));
    if (name == "GM") return "GM: " + std::string(_binary ? "1" : "0");
    return name + ": " + wire::valueText(_values.at(name));
}

UnitReply Unit::respond(std::string_view text, SteadyTime now) {
    _advanceTemperatures(now);
    // Service commands outside the vocabulary: soft reset, the device-specific
    // defaults resets and the setting sent after a soft reset.
    if (text == "DR") {
        _powerOn();
        return UnitReply{false, ReplyShape::Text, {}};
    }
    if (text == "GDEFAULT" || (text.substr(0, 2) == "DP" && allDigits(text.substr(2), 4))) {
        _restoreDefaults();
        return _textLine(TEXT_DEFAULTS);
    }
    if (text.substr(0, 2) == "GP" && allDigits(text.substr(2), 5)) return _textLine(TEXT_OK);

    const auto parsed = wire::parseCommand(text);
    if (!parsed || !hasCommand(*parsed->command)) {
        return _textLine(TEXT_UNKNOWN + std::string(parsed ? parsed->command->name() : text));
    }
    const Command& command = *parsed->command;
    const std::string name = wire::upperCased(command.name());
    const std::optional<SimValue>& given = parsed->value;
    const ValueType type = command.typ().value_or(ValueType::Str);

    if (name == "GMC" && given && wire::toInt(*given) == BINARY_MODE_CODE) {
        _binary = false;
        return _textLine(TEXT_OK);
    }
    if (name == "GMS" && given && wire::toInt(*given) == BINARY_MODE_CODE) {
        _binary = true;
        return UnitReply{true, ReplyShape::Int, wire::encodeInt(BINARY_MODE_CODE)};
    }
    if (name == "GD") {
        _restoreDefaults();
        return _textLine(TEXT_DEFAULTS);
    }

    SimValue answer;
    if (command.state()) {
        if (given && command.writeable()) {
            _values[name] = _typed(command, *given);
            _applyModel(name);
        }
        answer = name == "GM" ? SimValue{std::int64_t{_binary ? 1 : 0}} : _values.at(name);
    } else {
        // An action reports the parameter it was given.
        answer = given ? _typed(command, *given) : _typed(command, std::int64_t{0});
    }
    if (!_binary) {
        if (!command.state()) return _textLine(name + ": " + wire::valueText(answer));
        return _textLine(_textReply(command));
    }
    return UnitReply{true, shapeOf(type), wire::encodeReply(type, answer)};
}

}  // namespace kalvix::sim
