#pragma once
// The topics and JSON payloads the broker publisher sends: every text form of
// a published message in one place, apart from the client that sends them.
// Every number is written without the process locale: a German desktop still
// publishes 1.5. Values and times are spelt as kalvixctl's JSON records spell
// them (formats/record_writer.h).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/measurement.h"

namespace kalvix {

// The topic level of a unit: its bus address, or "single" for the one unit
// without address.
std::string unitLevel(Address address);

// Every command of the quantity table with its label, unit, factor, range (in
// device units, as the values are published) and writability, as one object
// keyed by command name.
std::string metaPayload();

// {"ts":…,"event":…}
std::string eventPayload(double time, std::string_view event);

// What a unit reported last, folded from its passes. A value that did not
// come in the newest pass stays as it was, and the state says it is stale.
class UnitSnapshot {
  public:
    // Folds one pass's results of the unit in; an absent entry (a command
    // that reached no driver) or a measurement without value makes the state
    // stale. Returns the state as JSON: ts, stale, then every command ever
    // polled, in the order first seen.
    std::string fold(const std::vector<std::optional<Measurement>>& pass);

  private:
    // (command, JSON literal), in the order first seen.
    std::vector<std::pair<std::string, std::string>> _values;
};

}  // namespace kalvix
