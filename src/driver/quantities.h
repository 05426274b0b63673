#pragma once
// The quantity table: what each command the panel shows is, in one place.
// The channel grid, its All Channels column, the trend, settings files and
// kalvixctl's value checks all read it; nothing else says what a command's
// label, unit, factor, digits or range are.
//
// Two units meet here. Device units are what travels on the bus and what
// settings files and kalvixctl hold (mA, µs, °C). Shown units are what the
// panel shows and the operator types (A, ms, °C):
//
//   shown value = device value / factor
//
// A row's range is in shown units, as the panel's entry control takes it;
// deviceRange() gives it in device units.
//
// The labels are the English texts, kept as plain strings so that this layer
// needs no toolkit; they are the catalog's msgids, and the panel translates
// them where it shows them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/cmds.h"

namespace kalvix {

// Facts of the unit that its safety rests on, named once.
// The laser's switch: true switches the laser on, false off.
inline constexpr std::string_view LASER_SWITCH_COMMAND = "L";
// The error code; 0 while the unit reports none.
inline constexpr std::string_view ERROR_CODE_COMMAND = "GE";
// The status word; its bit INTERLOCK_CLOSED_BIT is set while the interlock is closed.
inline constexpr std::string_view STATUS_COMMAND = "GS";
inline constexpr std::int64_t INTERLOCK_CLOSED_BIT = 1;
inline constexpr bool interlockClosed(std::int64_t status) {
    return (status & INTERLOCK_CLOSED_BIT) != 0;
}

// The commands of the table, which the panel polls at every address, sorted
// by character code.
const std::vector<std::string>& panelCommandNames();

// The values a row takes, both ends included.
struct QuantityRange {
    double lowest = 0.0;
    double highest = 0.0;
};

struct Quantity {
    std::string_view command;
    ValueType type;
    std::string_view label;       // English; translate it where it is shown
    std::string_view unit = {};   // UTF-8, the same in every language; empty: none
    double factor = 1.0;          // shown value = device value / factor
    std::optional<int> digits{};  // after the point, for a decimal shown or typed
    // What the operator may set, in shown units; none for a read-only row or
    // a bool.
    std::optional<QuantityRange> range{};
    bool writable = false;
    bool broadcast = false;  // set for every unit at once in the All Channels column
    // Where a settings file lists it, from 1; 0: no settings file holds it.
    int savedAt = 0;
    // How the grid shows it beyond what the rest says.
    bool separatedAbove = false;     // a separator line above its row
    bool bold = false;               // the one row an operator watches first
    std::optional<int> statusBit{};  // an integer shown as a lamp of this bit
};

// One row per command, in the grid's display order (top to bottom).
const std::vector<Quantity>& quantities();
// The row of `command` (case-insensitive), or null.
const Quantity* quantity(std::string_view command);

// The row's range in device units, or none.
std::optional<QuantityRange> deviceRange(const Quantity& row);
// Whether a device value lies in the row's range; true for a row without one.
bool inDeviceRange(const Quantity& row, double deviceValue);
// A device number as settings files and kalvixctl spell it: an integer in
// decimal, a decimal in plain notation with a point ("1500.0"), as exact as
// a double holds it.
std::string deviceNumberText(double value, ValueType type);
// "0 to 65534", "0.0 to 100000000.0": the device range in that spelling;
// empty for a row without one.
std::string deviceRangeText(const Quantity& row);

}  // namespace kalvix
