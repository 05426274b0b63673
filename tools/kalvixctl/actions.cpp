#include "actions.h"

#include "link/cp850.h"
#include "link/ports.h"
#include "poller.h"

namespace kalvix::ctl {
namespace {

// The one unit that get, set, text and info talk to.
Address targetOf(const Invocation& invocation) {
    return invocation.single ? Address{} : invocation.address;
}

std::string noUnitText(Address address) {
    return address ? "no unit at address " + std::to_string(*address) : "no unit answered";
}

// Detects the units and makes sure the target is among them.
std::shared_ptr<Driver> connectTarget(const Invocation& invocation, BusSession& session) {
    session.drivers().connect();
    auto driver = session.drivers().driver(targetOf(invocation));
    if (!driver) throw CommFailure(noUnitText(targetOf(invocation)));
    return driver;
}

Measurement measurementOf(SendResult result, Address address) {
    if (auto* measurement = std::get_if<Measurement>(&result)) return std::move(*measurement);
    if (std::holds_alternative<NotConnected>(result)) {
        throw CommFailure(unitName(address) + " is not connected");
    }
    throw CommFailure("the port closed");
}

void printMeasurement(std::ostream& out, const Measurement& measurement) {
    out << measurement.command << '=' << (measurement.value ? formatValue(*measurement.value) : "")
        << std::endl;
}

void runDetect(const Invocation& invocation, BusSession& session, std::ostream& out) {
    Drivers& drivers = session.drivers();
    drivers.connect();
    bool found = false;
    if (invocation.single) {
        found = drivers.driver(std::nullopt) != nullptr;
        if (found) out << "single" << std::endl;
    } else {
        const std::vector<int> addresses = addressesToProbe(invocation).value();
        for (int address : addresses) {
            if (!drivers.driver(address)) continue;
            found = true;
            out << address << std::endl;
        }
    }
    if (!found) throw CommFailure("no unit answered");
}

void runGetOrSet(const Invocation& invocation, BusSession& session, std::ostream& out) {
    connectTarget(invocation, session);
    const Address target = targetOf(invocation);
    for (const CommandPtr& command : invocation.commands) {
        printMeasurement(
            out, measurementOf(session.drivers().sendCmd(command, invocation.value, target, true),
                               target));
    }
}

void runBroadcast(const Invocation& invocation, BusSession& session) {
    session.drivers().connect();
    session.drivers().broadcast_command(invocation.commands.front(), invocation.value);
}

void runText(const Invocation& invocation, BusSession& session, std::ostream& out) {
    connectTarget(invocation, session);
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
    out << decodeCp850(line) << std::endl;
}

template <typename T>
std::string optionalText(const std::optional<T>& value) {
    if (!value) return "";
    return formatValue(ReplyValue{*value});
}

void runInfo(const Invocation& invocation, BusSession& session, std::ostream& out) {
    auto driver = connectTarget(invocation, session);
    driver->readConfig();
    std::string modules;
    for (const std::string& name : driver->moduleNames()) {
        modules += (modules.empty() ? "" : ",") + name;
    }
    out << "modules=" << modules << '\n'
        << "serialNumber=" << optionalText(driver->serialNumber()) << '\n'
        << "softwareVersion=" << optionalText(driver->softwareVersion()) << '\n'
        << "deviceType=" << optionalText(driver->deviceType()) << '\n'
        << "isTableTop=" << (driver->isTableTop() ? "true" : "false") << std::endl;
}

void runPoll(const Invocation& invocation, BusSession& session, std::ostream& out,
             std::ostream& err, const InterruptRequest& interrupt) {
    Drivers& drivers = session.drivers();
    drivers.connect();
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
    Poller(session, std::move(targets), invocation.commands, invocation.poll, interrupt, out, err)
        .run();
}

}  // namespace

std::optional<std::vector<int>> addressesToProbe(const Invocation& invocation) {
    if (invocation.action == Action::Broadcast) return std::vector<int>{};
    if (invocation.single) return std::nullopt;
    if (invocation.addresses) return invocation.addresses;
    if (invocation.address) return std::vector<int>{*invocation.address};
    return busAddresses();
}

void runAction(const Invocation& invocation, BusSession& session, std::ostream& out,
               std::ostream& err, const InterruptRequest* interrupt) {
    switch (invocation.action) {
        case Action::Detect:
            return runDetect(invocation, session, out);
        case Action::Get:
        case Action::Set:
            return runGetOrSet(invocation, session, out);
        case Action::Broadcast:
            return runBroadcast(invocation, session);
        case Action::Text:
            return runText(invocation, session, out);
        case Action::Info:
            return runInfo(invocation, session, out);
        case Action::Poll:
            return runPoll(invocation, session, out, err, *interrupt);
        case Action::Help:
        case Action::Ports:
            return;
    }
}

void listPorts(std::ostream& out) {
    for (const std::string& port : enumerate_serial_ports()) out << port << '\n';
    out.flush();
}

}  // namespace kalvix::ctl
