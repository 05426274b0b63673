/*
 * Runs one unit's commands through the host's exchange and passes each result to take, until the
 * list ends, a stop is asked for or an exchange fails. Values already taken before an early end
 * are not withdrawn.
 */
#include "driver/unit_poll.h"

#include "link/errors.h"

namespace kalvix {

UnitPollOutcome pollUnit(const std::vector<CommandPtr>& commands, Address address,
                         const PollExchange& exchange, const PollTake& take,
                         const std::function<bool()>& stopRequested) {
    using End = UnitPollOutcome::End;
    for (const CommandPtr& command : commands) {
        if (stopRequested()) return {End::Stopped, {}, {}};
        SendResult result;
        try {
            // Handlers are tried from the top, so the specific errors stand before the general
            // ones. Only the SerialError handler fills portError.
            result = exchange(command, address);
        } catch (const SerialStoppedError&) {
            throw;
        } catch (const SerialTimeoutError& error) {
            return {End::Failed, error.what(), {}};
        } catch (const SerialError& error) {
            return {End::Failed, error.what(), std::current_exception()};
        } catch (const LinkError& error) {
            return {End::Failed, error.what(), {}};
        }
        if (std::holds_alternative<NotConnected>(result))
            return {End::Failed, "unit not connected", {}};
        // An absent result is no failure: take gets an empty value and the poll goes on.
        auto* measurement = std::get_if<Measurement>(&result);
        take(command, measurement ? std::optional<Measurement>(std::move(*measurement))
                                  : std::nullopt);
    }
    return {End::Whole, {}, {}};
}

}  // namespace kalvix
