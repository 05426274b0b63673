#pragma once
// Publishes the bus to an MQTT broker (MQTT 5), beside the recorder: every
// unit's newest values, its detection, loss and return, the quantity table,
// and whether this publisher is online. Topics under
// <prefix>/<gateway>/:
//
//   $state           "online"; "lost" as the last will; "offline" after stop()
//                    (JSON strings, retained, QoS 1)
//   $meta            the quantity table (retained, QoS 1)
//   <unit>/state     the unit's values after each pass (retained, QoS 0)
//   <unit>/event     detected, lost, found (QoS 1)
//
// Given a command listener it also takes remote writes, <unit>/set/<COMMAND>
// (mqtt/mqtt_commands.h), and hands each to the listener as it comes;
// the answers go back through publishReply().
//
// The network is libmosquitto's own thread's business: the callers (the
// polling thread, the window) only hand a message over under a short lock,
// and never wait for the broker. While the broker is away nothing goes to the
// library (it would keep every QoS 1 message without bound); this keeps the
// newest state of each unit and the newest EVENT_RING events instead, and
// hands them over as soon as the broker is back.
//
// No toolkit: the panel and the headless gateway both use it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/mqtt_commands.h"
#include "mqtt/mqtt_messages.h"
#include "formats/config.h"
#include "link/measurement.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace kalvix {

// The settings cannot be used (a password file that cannot be read, TLS
// files the library refuses); what() says which.
class MqttSetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class MqttPublisher {
  public:
    enum class BrokerState {
        Connecting,  // not yet connected, or trying again after a loss
        Connected,   // everything kept while away has been handed over
        Refused,     // the broker answered but refused us; the reason says why
        // No change of state: the broker did not take a message (its
        // acknowledgement said why, e.g. the ACL does not let us write
        // there). The reason is "<topic>: <the broker's reason>". Only QoS 1
        // messages are acknowledged, so denied unit states go unseen.
        Denied,
    };
    // The reason of a refusal when tls_ca did not sign the broker's certificate.
    static constexpr std::string_view UNTRUSTED_CERTIFICATE =
        "the broker's certificate is not signed by tls_ca";
    // Called on the library's network thread (and once on the constructor's
    // thread, with Connecting); it must not block. After Refused the library
    // tries no more: a log-in or a CA the broker refused stays refused.
    using StateListener = std::function<void(BrokerState state, const std::string& reason)>;
    // Called on the library's network thread with each remote write; it must
    // not block (nor touch the bus: it only hands the command over).
    using CommandListener = std::function<void(RemoteCommand command)>;

    // Events kept while the broker is away; older ones are dropped.
    static constexpr std::size_t EVENT_RING = 1000;
    // How long stop() waits for the broker to take "offline".
    static constexpr std::chrono::seconds OFFLINE_PATIENCE{5};
    // The library tries again after 1 s, doubling up to this.
    static constexpr unsigned RECONNECT_DELAY_MAX_SECONDS = 30;

    // Starts the network thread and the connection to the broker, and returns
    // at once: a broker that is away is tried again and again in the
    // background. Throws MqttSetupError.
    // Without a command listener nothing is subscribed to.
    MqttPublisher(MqttSettings settings, StateListener listener = {},
                  CommandListener commands = {});
    // Stops as stop() does.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Any thread; never waits for the network. One pass's results of the
    // unit at `address`.
    void publishPass(Address address, const std::vector<std::optional<Measurement>>& pass);
    // Any thread; never waits for the network. "detected", "lost", "found".
    void publishEvent(Address address, std::string_view event);

    // Any thread; never waits for the network. The answer to a remote write,
    // with its correlation data; dropped while the broker is away (the
    // commander waits for it no longer than it cares to).
    void publishReply(const std::string& topic, const std::string& correlation,
                      const std::string& payload);
    // Any thread; an event of the unit at `address` with a payload of its own.
    void publishEventPayload(Address address, std::string payload);

    // Publishes "offline", waits for the broker to take it (OFFLINE_PATIENCE
    // at most), disconnects and ends the network thread. Later calls publish
    // nothing. Repeats change nothing.
    void stop();

    // "<prefix>/<gateway>/".
    const std::string& root() const { return _root; }
    // Events waiting for the broker to come back.
    std::size_t waitingEvents() const;
    bool connected() const;

  private:
    struct Event {
        std::string topic;
        std::string payload;
    };

    static void onConnect(mosquitto* client, void* self, int reason, int flags,
                          const mqtt5__property* properties);
    static void onDisconnect(mosquitto* client, void* self, int reason,
                             const mqtt5__property* properties);
    static void onPublish(mosquitto* client, void* self, int messageId, int reason,
                          const mqtt5__property* properties);
    static void onLog(mosquitto* client, void* self, int level, const char* text);
    static void onMessage(mosquitto* client, void* self, const mosquitto_message* message,
                          const mqtt5__property* properties);

    // `_mutex` held. False when the library did not take it.
    bool _send(const std::string& topic, const std::string& payload, int qos, bool retain,
               int* messageId = nullptr);
    void _tell(BrokerState state, const std::string& reason);

    const MqttSettings _settings;
    const std::string _root;
    const StateListener _listener;
    const CommandListener _commands;
    const std::string _meta;
    mosquitto* _client = nullptr;

    // Guards every member below it; also held while a message goes to the
    // library, so that a state handed over on reconnecting can never overtake
    // a newer one of the same unit.
    mutable std::mutex _mutex;
    std::condition_variable _acknowledged;
    bool _connected = false;
    bool _stopped = false;
    // Per unit topic: the folded values and the newest state.
    std::map<std::string, UnitSnapshot> _units;
    std::map<std::string, std::string> _states;
    std::deque<Event> _events;
    // Message ids of QoS 1 messages the broker has acknowledged since stop() began.
    std::set<int> _acks;
    // Topics of QoS 1 messages handed to the library and not yet
    // acknowledged, by message id: a denial names the topic.
    std::map<int, std::string> _unacknowledged;
    // The broker's last answer refused us: the loss of the connection that
    // follows is no news, the refusal stays what the listener last heard.
    bool _refused = false;
};

}  // namespace kalvix
