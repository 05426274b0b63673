/*
 * Takes remote write commands to the panel's send path and answers each once its outcome is known.
 * admit() counts a command in, take() serves it or holds it for a retry, and serve() refuses it or
 * sends it and notes it in _written. observe() answers a written one at its first read-back,
 * flush() those still open. These paths end in answer(), which gives the admitted place back, so a
 * command must be answered just once.
 */
#include "app/remote/panel_remote_writes.h"

#include <algorithm>
#include <utility>

#include "write/write_messages.h"

namespace kalvix {

PanelRemoteWrites::PanelRemoteWrites(Hooks hooks, std::string clientId)
    : _hooks(std::move(hooks)), _clientId(std::move(clientId)), _retry(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { serveHeld(); });
}

// Answers nobody: flush(true) has to come first if waiting commands are to get a reply.
PanelRemoteWrites::~PanelRemoteWrites() { _retry.Stop(); }

// A failed exchange reloads waiting, so the limit is tested again: of two threads after the last
// place, one gets it and the other returns false.
bool PanelRemoteWrites::admit() {
    std::size_t waiting = _waiting.load();
    do {
        if (waiting >= MAX_WAITING) return false;
    } while (!_waiting.compare_exchange_weak(waiting, waiting + 1));
    return true;
}

void PanelRemoteWrites::take(RemoteCommand command) {
    if (!serve(command)) {
        _held.push_back(std::move(command));
        if (!_retry.IsRunning()) _retry.Start(RETRY_MS);
    }
}

void PanelRemoteWrites::serveHeld() {
    // Taken out whole, so a command put back is not tried twice in this round and the order of
    // arrival is kept.
    std::deque<RemoteCommand> waiting = std::exchange(_held, {});
    for (RemoteCommand& command : waiting)
        if (!serve(command)) _held.push_back(std::move(command));
    if (_held.empty()) _retry.Stop();
}

// Returns false only when the command must be held; true means it was answered or waits in
// _written. A held command goes through all checks again at each try, so the limits are those in
// force when it is sent.
bool PanelRemoteWrites::serve(const RemoteCommand& command) {
    Connection* const link = _hooks.connection();
    const Drivers* const drivers = link ? link->drivers() : nullptr;
    const RemoteReading reading = readRemoteWrite(command, [drivers](Address address) {
        return drivers && drivers->driver(address) != nullptr;
    });
    if (const auto* refusal = std::get_if<RemoteRefusal>(&reading.outcome)) {
        refuse(command, reading.unit, std::nullopt, *refusal);
        return true;
    }
    const RemoteWrite& write = std::get<RemoteWrite>(reading.outcome);
    // The panel's bus addresses start at 1; "single" is no address of its grid.
    const int address = write.address.value_or(0);
    // A write outcome is taken to mean that the lambda above found the unit, so link, drivers and
    // driver are used without a null check.
    const auto driver = drivers->driver(write.address);
    if (!link->is_connected() || !driver->is_connected()) {
        // One with an expiry may wait for it; one without would fire much
        // later, when nobody expects it any more.
        if (command.expiresAt) return false;
        refuse(command, write.address, write.value,
               {reply_code::BUS, notAnsweringNow(write.address)});
        return true;
    }
    if (const auto refusal =
            checkWrite(write.request(command.commander, _clientId), _hooks.limits(address),
                       &_hooks.watch(address), _hooks.watchNow())) {
        refuse(command, write.address, write.value, *refusal);
        return true;
    }
    Written written;
    written.command = command;
    written.address = address;
    written.name = write.name;
    switch (_hooks.send(write, {command.commander, _clientId})) {
        case Sent::Not:
            refuse(command, write.address, write.value,
                   {reply_code::BUS, "the bus is not connected; nothing sent"});
            return true;
        case Sent::Ramping:
            // Marked when the ramp ends.
            written.ramp = true;
            break;
        case Sent::Now:
            // Only after send(), so that the mark queues behind the write.
            mark(written);
            break;
    }
    _written.push_back(std::move(written));
    if (!_written.back().ramp && !_hooks.polled(write.name)) {
        // Nothing will read it back.
        answerWritten(_written.back(), std::nullopt);
        _written.pop_back();
    }
    return true;
}

