/*
 * Decides whether a write may be sent and returns the first refusal met, with a code and a
 * message. Permission for remote commanders comes first, then the limits on the value, then the
 * readiness of the unit's watch for a laser switched on unattended. Nothing is sent or stored
 * here.
 */
#include "write/write_checks.h"

#include "driver/quantities.h"

namespace kalvix {

bool switchesLaserOn(const WriteRequest& request) {
    // Only a bool that is true counts; a number or text in its place does not.
    const auto* on = request.value ? std::get_if<bool>(&*request.value) : nullptr;
    return request.command == LASER_SWITCH_COMMAND && on && *on;
}

bool unattended(WriteOrigin origin) {
    return origin == WriteOrigin::RemoteCommander || origin == WriteOrigin::Program;
}

std::optional<WriteRefusal> checkWrite(const WriteRequest& request, const UnitLimits* limits,
                                       const UnitWatch* watch, double now) {
    if (!request.value) return std::nullopt;
    const ParamValue& value = *request.value;
    if (request.origin == WriteOrigin::RemoteCommander &&
        !Limits::allowsRemoteWrite(limits, request.command, value))
        return WriteRefusal{write_code::NOT_ALLOWED,
                            switchesLaserOn(request)
                                ? std::string("switching the laser on remotely is not allowed")
                                : request.command + " may not be written remotely"};
    if (const auto refusal = Limits::check(limits, request.command, value))
        return WriteRefusal{write_code::LIMIT, describeRefusal(*refusal)};
    // Switching the laser off skips this step, so a unit that is not ready can't hold it up.
    if (unattended(request.origin) && switchesLaserOn(request) &&
        (!watch || !watch->ready(now))) {
        // Without a watch every check fails: nothing was read.
        const UnitWatch nothingRead;
        std::string failing;
        // Lists all failing checks, not just the first. Without a watch the text reads "values
        // fresh: no; error code: unknown; interlock: open or unknown", as the other two are not
        // configured.
        for (const CheckResult& result : (watch ? *watch : nothingRead).checks(now)) {
            if (result.state != CheckState::Fails) continue;
            if (!failing.empty()) failing += "; ";
            failing += checkName(result.check) + ": " + checkStateText(result);
        }
        return WriteRefusal{write_code::NOT_READY,
                            "a check before the laser goes on fails (" + failing + "); nothing sent"};
    }
    return std::nullopt;
}

}  // namespace kalvix
