/*
 * Checks values against the loaded limits before they are sent and words each refusal in two ways:
 * as translated lines that name channel, row and limit, and as a plain reason built from the
 * message of checkWrite. Both ways find a unit's limits through unitLimits, and both spread a
 * write to address 0 over the connected units, so one write can give several refusals. Nothing is
 * sent or held back here; the caller acts on whether the result is empty.
 */
#include "app/safety/limit_gate.h"

#include <wx/intl.h>

#include <utility>

#include "app/grid/channels.h"
#include "controls/floatspin.h"
#include "write/write_checks.h"

namespace kalvix {
namespace {

// A value as the grid shows it: the row's digits, the locale's separator, the unit.
wxString shownText(double value, const GridRow& row) {
    wxString text = decimalDisplayText(value, row.digits.value_or(3));
    if (!row.unit.empty()) text += wxString(" ") + row.unit;
    return text;
}

wxString refusalLine(int address, const LimitRefusal& refusal) {
    // A command without a grid row still gets its line, built from an empty row. The refusal's
    // value and limit are formatted as they come, without the division by the row's factor that
    // shownDeviceValue makes.
    const GridRow row = gridRow(refusal.command).value_or(GridRow{});
    wxString value = shownText(refusal.value, row);
    const wxString limit = shownText(refusal.limit, row);
    // 1.5005 A beyond 1.500 A must not read "1.500 A is above the limit 1.500 A".
    if (value == limit) value = shownText(refusal.value, GridRow{{}, row.unit, 1.0, 6});
    const wxString format = refusal.above
                                ? _("Channel %d: %s %s is above the limit %s; nothing sent")
                                : _("Channel %d: %s %s is below the limit %s; nothing sent");
    return wxString::Format(format, address, row.label, value, limit);
}

}  // namespace

// Dividing by the row's factor turns the device value into the shown one: with a factor of 1000
// and two digits, 2500 reads 2.50 and then the unit.
wxString shownDeviceValue(const std::string& command, double deviceValue) {
    const GridRow row = gridRow(command).value_or(GridRow{});
    return shownText(deviceValue / row.factor, row);
}

std::vector<wxString> LimitGate::refusals(const std::vector<PanelWrite>& writes,
                                          const Drivers* drivers) const {
    std::vector<wxString> lines;
    for (ChannelRefusal& refusal : channelRefusals(writes, drivers))
        lines.push_back(std::move(refusal.line));
    return lines;
}

std::vector<ChannelRefusal> LimitGate::channelRefusals(const std::vector<PanelWrite>& writes,
                                                       const Drivers* drivers) const {
    std::vector<ChannelRefusal> lines;
    if (_limits.empty()) return lines;
    const auto check = [&](int address, const PanelWrite& write) {
        if (const auto refusal =
                Limits::check(unitLimits(address, drivers), write.command, write.value))
            lines.push_back({address, refusalLine(address, *refusal)});
    };
    // Lines follow the writes first and the units second: a write to 0 with units 1 and 2
    // connected can add a line for each before the next write is looked at. Without drivers a
    // write to 0 has no units to go through and adds none.
    for (const PanelWrite& write : writes) {
        if (write.address != 0) {
            check(write.address, write);
        } else if (drivers) {
            for (int address : drivers->connectedAddresses()) check(address, write);
        }
    }
    return lines;
}

std::optional<std::string> LimitGate::refusalReason(const PanelWrite& write,
                                                    const Drivers* drivers) const {
    if (_limits.empty()) return std::nullopt;
    // The words of the one check every host makes before a write.
    const auto refusalAt = [&](int address) {
        return checkWrite({WriteOrigin::Operator, address, write.command, write.value},
                          unitLimits(address, drivers));
    };
    if (write.address != 0) {
        const auto refusal = refusalAt(write.address);
        return refusal ? std::optional<std::string>(refusal->message) : std::nullopt;
    }
    // Units that accept the value leave no trace in the text, and the separator goes in only
    // before a second refusal, so an empty string at the end means that no unit refused.
    std::string reasons;
    if (drivers)
        for (int address : drivers->connectedAddresses())
            if (const auto refusal = refusalAt(address)) {
                if (!reasons.empty()) reasons += "; ";
                reasons += "address ";
                reasons += std::to_string(address);
                reasons += ": ";
                reasons += refusal->message;
            }
    return reasons.empty() ? std::nullopt : std::optional<std::string>(reasons);
}

const UnitLimits* LimitGate::unitLimits(int address, const Drivers* drivers) const {
    // Stays empty without drivers or without a driver at this address; the lookup then has only
    // the address to go by.
    std::optional<std::int64_t> serial;
    if (drivers)
        if (const auto driver = drivers->driver(address)) serial = driver->serialNumber();
    return _limits.unit(serial, address);
}

}  // namespace kalvix
