#pragma once
// The checks a write passes before a byte of it goes out, in one order for
// every host: whether a remote commander may write the command at all, the
// unit's limits on the value, and, for a laser switched on with nobody at
// the unit to count down, every readiness check of its watch. Each refusal
// has a stable code and an English message, so that a script, an audit line
// or a commander hears the same words from whichever program holds the bus.
//
// The laser-on checks of a write someone confirms by hand (the panel's
// laser-on dialog, kalvixctl's --confirm) are that host's conversation
// with its user, on the same watch.
#include <optional>
#include <string>
#include <string_view>

#include "formats/limits.h"
#include "link/values.h"
#include "write/unit_watch.h"
#include "write/write_request.h"

namespace kalvix {

// The `code` of a write's outcome: stable, for scripts to tell refusals apart.
namespace write_code {
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view RETAINED = "retained";
inline constexpr std::string_view EXPIRED = "expired";
inline constexpr std::string_view NO_RESPONSE_TOPIC = "no-response-topic";
inline constexpr std::string_view UNKNOWN_UNIT = "unknown-unit";
inline constexpr std::string_view UNKNOWN_COMMAND = "unknown-command";
inline constexpr std::string_view BAD_VALUE = "bad-value";
inline constexpr std::string_view NOT_ALLOWED = "not-allowed";
inline constexpr std::string_view NOT_READY = "not-ready";
inline constexpr std::string_view LIMIT = "limit";
inline constexpr std::string_view BUS = "bus";
inline constexpr std::string_view BUSY = "busy";
// A ramped target that stopped short of its goal (an interlock, an error code).
inline constexpr std::string_view STOPPED = "stopped";
}  // namespace write_code

struct WriteRefusal {
    std::string_view code;
    std::string message;
};

// Whether `request` switches a laser on.
bool switchesLaserOn(const WriteRequest& request);

// Whether nobody confirms a laser-on of `origin` by hand, so that every
// readiness check must hold when it arrives: a remote commander's, a
// program's.
bool unattended(WriteOrigin origin);

// The checks on `request` for one unit, in order; none when it may go.
// `limits`: the unit's (null: none name it; a remote commander may then
// write nothing). `watch` and `now` (the watch's clock) judge an unattended
// laser-on; without a watch nothing is known of the unit, so such a laser-on
// is refused. A write without value passes.
std::optional<WriteRefusal> checkWrite(const WriteRequest& request, const UnitLimits* limits,
                                       const UnitWatch* watch = nullptr, double now = 0.0);

}  // namespace kalvix
