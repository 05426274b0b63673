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

MqttCommander::MqttCommander(int port, const std::string& replyTopic) {
    mosquitto_lib_init();
    _client = mosquitto_new(nullptr, true, this);
    if (!_client) throw std::runtime_error("mosquitto_new failed");
    mosquitto_int_option(_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_message_v5_callback_set(_client, &MqttCommander::onMessage);
    mosquitto_subscribe_v5_callback_set(_client, &MqttCommander::onSubscribe);
    mosquitto_publish_v5_callback_set(_client, &MqttCommander::onPublish);
    if (mosquitto_connect(_client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe_v5(_client, nullptr, replyTopic.c_str(), 1, 0, nullptr) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(_client) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(_client);
        throw std::runtime_error("cannot subscribe to " + replyTopic);
    }
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, CONFIRMATION, [this] { return _subscribed; }))
        throw std::runtime_error("the broker did not confirm the subscription to " + replyTopic);
}

MqttCommander::~MqttCommander() {
    mosquitto_disconnect(_client);
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
}

void MqttCommander::publish(const std::string& topic, const std::string& payload,
                            const CommandOptions& options) {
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
    if (options.expirySeconds)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     *options.expirySeconds);
    int messageId = 0;
    const int error =
        mosquitto_publish_v5(_client, &messageId, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, options.retain, properties);
    mosquitto_property_free_all(&properties);
    if (error != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot publish to " + topic + ": " + mosquitto_strerror(error));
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

void MqttCommander::onMessage(mosquitto*, void* self, const mosquitto_message* message,
                              const mqtt5__property* properties) {
    auto& commander = *static_cast<MqttCommander*>(self);
    CommandReply reply{message->topic,
                       {},
                       std::string(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen))};
    void* data = nullptr;
    std::uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false) &&
        data) {
        reply.correlation.assign(static_cast<const char*>(data), length);
        std::free(data);
    }
    {
        std::lock_guard lock(commander._mutex);
        commander._replies.push_back(std::move(reply));
    }
    commander._changed.notify_all();
}

void MqttCommander::onSubscribe(mosquitto*, void* self, int, int, const int*,
                                const mqtt5__property*) {
    auto& commander = *static_cast<MqttCommander*>(self);
    {
        std::lock_guard lock(commander._mutex);
        commander._subscribed = true;
    }
    commander._changed.notify_all();
}

void MqttCommander::onPublish(mosquitto*, void* self, int messageId, int, const mqtt5__property*) {
    auto& commander = *static_cast<MqttCommander*>(self);
    {
        std::lock_guard lock(commander._mutex);
        commander._acknowledged.push_back(messageId);
    }
    commander._changed.notify_all();
}

}  // namespace kalvix::test