void PanelRemoteWrites::mark(Written& written) {
    Connection* const link = _hooks.connection();
    // Where no mark can be queued the present time stands in; a sentAt left at 0 would never match
    // a reading.
    if (!link || !link->markWhenSent(written.sentAt)) written.sentAt->store(steadySeconds());
}

void PanelRemoteWrites::observe(const std::vector<Measurement>& arrived) {
    for (const Measurement& measurement : arrived) {
        if (!measurement.address) continue;
        for (auto at = _written.begin(); at != _written.end();) {
            // 0 means a ramp still running or a mark not yet reached. With sentAt 50.0, a value
            // read at 50.0 is passed over and one read at 50.2 answers the command.
            const double sentAt = at->sentAt->load();
            if (at->address != *measurement.address || at->name != measurement.command ||
                sentAt <= 0.0 || measurement.steadyTime <= sentAt) {
                ++at;
                continue;
            }
            answerWritten(*at, measurement.value);
            at = _written.erase(at);
        }
    }
    // A unit that answers again may take what waits for it.
    if (!_held.empty()) serveHeld();
}

// A ramp counts as running while its sentAt is 0. Ask before rampEnded(), whose mark can set it at
// once.
std::optional<RemoteOrigin> PanelRemoteWrites::rampOrigin(int address) const {
    for (const Written& written : _written)
        if (written.ramp && written.address == address && written.sentAt->load() == 0.0)
            return RemoteOrigin{written.command.commander, _clientId};
    return std::nullopt;
}

void PanelRemoteWrites::rampEnded(int address, const std::optional<std::string>& stoppedBecause) {
    for (Written& written : _written) {
        if (!written.ramp || written.address != address || written.sentAt->load() != 0.0) continue;
        written.stoppedBecause = stoppedBecause;
        mark(written);
    }
}

// Without heldToo, held commands and their timer carry on. Written ones are answered without a
// read-back, a ramp that stopped short still as stopped.
void PanelRemoteWrites::flush(bool heldToo) {
    std::vector<Written> written = std::exchange(_written, {});
    for (const Written& each : written) answerWritten(each, std::nullopt);
    if (!heldToo) return;
    _retry.Stop();
    std::deque<RemoteCommand> held = std::exchange(_held, {});
    for (const RemoteCommand& command : held) {
        Address unit;
        // If the unit's name cannot be read, refuse() records address 0 and sends no event.
        const bool named = readUnitLevel(command.unit, unit);
        refuse(command, named ? std::make_optional(unit) : std::nullopt, std::nullopt,
               {reply_code::BUS, "the panel let go of the bus; nothing sent"});
    }
}

// An empty unit means that none could be named; an Address that is itself empty is also recorded
// as 0 but still gets its event.
void PanelRemoteWrites::refuse(const RemoteCommand& command, std::optional<Address> unit,
                               const std::optional<ParamValue>& value,
                               const RemoteRefusal& refusal) {
    // Recorded first: whoever hears of it can find it in the log.
    _hooks.refused(command, unit ? unit->value_or(0) : 0, value,
                   std::string(refusal.code) + ": " + refusal.message,
                   {command.commander, _clientId});
    answer(command, replyPayload(false, refusal.code, refusal.message, std::nullopt));
    if (unit)
        _hooks.event(*unit, refusalEventPayload(secondsSinceEpoch(), command.command, refusal.code,
                                                refusal.message, command.commander));
}

void PanelRemoteWrites::answerWritten(const Written& written,
                                      const std::optional<ReplyValue>& readBack) {
    if (written.stoppedBecause)
        answer(written.command,
               replyPayload(false, reply_code::STOPPED, *written.stoppedBecause, readBack));
    else
        answer(written.command, replyPayload(true, reply_code::OK, "sent", readBack));
}

// Without a response topic no reply goes out, but the place is still given back. The test keeps
// the count from wrapping below 0.
void PanelRemoteWrites::answer(const RemoteCommand& command, const std::string& payload) {
    if (!command.responseTopic.empty()) _hooks.reply(command, payload);
    if (_waiting.load() > 0) --_waiting;
}

}  // namespace kalvix
