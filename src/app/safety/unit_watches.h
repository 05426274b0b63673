#pragma once
// The panel's judgement of every unit for switching its laser on and for
// alarms: a UnitWatch per bus address, fed with every value the window takes
// in, and brought up to date with the unit's limits and its stale mark when
// asked. GUI thread only.
#include <functional>
#include <map>
#include <vector>

#include "write/unit_watch.h"
#include "formats/limits.h"
#include "link/measurement.h"

namespace kalvix {

class UnitWatches {
  public:
    // What a watch is brought up to date with when asked: the limits of the
    // unit at an address (null when none name it), and whether it is
    // stale (no connection, or its column marked so).
    struct Hooks {
        std::function<const UnitLimits*(int address)> limits;
        std::function<bool(int address)> stale;
    };

    explicit UnitWatches(Hooks hooks) : _hooks(std::move(hooks)) {}

    // A value the window took in; none while the units are let go.
    void observe(const Measurement& measurement);
    // The operator ended the connection: what the units reported last says
    // nothing of them from now on (a laser left on is no unit lost), so it
    // is forgotten, and nothing is kept until watching resumes.
    void letGo();
    // A connection is being opened: its values count again.
    void resume() { _letGo = false; }
    // The units whose laser was last read on, by address.
    std::vector<int> lasersOn() const;
    // The watch of `address` with its unit's limits (as far as they are
    // known now) and stale mark.
    const UnitWatch& of(int address);

    // The time the watches count in, for asking them now.
    static double now();

  private:
    UnitWatch& _updated(int address);

    Hooks _hooks;
    std::map<int, UnitWatch> _watches;
    bool _letGo = false;
};

}  // namespace kalvix
