/*
 * Builds the topic level and the JSON texts for what the gateway publishes. The free functions
 * keep nothing between calls, while UnitSnapshot carries each command's last literal from pass to
 * pass, so fold() can return a full state even after an incomplete pass. Its entries are keyed by
 * command name alone, so each unit needs a snapshot of its own.
 */
#include "mqtt/mqtt_messages.h"

#include <algorithm>

#include "driver/quantities.h"
#include "formats/record_writer.h"
#include "formats/value_text.h"

namespace kalvix {

std::string unitLevel(Address address) {
    return address ? std::to_string(*address) : std::string("single");
}

std::string metaPayload() {
    std::string out = "{";
    bool first = true;
    for (const Quantity& row : quantities()) {
        if (!first) out += ',';
        first = false;
        out += jsonString(std::string(row.command));
        out += ":{\"label\":";
        out += jsonString(std::string(row.label));
        out += ",\"unit\":";
        out += jsonString(std::string(row.unit));
        out += ",\"factor\":";
        out += formatFloat(row.factor);
        out += ",\"range\":";
        // A row without a range still gets the key, with null, so the rows all have the same
        // members.
        if (const auto range = deviceRange(row)) {
            out += '[';
            out += deviceNumberText(range->lowest, row.type);
            out += ',';
            out += deviceNumberText(range->highest, row.type);
            out += ']';
        } else {
            out += "null";
        }
        out += ",\"writable\":";
        out += row.writable ? "true" : "false";
        out += '}';
    }
    out += '}';
    return out;
}

std::string eventPayload(double time, std::string_view event) {
    std::string out = "{\"ts\":";
    out += jsonString(isoUtcTime(time));
    out += ",\"event\":";
    out += jsonString(std::string(event));
    out += '}';
    return out;
}

// Say a pass brings values at times 100 and 105 and one empty entry: ts is that of 105, stale is
// true, and the command behind the empty entry keeps its literal from an earlier pass. A command
// that has brought no value so far does not appear.
std::string UnitSnapshot::fold(const std::vector<std::optional<Measurement>>& pass) {
    bool stale = false;
    double newest = 0.0;
    for (const auto& measurement : pass) {
        if (!measurement || !measurement->value) {
            stale = true;
            continue;
        }
        newest = std::max(newest, measurement->time);
        std::string literal = jsonValue(measurement->value);
        // Replacing in place keeps the first-seen order of the members.
        const auto known = std::find_if(_values.begin(), _values.end(), [&](const auto& entry) {
            return entry.first == measurement->command;
        });
        if (known != _values.end())
            known->second = std::move(literal);
        else
            _values.emplace_back(measurement->command, std::move(literal));
    }
    // A pass that brought nothing is as old as the moment it ended.
    if (newest == 0.0) newest = secondsSinceEpoch();
    std::string out = "{\"ts\":";
    out += jsonString(isoUtcTime(newest));
    out += ",\"stale\":";
    out += stale ? "true" : "false";
    for (const auto& [command, literal] : _values) {
        out += ',';
        out += jsonString(command);
        out += ':';
        out += literal;
    }
    out += '}';
    return out;
}

}  // namespace kalvix
