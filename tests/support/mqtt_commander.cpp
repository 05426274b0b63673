/*
 * Sends commands over MQTT 5 and pairs them with what comes back. publish() and waitForReply() run
 * on the caller's thread and block there, while keep() and acknowledged() run on the client's
 * network thread and record replies and message ids. Both directions meet in two vectors under one
 * mutex and one condition variable, so each waiter tests its own condition again on every wake-up.
 */
#include "support/mqtt_commander.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kalvix::test {
namespace {

constexpr auto CONFIRMATION = std::chrono::seconds(30);

}  // namespace

MqttCommander::MqttCommander(int port, const std::string& replyTopic)
    : _client(
          port, replyTopic, {},
          [this](const mosquitto_message& message, const mqtt5__property* properties) {
              keep(message, properties);
          },
          [this](int messageId) { acknowledged(messageId); }) {}

MqttCommander::~MqttCommander() = default;

void MqttCommander::publish(const std::string& topic, const std::string& payload,
                            const CommandOptions& options) {
    // A null list is an empty one: each add call below allocates and links an entry, and with no
    // option set the message goes out without properties.
    mosquitto_property* properties = nullptr;
    if (!options.responseTopic.empty())
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                      options.responseTopic.c_str());
    if (!options.correlation.empty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      options.correlation.data(),
                                      static_cast<std::uint16_t>(options.correlation.size()));
    if (!options.client.empty())
        mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, "client",
                                           options.client.c_str());
    // Tested as an optional, not by value, so an expiry of 0 is still sent and differs from no
    // expiry.
    if (options.expirySeconds)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     *options.expirySeconds);
    int messageId = 0;
    const int error = mosquitto_publish_v5(_client.handle(), &messageId, topic.c_str(),
                                           static_cast<int>(payload.size()), payload.data(), 1,
                                           options.retain, properties);
    // libmosquitto does not take over the caller's list, so it is freed here, ahead of the throw
    // below, on success and failure alike.
    mosquitto_property_free_all(&properties);
    if (error != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot publish to " + topic + ": " + mosquitto_strerror(error));
    // The network thread may report the id before this lock is taken. Nothing is lost, because the
    // id stays in _acknowledged and wait_for checks the condition before it sleeps.
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, CONFIRMATION, [&] {
            return std::find(_acknowledged.begin(), _acknowledged.end(), messageId) !=
                   _acknowledged.end();
        }))
        throw std::runtime_error("the broker did not take the command on " + topic);
}

std::optional<CommandReply> MqttCommander::waitForReply(const std::string& correlation,
                                                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    std::optional<CommandReply> found;
    // The scan has no break, so among several replies with the same correlation the latest stored
    // one wins. The result of wait_for can be dropped, as found stays empty on a timeout. A zero
    // timeout still checks the replies already kept.
    _changed.wait_for(lock, timeout, [&] {
        for (const CommandReply& reply : _replies)
            if (reply.correlation == correlation) found = reply;
        return found.has_value();
    });
    return found;
}

std::vector<CommandReply> MqttCommander::replies() const {
    std::lock_guard lock(_mutex);
    return _replies;
}

void MqttCommander::keep(const mosquitto_message& message, const mqtt5__property* properties) {
    // Topic and payload are copied, since libmosquitto frees the message once the callback
    // returns.
    CommandReply reply{message.topic,
                       {},
                       std::string(static_cast<const char*>(message.payload),
                                   static_cast<std::size_t>(message.payloadlen))};
    void* data = nullptr;
    std::uint16_t length = 0;
    // The library hands out an allocated copy that must be released with free(). A message without
    // correlation data is kept too, with an empty correlation.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false) &&
        data) {
        reply.correlation.assign(static_cast<const char*>(data), length);
        std::free(data);
    }
    {
        std::lock_guard lock(_mutex);
        _replies.push_back(std::move(reply));
    }
    // Notified after the lock is released, so a woken waiter need not block on the mutex again.
    // Both kinds of waiter share _changed, hence notify_all.
    _changed.notify_all();
}

void MqttCommander::acknowledged(int messageId) {
    {
        std::lock_guard lock(_mutex);
        _acknowledged.push_back(messageId);
    }
    _changed.notify_all();
}

}  // namespace kalvix::test
