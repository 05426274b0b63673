#pragma once
// One simulated driver unit: the value of every command, the modules it is
// fitted with, its reply mode and a plain physical model.
//
// The static model: LCA follows LCT at once while L is on and is 0 while it is
// off; LPET (the power, in W: about 1 W per A above a 150 mA threshold, at
// most 3 W) and LPCA (the photo current, in uA: 1 mA per W) follow LCA;
// each TEC's TA approaches its TT exponentially;
// GS bit 0 set means the interlock is closed. Switching the laser on with the
// interlock open leaves it off and sets the error code GE to ERROR_INTERLOCK;
// opening the interlock switches a running laser off the same way. Readings
// are exact.
//
// The laser model (given a LaserModel) keeps all of that except how LCA moves:
// it ramps towards LCT at the model's rate while L is on and back to 0 when L
// goes off. The current heats the laser: its heat (heatKelvinPerAmpere for
// every ampere) reaches the sensor of 1TA (the "1" TEC carries the laser's
// temperature) through the mount's lag (heatLagSeconds), and the TEC pulls
// back what arrives with its time constant, so 1TA rises a little after the
// current climbs, returns to its target within seconds once it stands, and
// dips the same way when it falls; simulator.h gives the figures. Every
// reading over the wire of LCA, LPCA, LPET, GT and the TEC temperatures
// carries bounded noise from the unit's own random sequence (seeded by the
// simulator's seed and the unit's address), so the same seed gives the same
// readings in the same order. An output at 0 mA reads exactly 0.
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "link/cmds.h"
#include "sim/simulator.h"

namespace kalvix::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

// What follows the echo, by the form the client will read it in.
enum class ReplyShape { Bool, Int, Float, Text };

struct UnitReply {
    bool answers = true;  // false: the unit stays silent (no echo either)
    ReplyShape shape = ReplyShape::Text;
    std::string bytes;
};

class Unit {
  public:
    static constexpr std::int64_t ERROR_INTERLOCK = 1;

    Unit(std::optional<int> address, UnitConfig config, double tecTimeConstantSeconds,
         std::optional<LaserModel> laser = std::nullopt, std::uint64_t seed = 1);

    // Carries out one command line (upper-cased, without address and CR) and
    // returns what the unit answers after the echo.
    UnitReply respond(std::string_view text, SteadyTime now);

    // The model's value, without a reading's noise.
    std::optional<SimValue> value(std::string_view command, SteadyTime now);
    // Stores a value (converted to the command's type) and lets the model react.
    // Returns false for an unknown command.
    bool setValue(std::string_view command, const SimValue& value, SteadyTime now);

    bool binaryMode() const { return _binary; }
    void setBinaryMode(bool binary) { _binary = binary; }
    bool hasCommand(const Command& command) const;

  private:
    void _restoreDefaults();
    void _powerOn();
    void _applyModel(const std::string& changed);
    void _updatePower();
    // Brings the temperatures, and in the laser model the current and its
    // heat, up to `now`.
    void _advance(SteadyTime now);
    void _rampCurrent(double seconds);
    double _heatOffset() const;
    // The model's value of a known command: the stored one, 1TA with the heat.
    SimValue _modelValue(const std::string& name) const;
    // What a reading over the wire reports: the model's value with its noise.
    SimValue _reading(const std::string& name);
    // Noise in (-1, 1), peaked at 0.
    double _noiseSample();
    SimValue _typed(const Command& command, const SimValue& value) const;
    std::string _textReply(const Command& command, const SimValue& answer) const;
    UnitReply _textLine(std::string line) const;

    std::optional<int> _address;
    UnitConfig _config;
    double _tecTimeConstant;
    bool _binary = false;
    std::optional<LaserModel> _laser;
    std::map<std::string, SimValue, std::less<>> _values;
    SteadyTime _modelAt{};
    // The laser's heat (in kelvin) as far as it has reached the TEC's sensor,
    // and the part of it the TEC has pulled back so far; 1TA lies above its
    // TEC's own temperature by the difference.
    double _heatAtSensor = 0.0;
    double _heatPulledBack = 0.0;
    std::mt19937_64 _noise;
};

}  // namespace kalvix::sim
