/*
 * Decides whether a laser may be switched on. laserOnAllowed() judges the command line alone,
 * without bus traffic; confirmLaserOn() then reads the unit until its checks pass or time runs
 * out, prints them and counts down while reading on. It sends no switch-on itself: returning
 * normally is the permission, and a refusal or an interrupt leaves as an exception.
 */
#include "laser_confirm.h"

#include <chrono>
#include <string>

#include "write/unit_watch.h"

namespace kalvix::ctl {
namespace {

// What the checks read, once per round.
constexpr const char* WATCHED[] = {"L", "GE", "GS", "LCT", "1TT", "1TA"};
constexpr double ROUND_SECONDS = 0.25;
// Beyond the settle time: a few rounds for the readings themselves.
constexpr double WAIT_MARGIN_SECONDS = 1.0;

bool switchesOn(const Invocation& invocation) {
    if (invocation.commands.empty() || invocation.commands.front()->name() != LASER_SWITCH_COMMAND)
        return false;
    // An absent value, or one that is not a bool, counts as not switching on.
    const auto* on = invocation.value ? std::get_if<bool>(&*invocation.value) : nullptr;
    return on && *on;
}

void readRound(Drivers& drivers, Address address, UnitWatch& watch) {
    for (const char* command : WATCHED) {
        // The absent value makes this a reading; any result other than a Measurement counts as a
        // failed one.
        const SendResult result = drivers.sendCmd(command, std::nullopt, address, true);
        const auto* measurement = std::get_if<Measurement>(&result);
        watch.setStale(measurement == nullptr);
        if (measurement) watch.observe(*measurement);
    }
}

void printChecks(const UnitWatch& watch, double at, std::ostream& err) {
    for (const CheckResult& result : watch.checks(at))
        err << "  " << (result.state == CheckState::Fails ? "FAILS " : "ok    ")
            << checkName(result.check) << ": " << checkStateText(result) << '\n';
    err.flush();
}

}  // namespace

// Either option is enough: --confirm without --limits also asks for the checks.
bool needsLaserConfirmation(const Invocation& invocation) {
    return invocation.action == Action::Set && switchesOn(invocation) &&
           (invocation.limitsFile || invocation.confirm);
}

bool laserOnAllowed(const Invocation& invocation, std::ostream& err) {
    // Must come before the next test, which covers only set and would let a broadcast pass.
    if (invocation.action == Action::Broadcast && switchesOn(invocation) && invocation.limitsFile) {
        err << "kalvixctl: broadcast L 1 is refused under --limits: switch each unit on with "
               "set L 1 --confirm ADDRESS; nothing sent"
            << std::endl;
        return false;
    }
    if (!needsLaserConfirmation(invocation)) return true;
    const std::string unit = invocation.single ? "single" : std::to_string(*invocation.address);
    // Compares text, so "07" does not name unit 7. An absent confirm never equals the unit.
    if (invocation.confirm == unit) return true;
    if (!invocation.confirm)
        err << "kalvixctl: set L 1 needs --confirm " << unit
            << " (the unit once more); nothing sent" << std::endl;
    else
        err << "kalvixctl: --confirm " << *invocation.confirm << " does not name the unit " << unit
            << "; nothing sent" << std::endl;
    return false;
}

void confirmLaserOn(const Invocation& invocation, BusSession& session, WriteGuard& guard,
                    std::ostream& err, const InterruptRequest& interrupt) {
    const Address address = invocation.single ? Address{} : invocation.address;
    Drivers& drivers = session.drivers();
    const WatchLimits limits =
        watchLimitsOf(invocation.limits.unit(guard.serialOf(address), address));
    UnitWatch watch(limits);
    const auto stopped = [&] {
        if (interrupt.raised()) throw CommFailure("interrupted");
    };
    // Long enough for a temperature that is inside its window to have held it.
    const double deadline = steadySeconds() + limits.settleTime.value_or(0.0) + WAIT_MARGIN_SECONDS;
    readRound(drivers, address, watch);
    // Leaves as soon as the checks pass; the deadline only bounds the wait for a unit that does
    // not get there.
    while (!watch.ready(steadySeconds()) && steadySeconds() < deadline) {
        if (interrupt.waitFor(std::chrono::duration<double>(ROUND_SECONDS))) stopped();
        readRound(drivers, address, watch);
    }
    err << "kalvixctl: " << unitName(address) << ", before its laser goes on:\n";
    printChecks(watch, steadySeconds(), err);
    if (!watch.ready(steadySeconds())) {
        err << "kalvixctl: " << unitName(address) << ": a check fails; nothing sent" << std::endl;
        throw LimitRefused("a laser-on check fails");
    }
    for (int left = LASER_ON_COUNTDOWN_SECONDS; left > 0; --left) {
        err << "kalvixctl: laser on for " << unitName(address) << " in " << left
            << " s (Ctrl-C stops it)" << std::endl;
        if (interrupt.waitFor(std::chrono::seconds(1))) stopped();
        // Reads again after each second, so a check that fails during the countdown still prevents
        // the switch-on.
        readRound(drivers, address, watch);
        if (!watch.ready(steadySeconds())) {
            printChecks(watch, steadySeconds(), err);
            err << "kalvixctl: " << unitName(address)
                << ": a check failed during the countdown; nothing sent" << std::endl;
            throw LimitRefused("a laser-on check fails");
        }
    }
    // Catches a signal that came during the last round of readings, after the last wait had ended.
    stopped();
}

}  // namespace kalvix::ctl
