#pragma once
// What a unit's readings say about switching its laser on, and about alarms:
// whether its values are fresh, its error code is 0, its interlock is
// closed, its temperature has held within the TEC window around its target
// for the settle time, and its current target is within its limit.
//
// Fed with the unit's readings as they come (the panel's passes, the tool's
// own reads), each with the time it was taken; asked at any later time.
// Temperature is only known at the readings, so "held since" starts at the
// first reading inside the window and ends at the first one outside it.
// Plain C++ without the toolkit, so that the panel and kalvixctl judge a
// unit alike. Not thread-safe: one owner feeds and asks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/limits.h"
#include "link/measurement.h"
#include "link/values.h"

namespace kalvix {

// What the checks need of a unit's limits, in shown units.
struct WatchLimits {
    std::optional<double> tecWindow;        // °C either side of the target
    std::optional<double> settleTime;       // s
    std::optional<double> laserCurrentMax;  // A
};

// What a unit's laser-on checks and alarms need of its limits; none for null.
WatchLimits watchLimitsOf(const UnitLimits* limits);

enum class Check { Fresh, NoError, InterlockClosed, TemperatureSettled, CurrentWithinLimit };
inline constexpr Check ALL_CHECKS[] = {Check::Fresh, Check::NoError, Check::InterlockClosed,
                                       Check::TemperatureSettled, Check::CurrentWithinLimit};

enum class CheckState { Holds, Fails, NotConfigured };

struct CheckResult {
    Check check = Check::Fresh;
    CheckState state = CheckState::Fails;
    // What to say beside the state, in shown units, where known: the error
    // code, the seconds the temperature has held, the current target in A.
    std::optional<double> value;
    // Fresh: seconds since the last value. TemperatureSettled: the settle
    // time. CurrentWithinLimit: the limit.
    std::optional<double> reference;
};

enum class AlarmCause { InterlockOpen, ErrorCode, TemperatureOutOfWindow, StaleWhileLaserOn };
inline constexpr AlarmCause ALL_ALARM_CAUSES[] = {AlarmCause::InterlockOpen, AlarmCause::ErrorCode,
                                                  AlarmCause::TemperatureOutOfWindow,
                                                  AlarmCause::StaleWhileLaserOn};

class UnitWatch {
  public:
    // A unit whose newest value is older than this is not fresh, even when
    // nothing said it was lost: the panel's passes over a full bus take
    // about a second, so this is many passes missed.
    static constexpr double MAX_VALUE_AGE_SECONDS = 10.0;

    explicit UnitWatch(WatchLimits limits = {}) : _limits(limits) {}

    void setLimits(const WatchLimits& limits) { _limits = limits; }
    const WatchLimits& limits() const { return _limits; }

    // A reading taken at `at` (seconds on any clock the caller keeps to).
    // L, GE, GS, 1TA, 1TT and LCT are kept; any other command only counts
    // as a sign of life. An absent value is no reading.
    void observe(std::string_view command, const std::optional<ReplyValue>& value, double at);
    // A value as read from the bus, at the steady time it was taken: ask
    // with steadySeconds() then, so that a step of the wall clock changes
    // no verdict.
    void observe(const Measurement& measurement) {
        observe(measurement.command, measurement.value, measurement.steadyTime);
    }
    // Whether the unit is known to be unreachable (disconnected, lost, no
    // reply). While it is, nothing it sent counts as fresh, and the
    // temperature's hold starts again with the next reading.
    void setStale(bool stale);

    std::vector<CheckResult> checks(double now) const;
    CheckResult check(Check which, double now) const;
    // Every check holds or is not configured.
    bool ready(double now) const;

    // The causes for alarm present at `now`, in the order of ALL_ALARM_CAUSES.
    // The temperature counts only where a TEC window is set, and only once
    // it has been outside for longer than the settle time.
    std::vector<AlarmCause> alarmCauses(double now) const;

    // The newest laser state read, if any.
    std::optional<bool> laserOn() const { return _laserOn; }
    // The newest laser temperature and its target read, in °C, if any.
    std::optional<double> temperature() const { return _temperature; }
    std::optional<double> temperatureTarget() const { return _temperatureTarget; }

  private:
    bool _fresh(double now) const;
    void _temperatureReading(double at);

    WatchLimits _limits;
    bool _stale = false;
    std::optional<double> _lastValueAt;
    std::optional<bool> _laserOn;
    std::optional<std::int64_t> _errorCode;
    std::optional<std::int64_t> _status;
    std::optional<double> _temperature;
    std::optional<double> _temperatureTarget;
    std::optional<double> _currentTargetMilliamps;
    // Since when the temperature has been inside / outside the window, by
    // the readings; at most one is set.
    std::optional<double> _insideSince;
    std::optional<double> _outsideSince;
};

// A check's name and its state, in English whatever the locale, as the
// command-line tools print them: "interlock", "open or unknown".
std::string checkName(Check check);
std::string checkStateText(const CheckResult& result);

// Which alarm causes are new: present now, but not at the last call. A cause
// that goes away and comes back is new again.
class AlarmEdges {
  public:
    std::vector<AlarmCause> rising(const std::vector<AlarmCause>& present);
    // Forgets what was present (a new connection starts afresh).
    void reset() { _present.clear(); }

  private:
    std::vector<AlarmCause> _present;
};

}  // namespace kalvix
