/*
 * Takes a snapshot of one bus and prints it as a table. busHealth joins the probed addresses with
 * the detected drivers and the link's statistics, giving one row per address whether or not a
 * driver was found there. formatBusHealthTable turns such rows into padded text, with the helpers
 * before it converting units and missing figures.
 */
#include "driver/bus_health.h"

#include <charconv>
#include <cstdio>

#include "driver/drivers.h"

namespace kalvix {
namespace {

std::string fixed(std::optional<double> value, int decimals) {
    if (!value) return "-";
    char buffer[64];
    // to_chars ignores the locale and writes no terminating null, so the string has to end at
    // result.ptr.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// An absent figure stays absent, so that fixed shows a dash for it; 0.0125 becomes 12.5 and is
// shown as 12.50.
std::optional<double> milliseconds(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    return *seconds * 1000.0;
}

// Pads to one character more than `width`, so that neighbouring cells never touch: "lost" at width
// 7 gets four spaces. Longer text is kept whole behind one space and pushes the rest of its line
// to the right.
std::string rightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? " " + text : std::string(width - text.size() + 1, ' ') + text;
}

}  // namespace

std::vector<BusAddressHealth> busHealth(const Drivers& drivers) {
    std::vector<Address> addresses;
    if (drivers.addresses()) {
        addresses.assign(drivers.addresses()->begin(), drivers.addresses()->end());
    } else {
        addresses.push_back(std::nullopt);
    }
    const auto known = drivers.drivers();
    // Taken once, so that the ages in all rows refer to the same instant.
    const auto now = std::chrono::steady_clock::now();
    std::vector<BusAddressHealth> rows;
    rows.reserve(addresses.size());
    for (const Address& address : addresses) {
        BusAddressHealth row;
        row.address = address;
        const auto found = known.find(address);
        row.detected = found != known.end();
        // `found` may be dereferenced only after row.detected has proved true, so that test stays
        // first.
        row.healthy = row.detected && found->second->is_connected() && drivers.isPortOpen();
        row.link = drivers.stats().getAddressStats(address, now);
        rows.push_back(std::move(row));
    }
    return rows;
}

const char* healthStateName(const BusAddressHealth& row) {
    if (!row.detected) return "absent";
    return row.healthy ? "healthy" : "lost";
}

std::string formatBusHealthTable(const std::vector<BusAddressHealth>& rows) {
    struct Column {
        const char* heading;
        std::size_t width;
    };
    static const Column COLUMNS[] = {
        {"address", 7}, {"state", 7},   {"exchanges", 9}, {"timeouts", 8}, {"checksums", 9},
        {"echoes", 6},  {"retries", 7}, {"median ms", 9}, {"p95 ms", 7},   {"last reply s", 12},
    };
    std::string table;
    for (const Column& column : COLUMNS) table += rightAligned(column.heading, column.width);
    table += '\n';
    for (const BusAddressHealth& row : rows) {
        // The cells stand in the order of COLUMNS, because the loop takes each width by the cell's
        // index; a new cell needs its column at the same place.
        const std::string cells[] = {
            row.address ? std::to_string(*row.address) : std::string("none"),
            healthStateName(row),
            std::to_string(row.link.sent),
            std::to_string(row.link.timedOut),
            std::to_string(row.link.checksumWrong),
            std::to_string(row.link.echoDiffered),
            std::to_string(row.link.retried),
            fixed(milliseconds(row.link.medianSeconds), 2),
            fixed(milliseconds(row.link.p95Seconds), 2),
            fixed(row.link.secondsSinceGoodReply, 1),
        };
        for (std::size_t i = 0; i < std::size(cells); ++i)
            table += rightAligned(cells[i], COLUMNS[i].width);
        table += '\n';
    }
    return table;
}

}  // namespace kalvix
