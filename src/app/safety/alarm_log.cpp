/*
 * Keeps raised alarms in a bounded queue and words their causes for the audit log. Ids come from a
 * running total that dropping old entries leaves alone, so no id is given twice and the entries
 * stay in ascending id order.
 */
#include "app/safety/alarm_log.h"

#include <algorithm>

namespace kalvix {

std::string auditCause(const Alarm& alarm) {
    switch (alarm.cause) {
        case AlarmCause::InterlockOpen:
            return "interlock open";
        case AlarmCause::ErrorCode:
            return "error code " + std::to_string(alarm.errorCode.value_or(0));
        case AlarmCause::TemperatureOutOfWindow:
            return "temperature out of its window for longer than the settle time";
        case AlarmCause::StaleWhileLaserOn:
            return "no values while the laser is on";
    }
    return {};
}

std::uint64_t AlarmLog::add(Alarm alarm) {
    alarm.id = ++_total;
    _entries.push_back(alarm);
    // One entry goes in per call, so dropping one is enough: the 1001st alarm pushes out id 1, and
    // acknowledge(1) then returns false.
    if (_entries.size() > CAPACITY) _entries.pop_front();
    return alarm.id;
}

bool AlarmLog::acknowledge(std::uint64_t id) {
    const auto found = std::find_if(_entries.begin(), _entries.end(),
                                    [id](const Alarm& alarm) { return alarm.id == id; });
    if (found == _entries.end()) return false;
    found->acknowledged = true;
    return true;
}

bool AlarmLog::unacknowledged(int address) const {
    return std::any_of(_entries.begin(), _entries.end(), [address](const Alarm& alarm) {
        return alarm.address == address && !alarm.acknowledged;
    });
}

}  // namespace kalvix
