/*
 * Keeps the newest readings of one unit and judges them when asked. observe() stores each value
 * and, for temperatures, runs two timers that tell since when the reading has been inside or
 * outside the window. check() and alarmCauses() combine these with the limits and the age of the
 * last value, so every time passed in must come from the same clock. AlarmEdges then reduces
 * successive lists of causes to the new ones, and the text functions put check results into words.
 */
#include "write/unit_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "driver/quantities.h"

namespace kalvix {
namespace {

// A target equal to its limit, after the trip through text and milliamperes.
constexpr double LIMIT_TOLERANCE_MA = 1e-6;

std::optional<double> numberOf(const ReplyValue& value) {
    if (const auto* number = std::get_if<double>(&value)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&value)) return static_cast<double>(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

// A float is rounded to the nearest integer, halves away from zero; text gives none.
std::optional<std::int64_t> integerOf(const ReplyValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
    if (const auto* number = std::get_if<double>(&value)) return std::llround(*number);
    return std::nullopt;
}

// Milliamperes (sent) per ampere (shown) of the current target.
double currentFactor() { return quantity("LCT")->factor; }

}  // namespace

WatchLimits watchLimitsOf(const UnitLimits* limits) {
    if (!limits) return {};
    return {limits->tecWindow, limits->settleTime, limits->laserCurrentMax};
}

void UnitWatch::observe(std::string_view command, const std::optional<ReplyValue>& value,
                        double at) {
    if (!value) return;
    // A reading that arrives late with an older time must not make the unit look older than its
    // newest value.
    _lastValueAt = std::max(_lastValueAt.value_or(at), at);
    if (command == LASER_SWITCH_COMMAND) {
        // A value that is no number leaves the last known laser state in place, since the stale
        // alarm depends on it.
        if (const auto number = numberOf(*value)) _laserOn = *number != 0.0;
    } else if (command == ERROR_CODE_COMMAND) {
        // Here such a value clears what was stored, and an unknown code fails its check.
        _errorCode = integerOf(*value);
    } else if (command == STATUS_COMMAND) {
        _status = integerOf(*value);
    } else if (command == "LCT") {
        _currentTargetMilliamps = numberOf(*value);
    } else if (command == "1TA" || command == "1TT") {
        (command == "1TA" ? _temperature : _temperatureTarget) = numberOf(*value);
        // Runs for a new target as well as a new temperature, each against the newest of the
        // other. A target moved from 25 to 30 with a window of 0.5 therefore ends the hold at
        // once.
        _temperatureReading(at);
    }
}

void UnitWatch::_temperatureReading(double at) {
    if (!_temperature || !_temperatureTarget || !_limits.tecWindow) return;
    // The edge belongs to the window: with a target of 25.0 and a window of 0.5, 25.5 is inside.
    const bool inside = std::abs(*_temperature - *_temperatureTarget) <= *_limits.tecWindow;
    if (inside) {
        _outsideSince.reset();
        // Only the first reading inside sets the start; moving it with each reading would keep the
        // hold from ever growing.
        if (!_insideSince) _insideSince = at;
    } else {
        _insideSince.reset();
        if (!_outsideSince) _outsideSince = at;
    }
}

void UnitWatch::setStale(bool stale) {
    // Acts only on the change to stale, so repeated calls do no more, and a return to not stale
    // leaves the timers empty until the next temperature reading.
    if (stale && !_stale) {
        // What the temperature did while nobody could read it is unknown.
        _insideSince.reset();
        _outsideSince.reset();
    }
    _stale = stale;
}

bool UnitWatch::_fresh(double now) const {
    // A value exactly 10 s old is still fresh; a unit that never sent one is not.
    return !_stale && _lastValueAt && now - *_lastValueAt <= MAX_VALUE_AGE_SECONDS;
}

CheckResult UnitWatch::check(Check which, double now) const {
    CheckResult result{which, CheckState::Fails, std::nullopt, std::nullopt};
    const auto holdsIf = [&result](bool holds) {
        result.state = holds ? CheckState::Holds : CheckState::Fails;
    };
    const bool fresh = _fresh(now);
    switch (which) {
        case Check::Fresh:
            if (_lastValueAt) result.reference = now - *_lastValueAt;
            holdsIf(fresh);
            break;
        case Check::NoError:
            if (_errorCode) result.value = static_cast<double>(*_errorCode);
            // An empty optional does not equal 0, so a code never read fails the check.
            holdsIf(fresh && _errorCode == 0);
            break;
        case Check::InterlockClosed:
            holdsIf(fresh && _status && interlockClosed(*_status));
            break;
        case Check::TemperatureSettled: {
            if (!_limits.tecWindow) {
                result.state = CheckState::NotConfigured;
                break;
            }
            // Without a settle time the first reading inside the window is enough.
            const double settle = _limits.settleTime.value_or(0.0);
            result.reference = settle;
            if (_insideSince) result.value = std::max(0.0, now - *_insideSince);
            // Inside since 100 with a settle time of 30, this fails at 129 and holds from 130,
            // provided the values are still fresh. The hold time is reported even when they are
            // not.
            holdsIf(fresh && _insideSince && now - *_insideSince >= settle);
            break;
        }
        case Check::CurrentWithinLimit:
            if (!_limits.laserCurrentMax) {
                result.state = CheckState::NotConfigured;
                break;
            }
            result.reference = *_limits.laserCurrentMax;
            if (_currentTargetMilliamps)
                result.value = *_currentTargetMilliamps / currentFactor();
            // Compared in milliamperes as sent, with a tolerance so that a target set exactly to
            // the limit passes despite rounding.
            holdsIf(fresh && _currentTargetMilliamps &&
                    *_currentTargetMilliamps <=
                        *_limits.laserCurrentMax * currentFactor() + LIMIT_TOLERANCE_MA);
            break;
    }
    return result;
}

std::vector<CheckResult> UnitWatch::checks(double now) const {
    std::vector<CheckResult> results;
    for (Check which : ALL_CHECKS) results.push_back(check(which, now));
    return results;
}

bool UnitWatch::ready(double now) const {
    // A check that is not configured does not block. Freshness, error code and interlock are never
    // in that state, so they decide even for a unit without limits.
    return std::all_of(std::begin(ALL_CHECKS), std::end(ALL_CHECKS),
                       [&](Check which) { return check(which, now).state != CheckState::Fails; });
}

std::vector<AlarmCause> UnitWatch::alarmCauses(double now) const {
    std::vector<AlarmCause> causes;
    // Old interlock, error and temperature readings raise nothing here. A laser state never read
    // does not equal true and stays silent too.
    if (!_fresh(now)) {
        // Of a unit nobody can read, only the last known laser state counts.
        if (_laserOn == true) causes.push_back(AlarmCause::StaleWhileLaserOn);
        return causes;
    }
    // An unknown status raises no alarm, although it fails the interlock check.
    if (_status && !interlockClosed(*_status))
        causes.push_back(AlarmCause::InterlockOpen);
    if (_errorCode && *_errorCode != 0) causes.push_back(AlarmCause::ErrorCode);
    // Strictly longer than the settle time: outside since 100 with 30 s allowed, the alarm comes
    // only after 130.
    if (_limits.tecWindow && _outsideSince &&
        now - *_outsideSince > _limits.settleTime.value_or(0.0))
        causes.push_back(AlarmCause::TemperatureOutOfWindow);
    return causes;
}

// Needs the full list of present causes each time, because it replaces the remembered one.
// Successive calls with {ErrorCode}, {ErrorCode, InterlockOpen}, {} and {ErrorCode} return
// {ErrorCode}, {InterlockOpen}, {} and {ErrorCode}.
std::vector<AlarmCause> AlarmEdges::rising(const std::vector<AlarmCause>& present) {
    std::vector<AlarmCause> risen;
    for (AlarmCause cause : present)
        if (std::find(_present.begin(), _present.end(), cause) == _present.end())
            risen.push_back(cause);
    _present = present;
    return risen;
}

namespace {

std::string fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    // The C library formats for the user's locale; numbers here read alike everywhere.
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}

}  // namespace

std::string checkName(Check check) {
    switch (check) {
        case Check::Fresh:
            return "values fresh";
        case Check::NoError:
            return "error code";
        case Check::InterlockClosed:
            return "interlock";
        case Check::TemperatureSettled:
            return "temperature settled";
        case Check::CurrentWithinLimit:
            return "current target";
    }
    return {};
}

std::string checkStateText(const CheckResult& result) {
    const bool holds = result.state == CheckState::Holds;
    if (result.state == CheckState::NotConfigured) return "not configured";
    switch (result.check) {
        case Check::Fresh:
            return holds ? "yes" : "no";
        case Check::NoError:
            return result.value ? std::to_string(static_cast<long long>(*result.value)) : "unknown";
        case Check::InterlockClosed:
            // A closed interlock whose reading is no longer fresh also fails, hence the wording.
            return holds ? "closed" : "open or unknown";
        case Check::TemperatureSettled:
            // No value means no hold is running, which is also the case before both temperatures
            // are read and after the unit went stale.
            if (!result.value) return "outside the window";
            return std::string("held ") + fixed(*result.value, 1) + " of " +
                   fixed(result.reference.value_or(0.0), 1) + " s";
        case Check::CurrentWithinLimit:
            if (!result.value) return "unknown";
            return fixed(*result.value, 3) + " A, limit " +
                   fixed(result.reference.value_or(0.0), 3) + " A";
    }
    return {};
}

}  // namespace kalvix
