/*
 * Keeps a broker connection on libmosquitto's network thread and publishes states, events and
 * replies through it. Callers fold passes and hand over events on their own threads, while the
 * static callbacks run on the network thread; _mutex guards the flags, maps and queue they share.
 * States are remembered per topic and sent again on each successful connect, and events that
 * cannot be sent wait in a bounded queue. The listener is called without the mutex held. stop()
 * ends it all in a fixed order, and later publish calls do nothing.
 */
#include "mqtt/mqtt_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <utility>

namespace kalvix {
namespace {

// Seconds between keep-alive pings: a broker notices a gateway gone without
// a word (and publishes its will) within one and a half of these.
constexpr int KEEPALIVE_SECONDS = 10;
constexpr int QOS_AT_MOST_ONCE = 0;
// At this level the broker acknowledges a message by its id, which the record in _unacknowledged
// and the wait in stop() rely on.
constexpr int QOS_AT_LEAST_ONCE = 1;

// JSON strings, so that a reader that parses every topic as JSON can read
// this one too.
constexpr std::string_view ONLINE = "\"online\"";
// The last will: the broker publishes it when the connection ends without a normal disconnect.
constexpr std::string_view LOST = "\"lost\"";
constexpr std::string_view OFFLINE = "\"offline\"";

// The array starts zeroed and gethostname() is offered one byte less than its size, so the name is
// terminated even if it was cut short.
std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "kalvix";
    return name;
}

// Prefix "lab" and gateway "g1" give "lab/g1/"; an empty prefix gives "g1/" with no leading slash.
// The trailing slash lets callers append a level directly.
std::string topicRoot(const MqttSettings& settings) {
    std::string root = settings.prefix;
    if (!root.empty()) root += '/';
    root += settings.gateway.empty() ? hostName() : settings.gateway;
    root += '/';
    return root;
}

// Only the first line counts, and a CR left by a Windows line ending is dropped. A file with no
// content at all throws, while a blank first line gives an empty password.
std::string readPassword(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        throw MqttSetupError("cannot read the password file " + path);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// mosquitto_lib_init() has to run before any client is created; the once flag lets several
// publishers be constructed, even from different threads.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// Everything that shapes the connection (protocol version, callbacks, will, credentials, TLS) is
// set before the network thread starts. Setup errors throw MqttSetupError; an unreachable broker
// does not.
MqttPublisher::MqttPublisher(MqttSettings settings, StateListener listener,
                             CommandListener commands)
    : _settings(std::move(settings)),
      _root(topicRoot(_settings)),
      _listener(std::move(listener)),
      _commands(std::move(commands)),
      _meta(metaPayload()) {
    initialiseLibrary();
    const std::string password =
        _settings.passwordFile.empty() ? std::string() : readPassword(_settings.passwordFile);
    // A null id lets the library make one up, which needs the clean start asked for here. The
    // callbacks get this pointer back as self.
    _client = mosquitto_new(_settings.clientId.empty() ? nullptr : _settings.clientId.c_str(), true,
                            this);
    if (!_client) throw MqttSetupError("cannot create the MQTT client");
    // A constructor that throws never reaches the destructor, so the client is destroyed here
    // before the exception leaves.
    const auto fail = [this](const std::string& what, int error) {
        mosquitto_destroy(_client);
        _client = nullptr;
        throw MqttSetupError(what + ": " + mosquitto_strerror(error));
    };
    mosquitto_int_option(_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(_client, &MqttPublisher::onConnect);
    mosquitto_disconnect_v5_callback_set(_client, &MqttPublisher::onDisconnect);
    mosquitto_publish_v5_callback_set(_client, &MqttPublisher::onPublish);
    mosquitto_log_callback_set(_client, &MqttPublisher::onLog);
    // Without a command listener no message callback is set, and onConnect() does not subscribe
    // either.
    if (_commands) mosquitto_message_v5_callback_set(_client, &MqttPublisher::onMessage);
    // Retries start one second apart and back off exponentially up to the maximum.
    mosquitto_reconnect_delay_set(_client, 1, RECONNECT_DELAY_MAX_SECONDS, true);
    const std::string stateTopic = _root + "$state";
    // The will travels with the connect request, so it must be set before connecting. It is
    // retained, so that a later subscriber sees the gateway as lost too.
    if (const int error =
            mosquitto_will_set_v5(_client, stateTopic.c_str(), static_cast<int>(LOST.size()),
                                  LOST.data(), QOS_AT_LEAST_ONCE, true, nullptr))
        fail("cannot set the last will", error);
    if (!_settings.username.empty()) {
        if (const int error = mosquitto_username_pw_set(
                _client, _settings.username.c_str(),
                _settings.passwordFile.empty() ? nullptr : password.c_str()))
            fail("cannot set the user name", error);
    }
    if (!_settings.tlsCa.empty()) {
        const auto orNull = [](const std::string& path) {
            return path.empty() ? nullptr : path.c_str();
        };
        if (const int error =
                mosquitto_tls_set(_client, _settings.tlsCa.c_str(), nullptr,
                                  orNull(_settings.tlsCert), orNull(_settings.tlsKey), nullptr))
            fail("cannot use the TLS files", error);
    }
    _tell(BrokerState::Connecting, {});
    // The loop first, so that its thread is there to try again when the
    // first attempt fails.
    if (const int error = mosquitto_loop_start(_client))
        fail("cannot start the MQTT network thread", error);
    // A broker that is away now is no failure: the network thread keeps trying.
    mosquitto_connect_async(_client, _settings.host.c_str(), _settings.port, KEEPALIVE_SECONDS);
}

MqttPublisher::~MqttPublisher() { stop(); }

// The pass is folded in even while disconnected; onConnect() then sends the newest state of each
// topic, not the passes in between.
void MqttPublisher::publishPass(Address address,
                                const std::vector<std::optional<Measurement>>& pass) {
    const std::string topic = _root + unitLevel(address) + "/state";
    std::lock_guard lock(_mutex);
    if (_stopped) return;
    std::string& state = _states[topic];
    state = _units[topic].fold(pass);
    if (_connected) _send(topic, state, QOS_AT_MOST_ONCE, true);
}

void MqttPublisher::publishEvent(Address address, std::string_view event) {
    publishEventPayload(address, eventPayload(secondsSinceEpoch(), event));
}

// An event is queued when there is no connection or the library does not take it. _send() leaves
// the message untouched, so it can still be moved into the queue.
void MqttPublisher::publishEventPayload(Address address, std::string payload) {
    Event message{_root + unitLevel(address) + "/event", std::move(payload)};
    std::lock_guard lock(_mutex);
    if (_stopped) return;
    if (_connected && _send(message.topic, message.payload, QOS_AT_LEAST_ONCE, false)) return;
    _events.push_back(std::move(message));
    // Beyond EVENT_RING entries the oldest event gives way to the newest.
    if (_events.size() > EVENT_RING) _events.pop_front();
}

// Unlike an event, a reply is not kept for later: without a connection it is dropped.
void MqttPublisher::publishReply(const std::string& topic, const std::string& correlation,
                                 const std::string& payload) {
    mosquitto_property* properties = nullptr;
    if (!correlation.empty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<std::uint16_t>(correlation.size()));
    {
        std::lock_guard lock(_mutex);
        if (!_stopped && _connected)
            mosquitto_publish_v5(_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), QOS_AT_LEAST_ONCE, false, properties);
    }
    // The property list remains ours whether or not anything was published, so it is freed on both
    // paths.
    mosquitto_property_free_all(&properties);
}

// A second call returns early, so calling it before the destructor does is fine. It must not run
// on the network thread, which it waits for.
void MqttPublisher::stop() {
    if (!_client) return;
    {
        std::unique_lock lock(_mutex);
        if (_stopped) return;
        // Set before the offline message is sent, because onPublish() records acknowledgements
        // only once this is true.
        _stopped = true;
        int offline = 0;
        if (_connected &&
            _send(_root + "$state", std::string(OFFLINE), QOS_AT_LEAST_ONCE, true, &offline)) {
            // The wait releases the mutex so that onPublish() can enter the id. It ends with the
            // acknowledgement, a lost connection or the timeout, whichever comes first.
            _acknowledged.wait_for(lock, OFFLINE_PATIENCE,
                                   [&] { return _acks.count(offline) > 0 || !_connected; });
        }
    }
    // A normal disconnect: the broker drops the will instead of publishing "lost".
    mosquitto_disconnect_v5(_client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // Waits for the network thread to finish, which needs the disconnect above. The mutex is
    // already released, as a callback still waiting for it would keep that thread from ending.
    // Only then can the client be destroyed.
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
    _client = nullptr;
}

std::size_t MqttPublisher::waitingEvents() const {
    std::lock_guard lock(_mutex);
    return _events.size();
}

bool MqttPublisher::connected() const {
    std::lock_guard lock(_mutex);
    return _connected;
}

// The caller must hold _mutex. That also keeps onPublish() from looking up an id before it has
// been entered here. messageId is written only on success.
bool MqttPublisher::_send(const std::string& topic, const std::string& payload, int qos,
                          bool retain, int* messageId) {
    int id = 0;
    if (mosquitto_publish_v5(_client, &id, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain, nullptr) != MOSQ_ERR_SUCCESS)
        return false;
    if (qos > QOS_AT_MOST_ONCE) _unacknowledged[id] = topic;
    if (messageId) *messageId = id;
    return true;
}

void MqttPublisher::_tell(BrokerState state, const std::string& reason) {
    if (_listener) _listener(state, reason);
}

void MqttPublisher::onConnect(mosquitto*, void* self, int reason, int, const mqtt5__property*) {
    auto& publisher = *static_cast<MqttPublisher*>(self);
    // Zero means accepted. For a refusal, _refused keeps onDisconnect() from replacing the reason
    // just told with a plain Connecting.
    if (reason != 0) {
        {
            std::lock_guard lock(publisher._mutex);
            publisher._refused = true;
        }
        publisher._tell(BrokerState::Refused, mosquitto_reason_string(reason));
        return;
    }
    {
        std::lock_guard lock(publisher._mutex);
        // A connect that completes during stop() must not announce the gateway as online again.
        if (publisher._stopped) return;
        publisher._connected = true;
        publisher._refused = false;
        // Retained, so it replaces a "lost" or "offline" left on the topic earlier.
        publisher._send(publisher._root + "$state", std::string(ONLINE), QOS_AT_LEAST_ONCE, true);
        publisher._send(publisher._root + "$meta", publisher._meta, QOS_AT_LEAST_ONCE, true);
        // A retained command is never replayed to us, not after a restart
        // either; one published with the flag still shows it, to be refused.
        if (publisher._commands)
            mosquitto_subscribe_v5(
                publisher._client, nullptr, commandFilter(publisher._root).c_str(),
                QOS_AT_LEAST_ONCE,
                MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
        // The broker may have lost its retained states with a restart.
        for (const auto& [topic, state] : publisher._states)
            publisher._send(topic, state, QOS_AT_MOST_ONCE, true);
        // Oldest first, and an event leaves the queue only after the library has taken it. If one
        // fails, it and those behind it stay for the next connect.
        while (!publisher._events.empty()) {
            const Event& event = publisher._events.front();
            if (!publisher._send(event.topic, event.payload, QOS_AT_LEAST_ONCE, false)) break;
            publisher._events.pop_front();
        }
    }
    publisher._tell(BrokerState::Connected, {});
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int reason, const mqtt5__property*) {
    auto& publisher = *static_cast<MqttPublisher*>(self);
    bool stopped = false;
    bool refused = false;
    {
        // The flags are copied under the mutex so that the listener can be called after it is
        // released.
        std::lock_guard lock(publisher._mutex);
        publisher._connected = false;
        stopped = publisher._stopped;
        refused = publisher._refused;
    }
    // Wakes stop(), which has no acknowledgement to wait for once the connection is gone.
    publisher._acknowledged.notify_all();
    // After stop() the disconnect is ours: nothing is tried again. After a
    // refusal the broker hangs up; the next attempt's answer is the news.
    if (stopped || refused) return;
    publisher._tell(BrokerState::Connecting,
                    reason == 0 ? std::string() : mosquitto_strerror(reason));
}

void MqttPublisher::onPublish(mosquitto*, void* self, int messageId, int reason,
                              const mqtt5__property*) {
    auto& publisher = *static_cast<MqttPublisher*>(self);
    std::string topic;
    {
        std::lock_guard lock(publisher._mutex);
        // State messages go out at QoS 0 and are not entered here, so for them topic stays empty
        // and no denial is told.
        if (const auto sent = publisher._unacknowledged.find(messageId);
            sent != publisher._unacknowledged.end()) {
            topic = std::move(sent->second);
            publisher._unacknowledged.erase(sent);
        }
        if (publisher._stopped) publisher._acks.insert(messageId);
    }
    publisher._acknowledged.notify_all();
    // Reason codes from 128 on are refusals; the broker dropped the message.
    if (reason >= MQTT_RC_UNSPECIFIED && !topic.empty())
        publisher._tell(BrokerState::Denied, topic + ": " + mosquitto_reason_string(reason));
}

// A TLS handshake that fails reaches neither the connect nor the disconnect
// callback: the library only logs OpenSSL's reason.
void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
    constexpr std::string_view OPENSSL = "OpenSSL Error";
    const std::string_view line = text ? text : "";
    if (level != MOSQ_LOG_ERR || line.substr(0, OPENSSL.size()) != OPENSSL) return;
    auto& publisher = *static_cast<MqttPublisher*>(self);
    {
        std::lock_guard lock(publisher._mutex);
        // OpenSSL may log a chain of errors; the first one is the cause.
        if (publisher._refused) return;
        // Silences the rest of the chain and the disconnect that follows. Later handshake errors
        // stay silent too until a connect succeeds and clears it.
        publisher._refused = true;
    }
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    const std::string_view why = line.substr(line.rfind(':') + 1);
    publisher._tell(BrokerState::Refused, why == "certificate verify failed"
                                              ? std::string(UNTRUSTED_CERTIFICATE)
                                              : std::string("TLS: ") += why);
}

// Runs on the network thread, so a slow command listener holds up all MQTT traffic. _commands
// needs no check, since this callback is set only when there is one.
void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message,
                              const mqtt5__property* properties) {
    auto& publisher = *static_cast<MqttPublisher*>(self);
    if (auto command = remoteCommandOf(publisher._root, *message, properties))
        publisher._commands(std::move(*command));
}

}  // namespace kalvix
