#pragma once
// The gateway's polling loop: every known unit's panel commands, address by
// address, a pause after each pass, each unit's results handed to the
// publisher as soon as its commands are read. A bus that went away is opened
// again after a delay that doubles up to RECONNECT_DELAY_MAX; the broker is
// the publisher's business and never holds the loop up. Remote writes are
// served between two units' polls and while the loop pauses.
#include <chrono>
#include <optional>
#include <set>
#include <ostream>
#include <vector>

#include "host/bus_session.h"
#include "host/interrupt.h"
#include "mqtt/mqtt_publisher.h"
#include "remote_writes.h"

namespace kalvix::gateway {

class GatewayPoller {
  public:
    static constexpr std::chrono::seconds RECONNECT_DELAY_MIN{1};
    static constexpr std::chrono::seconds RECONNECT_DELAY_MAX{30};

    // Hears the units' losses and returns from now on; `log` gets a line for
    // each change of the bus.
    // How often a pause looks for remote writes to serve.
    static constexpr std::chrono::milliseconds SERVE_SLICE{50};

    GatewayPoller(BusSession& session, MqttPublisher& publisher, RemoteWrites& remote,
                  double intervalSeconds, const InterruptRequest& interrupt,
                  std::ostream& log);
    ~GatewayPoller();
    GatewayPoller(const GatewayPoller&) = delete;
    GatewayPoller& operator=(const GatewayPoller&) = delete;

    // Until a stop is requested. Serial errors other than the stop are taken
    // as a lost bus.
    void run();

  private:
    // Opens the bus when it is not connected; true once a unit answers.
    bool _ensureConnected();
    void _pass();
    // Waits `pause` unless a stop is requested, serving remote writes meanwhile.
    void _pauseServing(std::chrono::duration<double> pause, bool busUp);
    std::vector<std::optional<Measurement>> _pollUnit(Address address);

    BusSession& _session;
    MqttPublisher& _publisher;
    RemoteWrites& _remote;
    const std::chrono::duration<double> _interval;
    const InterruptRequest& _interrupt;
    std::ostream& _log;
    std::vector<CommandPtr> _commands;
    // The units whose last poll failed, so that the log says so once.
    std::set<Address> _failing;
    bool _connected = false;
    std::chrono::seconds _reconnectDelay = RECONNECT_DELAY_MIN;
};

}  // namespace kalvix::gateway
