#pragma once
// One simulated driver unit: the value of every command, the modules it is
// fitted with, its reply mode and a plain physical model.
//
// Model: LCA follows LCT while L is on and is 0 while it is off; LPCA and LPET
// follow LCA; each TEC's TA approaches its TT exponentially; GS bit 0 set means
// the interlock is closed. Switching the laser on with the interlock open
// leaves it off and sets the error code GE to ERROR_INTERLOCK; opening the
// interlock switches a running laser off the same way.
#include <chrono>
#include <map>
#include <optional>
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

    Unit(std::optional<int> address, UnitConfig config, double tecTimeConstantSeconds);

    // Carries out one command line (upper-cased, without address and CR) and
    // returns what the unit answers after the echo.
    UnitReply respond(std::string_view text, SteadyTime now);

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
    void _advanceTemperatures(SteadyTime now);
    SimValue _typed(const Command& command, const SimValue& value) const;
    std::string _textReply(const Command& command) const;
    UnitReply _textLine(std::string line) const;

    std::optional<int> _address;
    UnitConfig _config;
    double _tecTimeConstant;
    bool _binary = false;
    std::map<std::string, SimValue, std::less<>> _values;
    SteadyTime _temperaturesAt{};
};

}  // namespace kalvix::sim
