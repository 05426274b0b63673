#include "actions.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "laser_confirm.h"
#include "link/cp850.h"
#include "link/ports.h"
#include "poller.h"
#include "send_write.h"
#include "write/current_ramp.h"
#include "write/write_guard.h"

namespace kalvix::ctl {
namespace {

// The one unit that get, set, text and info talk to.
Address targetOf(const Invocation& invocation) {
    return invocation.single ? Address{} : invocation.address;
}

std::string noUnitText(Address address) {
    return address ? "no unit at address " + std::to_string(*address) : "no unit answered";
}

// Detects the units; a unit that answered but failed its switch to binary
// mode is reported, and the others are used all the same. A detection that a
// stop cut short found only part of the bus: no sub-command works on with it.
void connectBus(BusSession& session, std::ostream& err) {
    session.drivers().connect();
    if (session.stopRequested()) throw CommFailure("interrupted");
    reportSwitchFailures(session, err);
}

// Detects the units and makes sure the target is among them.
std::shared_ptr<Driver> connectTarget(const Invocation& invocation, BusSession& session,
                                      std::ostream& err) {
    connectBus(session, err);
    auto driver = session.drivers().driver(targetOf(invocation));
    if (!driver) throw CommFailure(noUnitText(targetOf(invocation)));
    return driver;
}

void printMeasurement(std::ostream& out, const Measurement& measurement) {
    out << measurement.command << '=' << (measurement.value ? formatValue(*measurement.value) : "")
        << '\n';
    checkOutput(out);
}

void runDetect(const Invocation& invocation, BusSession& session, std::ostream& out,
               std::ostream& err) {
    Drivers& drivers = session.drivers();
    connectBus(session, err);
    bool found = false;
    if (invocation.single) {
        const auto single = drivers.driver(std::nullopt);
        found = single && single->is_connected();
        if (found) out << "single\n";
    } else {
        const std::vector<int> addresses = addressesToProbe(invocation).value();
        for (int address : addresses) {
            const auto driver = drivers.driver(address);
            if (!driver || !driver->is_connected()) continue;
            found = true;
            out << address << '\n';
        }
    }
    checkOutput(out);
    if (!found) throw CommFailure("no unit answered");
}

void runGetOrSet(const Invocation& invocation, BusSession& session, std::ostream& out,
                 std::ostream& err, const InterruptRequest& interrupt) {
    connectTarget(invocation, session, err);
    const Address target = targetOf(invocation);
    if (invocation.action == Action::Set && invocation.value) {
        WriteGuard guard("kalvixctl", WriteOrigin::Kalvixctl, invocation.limits, invocation.auditLog, session.drivers());
        const PlannedWrite write{target, invocation.commands.front()->name(), *invocation.value};
        guard.refuseBeyondLimits({write}, err);
        if (needsLaserConfirmation(invocation))
            confirmLaserOn(invocation, session, guard, err, interrupt);
        std::optional<ReplyValue> before;
        if (guard.auditing())
            before =
                measurementOf(session.drivers().sendCmd(write.command, std::nullopt, target, true),
                              target)
                    .value;
        printMeasurement(out, sendWrite(write, before, guard, session, err, interrupt));
        return;
    }
    for (const CommandPtr& command : invocation.commands) {
        printMeasurement(
            out, measurementOf(session.drivers().sendCmd(command, invocation.value, target, true),
                               target));
    }
}

// A broadcast reaches every unit at once, none of them in steps: refused
// while any unit found has a ramp, whose target must go to it on its own.
void refuseRampedBroadcast(WriteGuard& guard, BusSession& session, std::ostream& err) {
    int refused = 0;
    for (int address : session.drivers().connectedAddresses()) {
        if (!rampPaceOf(guard.unitLimits(address))) continue;
        ++refused;
        err << "kalvixctl: " << unitName(address) << " has a current ramp: a broadcast "
            << RAMPED_COMMAND << " would jump it at once; nothing sent (set it per unit)"
            << std::endl;
    }
    if (refused > 0) throw LimitRefused(std::to_string(refused) + " unit(s) with a current ramp");
}

void runBroadcast(const Invocation& invocation, BusSession& session, std::ostream& err) {
    connectBus(session, err);
    WriteGuard guard("kalvixctl", WriteOrigin::Kalvixctl, invocation.limits, invocation.auditLog, session.drivers());
    const std::string& command = invocation.commands.front()->name();
    if (invocation.value) {
        // Refused when the limits of any unit found refuse it.
        std::vector<PlannedWrite> writes;
        for (int address : session.drivers().connectedAddresses())
            writes.push_back({address, command, *invocation.value});
        guard.refuseBeyondLimits(writes, err);
        if (command == RAMPED_COMMAND) refuseRampedBroadcast(guard, session, err);
    }
    session.drivers().broadcast_command(invocation.commands.front(), invocation.value);
    // No unit answers a broadcast: nothing is read back.
    if (invocation.value) guard.sent({0, command, *invocation.value}, std::nullopt, std::nullopt);
}

void runText(const Invocation& invocation, BusSession& session, std::ostream& out,
             std::ostream& err) {
    connectTarget(invocation, session, err);
    const Address target = targetOf(invocation);
    const auto reply = session.drivers().sendTextCmd(invocation.line, target);
    if (!reply) {
        // A time-out propagates as an error; other failures arrive here.
        throw CommFailure(reply.outcome() == TextOutcome::NoDriver
                              ? noUnitText(target)
                              : unitName(target) + " did not answer");
    }
    std::string line = *reply;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Units write text in code page 850; a terminal or a script reads UTF-8.
    out << decodeCp850(line) << '\n';
    checkOutput(out);
}

template <typename T>
std::string optionalText(const std::optional<T>& value) {
    if (!value) return "";
    return formatValue(ReplyValue{*value});
}

void runInfo(const Invocation& invocation, BusSession& session, std::ostream& out,
             std::ostream& err) {
    auto driver = connectTarget(invocation, session, err);
    driver->readConfig();
    std::string modules;
    for (const std::string& name : driver->moduleNames()) {
        modules += (modules.empty() ? "" : ",") + name;
    }
    out << "modules=" << modules << '\n'
        << "serialNumber=" << optionalText(driver->serialNumber()) << '\n'
        << "softwareVersion=" << optionalText(driver->softwareVersion()) << '\n'
        << "deviceType=" << optionalText(driver->deviceType()) << '\n'
        << "isTableTop=" << (driver->isTableTop() ? "true" : "false") << '\n';
    checkOutput(out);
}

void runPoll(const Invocation& invocation, BusSession& session, std::ostream& out,
             std::ostream& err, const InterruptRequest& interrupt) {
    Drivers& drivers = session.drivers();
    connectBus(session, err);
    std::vector<Address> targets;
    if (invocation.single) {
        targets.push_back(std::nullopt);
    } else {
        const std::vector<int> addresses = addressesToProbe(invocation).value();
        targets.assign(addresses.begin(), addresses.end());
    }
    bool anyFound = false;
    for (const Address& address : targets) {
        const bool found = drivers.driver(address) != nullptr;
        anyFound = anyFound || found;
        // A list the user chose is checked; the default list is a search.
        if (!found && address && (invocation.addresses || invocation.address)) {
            err << "kalvixctl: " << noUnitText(address) << " (port " << session.port() << ")"
                << std::endl;
        }
    }
    if (!anyFound) throw CommFailure("no unit answered");
    Poller poller(session, std::move(targets), invocation.commands, invocation.poll, interrupt, out,
                  err);
    poller.run();
    // A log without a single record is a failed run, whatever ended it.
    if (poller.recordsWritten() == 0) throw CommFailure("no record written");
}

// A value as the difference lines show it; "-" when nothing is known.
std::string settingOrDash(const std::optional<ParamValue>& value) {
    return value ? settingText(*value) : "-";
}

// Reads one setting from a unit; absent when its reply is no such value.
std::optional<ParamValue> readSetting(Drivers& drivers, int address, const std::string& command) {
    const Measurement measurement =
        measurementOf(drivers.sendCmd(command, std::nullopt, address, true), address);
    return measurement.value ? settingValueOf(*measurement.value) : std::nullopt;
}

void runSave(const Invocation& invocation, BusSession& session, std::ostream& err) {
    Drivers& drivers = session.drivers();
    connectBus(session, err);
    const std::vector<int> addresses = drivers.connectedAddresses();
    if (addresses.empty()) throw CommFailure("no unit answered");
    std::vector<SettingValue> values;
    for (int address : addresses) {
        for (const SettingField& field : settingFields()) {
            const std::string command(field.command);
            const auto value = readSetting(drivers, address, command);
            if (!value) throw CommFailure(unitName(address) + " sent no value for " + command);
            values.push_back({address, command, *value});
        }
    }
    // Written only once every value is in: a half-read bus leaves no half file.
    writeSettingsFile(invocation.settingsFile, values);
}

void runApply(const Invocation& invocation, BusSession& session, std::ostream& out,
              std::ostream& err, const InterruptRequest& interrupt) {
    Drivers& drivers = session.drivers();
    connectBus(session, err);
    // Every value of the file is checked, and none is sent when any is refused.
    WriteGuard guard("kalvixctl", WriteOrigin::Kalvixctl, invocation.limits, invocation.auditLog, drivers);
    std::vector<PlannedWrite> writes;
    for (const SettingValue& setting : invocation.settings)
        writes.push_back({setting.address, setting.command, setting.value});
    guard.refuseBeyondLimits(writes, err);
    std::set<int> missing;
    const auto current = [&](int address, const std::string& command) -> std::optional<ParamValue> {
        const auto driver = drivers.driver(address);
        if (!driver || !driver->is_connected()) {
            missing.insert(address);
            return std::nullopt;
        }
        return readSetting(drivers, address, command);
    };
    const auto differences = settingDifferences(invocation.settings, current);
    for (int address : missing)
        err << "kalvixctl: " << noUnitText(address) << " (port " << session.port() << ")"
            << std::endl;
    for (const SettingDifference& difference : differences)
        out << difference.address << ' ' << difference.command << ": "
            << settingOrDash(difference.now) << " -> " << settingText(difference.wanted) << '\n';
    checkOutput(out);
    if (invocation.yes) {
        int unlike = 0;
        // Addressed, one unit after the other, never broadcast: a file sets
        // each channel on its own.
        for (const SettingDifference& difference : differences) {
            if (missing.count(difference.address)) continue;
            const PlannedWrite write{difference.address, difference.command, difference.wanted};
            // A ramp has its own lines in the audit log, one per step.
            const Measurement reply = sendWrite(write, replyValueOf(difference.now), guard,
                                                session, err, interrupt);
            const auto now = reply.value ? settingValueOf(*reply.value) : std::nullopt;
            if (now && sameSetting(*now, difference.wanted)) continue;
            ++unlike;
            err << "kalvixctl: " << unitName(difference.address) << " reports "
                << difference.command << " = " << settingOrDash(now) << ", not "
                << settingText(difference.wanted) << std::endl;
        }
        if (unlike > 0)
            throw CommFailure(std::to_string(unlike) +
                              " value(s) differ from the file after applying");
    }
    if (!missing.empty()) throw CommFailure("units of the file are missing");
}

}  // namespace

std::optional<std::vector<int>> addressesToProbe(const Invocation& invocation) {
    // A broadcast under limits must know the units it reaches.
    if (invocation.action == Action::Broadcast)
        return invocation.limits.empty() ? std::vector<int>{} : busAddresses();
    if (invocation.action == Action::Apply) {
        // Only the units the file names: no probing of the rest of the bus.
        std::set<int> addresses;
        for (const SettingValue& value : invocation.settings) addresses.insert(value.address);
        return std::vector<int>(addresses.begin(), addresses.end());
    }
    if (invocation.single) return std::nullopt;
    if (invocation.addresses) return invocation.addresses;
    if (invocation.address) return std::vector<int>{*invocation.address};
    return busAddresses();
}

void runAction(const Invocation& invocation, BusSession& session, std::ostream& out,
               std::ostream& err, const InterruptRequest& interrupt) {
    switch (invocation.action) {
        case Action::Detect:
            return runDetect(invocation, session, out, err);
        case Action::Get:
        case Action::Set:
            return runGetOrSet(invocation, session, out, err, interrupt);
        case Action::Broadcast:
            return runBroadcast(invocation, session, err);
        case Action::Text:
            return runText(invocation, session, out, err);
        case Action::Info:
            return runInfo(invocation, session, out, err);
        case Action::Poll:
            return runPoll(invocation, session, out, err, interrupt);
        case Action::Save:
            return runSave(invocation, session, err);
        case Action::Apply:
            return runApply(invocation, session, out, err, interrupt);
        case Action::Help:
        case Action::Ports:
            return;
    }
}

void reportSwitchFailures(BusSession& session, std::ostream& err) {
    for (const auto& failure : session.drivers().switchFailures()) {
        err << "kalvixctl: " << unitName(failure.address)
            << " answered but did not switch to binary replies: " << failure.error << " (port "
            << session.port() << ")" << std::endl;
    }
}

void checkOutput(std::ostream& out) {
    errno = 0;
    out.flush();
    if (out) return;
    const int error = errno;
    throw OutputFailure(std::string("cannot write standard output") +
                        (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

void listPorts(std::ostream& out) {
    for (const std::string& port : enumerate_serial_ports()) out << port << '\n';
    out.flush();
}

}  // namespace kalvix::ctl
