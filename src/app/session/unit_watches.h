#pragma once
// The panel's judgement of every unit for switching its laser on and for
// alarms: a UnitWatch per bus address, fed with every value the window takes
// in, and brought up to date with the unit's limits and its stale mark when
// asked. GUI thread only.
#include <map>

#include "driver/unit_watch.h"
#include "link/measurement.h"

namespace kalvix {

class Frame;

class UnitWatches {
  public:
    explicit UnitWatches(Frame& frame) : _frame(frame) {}

    // A value the window took in.
    void observe(const Measurement& measurement);
    // The watch of `address` with its unit's limits (as far as they are
    // known now) and stale mark.
    const UnitWatch& of(int address);

    // The time the watches count in, for asking them now.
    static double now();

  private:
    UnitWatch& _updated(int address);

    Frame& _frame;
    std::map<int, UnitWatch> _watches;
};

}  // namespace kalvix
