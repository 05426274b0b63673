#pragma once
// Remote writes taken by the panel while it holds the bus and publishes it:
// the same checks as the headless gateway's (mqtt/remote_gate.h), the
// write through the connection's queue like an operator's, ramped where the
// unit has a ramp, and the answer with the unit's read-back once a pass has
// read it after the write. GUI thread only, but for admit(), which the
// broker's thread calls before it hands a command over.
#include <wx/event.h>
#include <wx/timer.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/logs/panel_audit.h"
#include "connection/connections.h"
#include "mqtt/mqtt_commands.h"
#include "mqtt/remote_gate.h"
#include "link/measurement.h"

namespace kalvix {

class PanelRemoteWrites : public wxEvtHandler {
  public:
    // Commands handed over and not yet answered; one beyond is answered
    // "busy" at once: each allowed write takes a place in the bus's queue,
    // so a commander faster than the bus would otherwise grow it without end.
    static constexpr std::size_t MAX_WAITING = MAX_WAITING_REMOTE_COMMANDS;
    // How often commands that wait for their unit look again.
    static constexpr int RETRY_MS = 250;

    // How the panel sent a write.
    enum class Sent { Now, Ramping, Not };

    struct Hooks {
        // The connection the writes go through; null while there is none.
        std::function<Connection*()> connection;
        // The limits of the unit at `address`; null when none name it.
        std::function<const UnitLimits*(int address)> limits;
        // What the panel's passes say of the unit, on the watch's clock.
        std::function<const UnitWatch&(int address)> watch;
        std::function<double()> watchNow;
        // Whether the polling reads `command` of a unit.
        std::function<bool(const std::string& command)> polled;
        // Sends `write` as the panel sends an operator's value, audited
        // for `origin`.
        std::function<Sent(const RemoteWrite& write, const RemoteOrigin& origin)> send;
        // Audits a refused command (address 0 where the topic named no unit).
        std::function<void(const RemoteCommand& command, int address,
                           const std::optional<ParamValue>& value, const std::string& reason,
                           const RemoteOrigin& origin)>
            refused;
        // Publish an answer, and a unit's refusal event.
        std::function<void(const RemoteCommand& command, const std::string& payload)> reply;
        std::function<void(Address address, const std::string& payload)> event;
    };

    PanelRemoteWrites(Hooks hooks, std::string clientId);
    ~PanelRemoteWrites() override;
    PanelRemoteWrites(const PanelRemoteWrites&) = delete;
    PanelRemoteWrites& operator=(const PanelRemoteWrites&) = delete;

    // Any thread: whether one more command may be handed over; answer "busy"
    // when not. A command admitted must reach take().
    bool admit();
    // A command from the broker.
    void take(RemoteCommand command);
    // The values a pass read: read-backs, and units that answer again.
    void observe(const std::vector<Measurement>& arrived);
    // A ramp a remote write started at `address` is running: who asked for it.
    std::optional<RemoteOrigin> rampOrigin(int address) const;
    // The ramp at `address` ended, short of its goal when `stoppedBecause`.
    void rampEnded(int address, const std::optional<std::string>& stoppedBecause);
    // The connection ended: written commands are answered now, without a
    // read-back. Those waiting for their unit are refused with `heldToo`
    // (the panel let go of the bus), else they wait on while they may.
    void flush(bool heldToo = true);

  private:
    struct Written {
        RemoteCommand command;
        int address = 0;
        std::string name;
        bool ramp = false;
        std::optional<std::string> stoppedBecause;
        // When the write (or the ramp's end) had left the queue; 0 until then.
        std::shared_ptr<std::atomic<double>> sentAt = std::make_shared<std::atomic<double>>(0.0);
    };

    // False when the command must wait for its unit.
    bool serve(const RemoteCommand& command);
    void serveHeld();
    void refuse(const RemoteCommand& command, std::optional<Address> unit,
                const std::optional<ParamValue>& value, const RemoteRefusal& refusal);
    void answer(const RemoteCommand& command, const std::string& payload);
    // Marks the moment the queue passed its write; without a connection
    // there is no read-back to wait for.
    void mark(Written& written);
    void answerWritten(const Written& written, const std::optional<ReplyValue>& readBack);

    Hooks _hooks;
    const std::string _clientId;
    // Commands admitted and not yet answered; counted on the broker's thread.
    std::atomic<std::size_t> _waiting{0};
    // Commands with an expiry whose unit does not answer now, in arrival order.
    std::deque<RemoteCommand> _held;
    std::vector<Written> _written;
    wxTimer _retry;
};

}  // namespace kalvix
