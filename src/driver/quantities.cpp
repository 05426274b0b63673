/*
 * Holds the one table of panel quantities and the helpers that derive from it. Entry ranges are
 * written in shown units, and deviceRange() converts them by the row's factor; the range check and
 * the range text both go through it, so they cannot disagree. The table and the sorted name list
 * are built on first use and stay unchanged afterwards, which keeps the row pointers that
 * quantity() hands out valid.
 */
#include "driver/quantities.h"

#include <algorithm>

#include <charconv>

namespace kalvix {
namespace {

// Marks a label for the catalog without translating it here: the panel
// translates it where it shows it.
#define N_(text) text

// The unit texts are the same in every language.
constexpr std::string_view AMPERE = "A";
// The literal is split because a hex escape takes in every hex digit that follows: written in one
// piece, the C would become part of the second escape.
constexpr std::string_view DEGREE_CELSIUS =
    "\xc2\xb0"
    "C";
constexpr std::string_view MILLIAMPERE = "mA";
constexpr std::string_view WATT = "W";
constexpr std::string_view MILLISECOND = "ms";

// The currents and pulse times are shown in A and ms but held in mA and µs.
constexpr double MILLI = 1000.0;

// What the panel's entry controls take, in shown units: its float spins
// 0 to 100000 whatever their digits, its integer spins 0 to 65534.
constexpr QuantityRange FLOAT_ENTRY{0.0, 100000.0};
constexpr QuantityRange INT_ENTRY{0.0, 65534.0};

constexpr auto BOOL = ValueType::Bool;
constexpr auto INT = ValueType::Int;
constexpr auto FLOAT = ValueType::Float;

}  // namespace

// Row order is display order, while savedAt numbers the settings file separately: LMDX stands
// above LMW here but is saved eighth, LMW fifth. The savedAt values run from 1 to 12 without a gap
// or duplicate, so a new saved row needs its own number. The laser switch L is writable but has no
// savedAt, so no settings file holds it.
const std::vector<Quantity>& quantities() {
    static const std::vector<Quantity> rows{
        {.command = "L",
         .type = BOOL,
         .label = N_("Laser On"),
         .writable = true,
         .broadcast = true,
         .separatedAbove = true},
        {.command = "LCA",
         .type = FLOAT,
         .label = N_("Laser Current (Actual)"),
         .unit = AMPERE,
         .factor = MILLI,
         .digits = 3,
         .bold = true},
        {.command = "1TA",
         .type = FLOAT,
         .label = N_("Laser Temperature (Actual)"),
         .unit = DEGREE_CELSIUS,
         .digits = 2},
        {.command = "LPCA",
         .type = FLOAT,
         .label = N_("Laser Photo Current (Actual)"),
         .unit = MILLIAMPERE,
         .factor = MILLI,
         .digits = 3},
        {.command = "LPET",
         .type = FLOAT,
         .label = N_("Laser Power Target (Estimated)"),
         .unit = WATT,
         .digits = 3},
        {.command = "GE", .type = INT, .label = N_("Error"), .separatedAbove = true},
        {.command = "GS", .type = INT, .label = N_("Interlock"), .statusBit = 0},
        {.command = "LCT",
         .type = FLOAT,
         .label = N_("Laser Current Target"),
         .unit = AMPERE,
         .factor = MILLI,
         .digits = 3,
         .range = FLOAT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 1,
         .separatedAbove = true},
        {.command = "LCB",
         .type = FLOAT,
         .label = N_("Laser Bias Current"),
         .unit = AMPERE,
         .factor = MILLI,
         .digits = 3,
         .range = FLOAT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 2},
        {.command = "1TT",
         .type = FLOAT,
         .label = N_("Laser Temperature Target"),
         .unit = DEGREE_CELSIUS,
         .digits = 2,
         .range = FLOAT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 3},
        {.command = "PL",
         .type = BOOL,
         .label = N_("Pilot laser"),
         .writable = true,
         .broadcast = true,
         .savedAt = 12,
         .separatedAbove = true},
        {.command = "PP",
         .type = INT,
         .label = N_("Pilot laser level (16 = 100%)"),
         .range = INT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 4},
        {.command = "LMDX",
         .type = BOOL,
         .label = N_("Digital External Modulation"),
         .writable = true,
         .broadcast = true,
         .savedAt = 8,
         .separatedAbove = true},
        {.command = "LMDI",
         .type = BOOL,
         .label = N_("Digital Internal Modulation"),
         .writable = true,
         .broadcast = true,
         .savedAt = 9},
        {.command = "LMAX",
         .type = BOOL,
         .label = N_("Analog Modulation"),
         .writable = true,
         .broadcast = true,
         .savedAt = 10},
        {.command = "LG",
         .type = BOOL,
         .label = N_("Gated Mode (for triggering)"),
         .writable = true,
         .broadcast = true,
         .savedAt = 11},
        {.command = "LMW",
         .type = FLOAT,
         .label = N_("Pulse Width"),
         .unit = MILLISECOND,
         .factor = MILLI,
         .digits = 3,
         .range = FLOAT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 5},
        {.command = "LMP",
         .type = FLOAT,
         .label = N_("Pulse Period"),
         .unit = MILLISECOND,
         .factor = MILLI,
         .digits = 3,
         .range = FLOAT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 6},
        {.command = "LMDIC",
         .type = INT,
         .label = N_("Pulse Count (0 = continuous)"),
         .range = INT_ENTRY,
         .writable = true,
         .broadcast = true,
         .savedAt = 7},
    };
    return rows;
}

const Quantity* quantity(std::string_view command) {
    // Only the argument is converted, so the table's commands must be written in upper case to be
    // found: "lmw" matches the row "LMW".
    const std::string upper = toUpperAscii(command);
    for (const Quantity& row : quantities())
        if (row.command == upper) return &row;
    return nullptr;
}

std::optional<QuantityRange> deviceRange(const Quantity& row) {
    if (!row.range) return std::nullopt;
    // Multiplying reverses the shown value's division. For LCT, 0 to 100000 A at factor 1000
    // becomes 0 to 100000000 mA; for 1TT, at factor 1, the bounds stay as they are.
    return QuantityRange{row.range->lowest * row.factor, row.range->highest * row.factor};
}

bool inDeviceRange(const Quantity& row, double deviceValue) {
    const auto range = deviceRange(row);
    // A row without a range accepts any value, so true does not mean that the row is writable.
    // With a range, NaN fails both comparisons and is refused. For LMDIC, 65534 passes and 65535
    // does not.
    return !range || (deviceValue >= range->lowest && deviceValue <= range->highest);
}

std::string deviceNumberText(double value, ValueType type) {
    // The cast drops the fraction rather than rounding, so 2.9 becomes "2". The value must fit a
    // long long.
    if (type == ValueType::Int) return std::to_string(static_cast<long long>(value));
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // and no point for a whole number: 1500 arrives as "1500" and leaves as "1500.0", while 0.25
    // is kept as it is.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string deviceRangeText(const Quantity& row) {
    const auto range = deviceRange(row);
    if (!range) return {};
    // The row's type picks the spelling of both ends, so an integer row's bounds carry no point.
    return deviceNumberText(range->lowest, row.type) + " to " +
           deviceNumberText(range->highest, row.type);
}

const std::vector<std::string>& panelCommandNames() {
    // Sorts a copy of the names once, leaving the table in display order. Digits come before
    // letters and a prefix before its longer forms, so "1TA" leads and "L" precedes "LCA".
    static const std::vector<std::string> names = [] {
        std::vector<std::string> sorted;
        for (const Quantity& row : quantities()) sorted.emplace_back(row.command);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    return names;
}

}  // namespace kalvix
