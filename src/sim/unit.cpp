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
// The laser diode: no light below its threshold current, then about 1 W per
// A, levelling off at a few W however far the current goes. Its monitor
// photodiode gives 1 mA per W. The values go out in the device's units: the
// power estimate (LPET) in W, the photo current (LPCA) in uA.
constexpr double THRESHOLD_MA = 150.0;
constexpr double SLOPE_W_PER_MA = 0.001;
constexpr double MAX_POWER_W = 3.0;
constexpr double PHOTO_UA_PER_W = 1000.0;

bool allDigits(std::string_view text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isTemperatureActual(std::string_view name) {
    return name.size() == 3 && name.substr(1) == "TA";
}

// The TEC that carries the laser's temperature, and so its heat.
constexpr const char* LASER_TEMPERATURE = "1TA";

// The power estimate in W at a current in mA.
double powerAt(double currentMilliamps) {
    return std::clamp((currentMilliamps - THRESHOLD_MA) * SLOPE_W_PER_MA, 0.0, MAX_POWER_W);
}

// The laser's heat on its way to 1TA, in kelvin: `atSensor` follows the heat
// with the mount's lag a, `pulledBack` follows `atSensor` with the TEC's time
// constant b (the TEC's loop integrates the deviation away). Over a stretch
// in which the heat is linear in time, h(t) = h0 + s t, both have closed forms:
//   atSensor(t)   = h(t) - s a + c exp(-t / a),              c = atSensor(0) - h0 + s a
//   pulledBack(t) = h(t) - s (a + b) + c lag(t)
//                   + (pulledBack(0) - h0 + s (a + b)) exp(-t / b)
// with lag(t) = a (exp(-t / a) - exp(-t / b)) / (a - b). Closed forms keep the
// model exact however seldom a client reads.
struct Heat {
    double atSensor = 0.0;
    double pulledBack = 0.0;
};

// lag(t) above, also where a and b (nearly) coincide: there it tends to
// (t / b) exp(-t / b), which expm1 reaches without cancelling.
double lagTerm(double t, double a, double b) {
    if (a == 0.0) return 0.0;
    const double u = t * (a - b) / (a * b);
    if (std::abs(u) < 1.0) {
        const double ratio = u == 0.0 ? 1.0 : std::expm1(u) / u;
        return t / b * std::exp(-t / b) * ratio;
    }
    return a / (a - b) * (std::exp(-t / a) - std::exp(-t / b));
}

Heat advanceHeat(Heat heat, double h0, double slope, double t, double a, double b) {
    const double h = h0 + slope * t;
    const double arriving = heat.atSensor - h0 + slope * a;
    const double arrivingNow = a == 0.0 ? 0.0 : arriving * std::exp(-t / a);
    return Heat{h - slope * a + arrivingNow,
                h - slope * (a + b) + arriving * lagTerm(t, a, b) +
                    (heat.pulledBack - h0 + slope * (a + b)) * std::exp(-t / b)};
}

// A seed per unit: each unit's readings depend on its own reads alone, not on
// how the client interleaves the units.
std::seed_seq unitSeed(std::uint64_t seed, std::optional<int> address) {
    return std::seed_seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(address.value_or(0))};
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

Unit::Unit(std::optional<int> address, UnitConfig config, double tecTimeConstantSeconds,
           std::optional<LaserModel> laser, std::uint64_t seed)
    : _address(address),
      _config(std::move(config)),
      _tecTimeConstant(tecTimeConstantSeconds),
      _laser(laser) {
    auto seeds = unitSeed(seed, address);
    _noise.seed(seeds);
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
    // A reset cuts the output at once; no ramp down and no heat left over.
    _values["LCA"] = 0.0;
    _heatAtSensor = 0.0;
    _heatPulledBack = 0.0;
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
    if (_values.find(name) == _values.end()) return std::nullopt;
    _advance(now);
    return _modelValue(name);
}

bool Unit::setValue(std::string_view command, const SimValue& value, SteadyTime now) {
    const CommandPtr record = cmds::all().get(command);
    if (!record) return false;
    const std::string name = wire::upperCased(record->name());
    if (name == "GM") {
        _binary = wire::toInt(value) != 0;
        return true;
    }
    _advance(now);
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
    // In the laser model the current moves only with time (_advance).
    if (!_laser && (changed == "L" || changed == "LCT" || changed == "GS")) {
        _values["LCA"] = std::get<bool>(_values["L"]) ? wire::toDouble(_values["LCT"]) : 0.0;
    }
    if (changed == "L" || changed == "LCT" || changed == "GS" || changed == "LCA") _updatePower();
}

void Unit::_updatePower() {
    const double power = powerAt(wire::toDouble(_values["LCA"]));
    _values["LPET"] = power;
    _values["LPCA"] = power * PHOTO_UA_PER_W;
}

void Unit::_advance(SteadyTime now) {
    if (_modelAt == SteadyTime{}) _modelAt = now;
    const double elapsed = std::chrono::duration<double>(now - _modelAt).count();
    if (elapsed <= 0.0) return;
    _modelAt = now;
    const double remaining = std::exp(-elapsed / _tecTimeConstant);
    for (auto& [name, value] : _values) {
        if (!isTemperatureActual(name)) continue;
        const double target = wire::toDouble(_values[name.substr(0, 1) + "TT"]);
        value = target + (wire::toDouble(value) - target) * remaining;
    }
    if (_laser) _rampCurrent(elapsed);
}

void Unit::_rampCurrent(double seconds) {
    const double rate = _laser->rampMilliampsPerSecond;
    const double heatPerMilliamp = _laser->heatKelvinPerAmpere / 1000.0;
    const double target = std::get<bool>(_values["L"]) ? wire::toDouble(_values["LCT"]) : 0.0;
    double current = wire::toDouble(_values["LCA"]);
    Heat heat{_heatAtSensor, _heatPulledBack};
    // At most two stretches: the ramp, then the current standing at its
    // target; over each the heat is linear in time (advanceHeat).
    while (seconds > 0.0) {
        const double gap = target - current;
        const double rampTime = std::abs(gap) / rate;
        const double stretch = std::min(seconds, rampTime);
        const bool reaches = gap == 0.0 || stretch == rampTime;
        const double length = gap == 0.0 ? seconds : stretch;
        const double slope = gap == 0.0 ? 0.0 : std::copysign(rate, gap) * heatPerMilliamp;
        heat = advanceHeat(heat, current * heatPerMilliamp, slope, length, _laser->heatLagSeconds,
                           _tecTimeConstant);
        current = reaches ? target : current + std::copysign(rate, gap) * length;
        seconds -= length;
    }
    _heatAtSensor = heat.atSensor;
    _heatPulledBack = heat.pulledBack;
    _values["LCA"] = current;
    _updatePower();
}

double Unit::_heatOffset() const {
    if (!_laser) return 0.0;
    return _heatAtSensor - _heatPulledBack;
}

SimValue Unit::_modelValue(const std::string& name) const {
    const SimValue& stored = _values.at(name);
    if (name == LASER_TEMPERATURE) return SimValue{wire::toDouble(stored) + _heatOffset()};
    return stored;
}

double Unit::_noiseSample() {
    // Two uniform draws from the top 53 bits: portable, so a seed gives the
    // same readings with any standard library.
    const auto uniform = [this] { return static_cast<double>(_noise() >> 11) * 0x1.0p-53; };
    const double first = uniform();
    return first - uniform();
}

SimValue Unit::_reading(const std::string& name) {
    const SimValue value = _modelValue(name);
    if (!_laser) return value;
    const double current = wire::toDouble(_values.at("LCA"));
    if (name == "LCA" || name == "LPET" || name == "LPCA") {
        // No current, nothing to measure: an output that is off reads 0.
        if (current == 0.0) return value;
        const double measured =
            std::max(0.0, current + _laser->currentNoiseMilliamps * _noiseSample());
        if (name == "LCA") return SimValue{measured};
        const double power = powerAt(measured);
        return SimValue{name == "LPET" ? power : power * PHOTO_UA_PER_W};
    }
    if (isTemperatureActual(name) || name == "GT") {
        return SimValue{wire::toDouble(value) + _laser->temperatureNoiseKelvin * _noiseSample()};
    }
    return value;
}

UnitReply Unit::_textLine(std::string line) const {
    return UnitReply{true, ReplyShape::Text, std::move(line) + wire::CR};
}

std::string Unit::_textReply(const Command& command, const SimValue& answer) const {
    const std::string name = wire::upperCased(command.name());
    if (const auto it = _config.textReplies.find(name); it != _config.textReplies.end()) {
        return it->second;
    }
    if (name == "GVN") return "Serial Number: " + wire::valueText(answer);
    if (name == "GM") return "GM: " + std::string(_binary ? "1" : "0");
    return name + ": " + wire::valueText(answer);
}

UnitReply Unit::respond(std::string_view text, SteadyTime now) {
    _advance(now);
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
        if (name == "GM") {
            answer = SimValue{std::int64_t{_binary ? 1 : 0}};
        } else if (given && command.writeable()) {
            _values[name] = _typed(command, *given);
            _applyModel(name);
            answer = _values.at(name);
        } else {
            answer = _reading(name);
        }
    } else {
        // An action reports the parameter it was given.
        answer = given ? _typed(command, *given) : _typed(command, std::int64_t{0});
    }
    if (!_binary) {
        if (!command.state()) return _textLine(name + ": " + wire::valueText(answer));
        return _textLine(_textReply(command, answer));
    }
    return UnitReply{true, shapeOf(type), wire::encodeReply(type, answer)};
}

}  // namespace kalvix::sim
