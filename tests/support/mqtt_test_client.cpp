/*
 * Wraps a libmosquitto client whose network thread starts in the constructor, which then blocks
 * until onSubscribe() has set _subscribed. The static callbacks get the object back through the
 * user pointer and pass messages and publication ids to the owner's functions. Teardown has a
 * fixed order: disconnect, join the thread, destroy the handle.
 */
#include "support/mqtt_test_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace kalvix::test {
namespace {

// Generous: the machine may be busy with other builds.
constexpr auto CONFIRMATION = std::chrono::seconds(30);

}  // namespace

MqttTestClient::MqttTestClient(int port, const std::string& filter, const MqttLogin& login,
                               OnMessage onMessage, OnPublished onPublished)
    : _onMessage(std::move(onMessage)), _onPublished(std::move(onPublished)) {
    mosquitto_lib_init();
    // A null id lets the library generate one, which it accepts only together with a clean session
    // (true). The last argument comes back as self in the callbacks.
    _client = mosquitto_new(nullptr, true, this);
    if (!_client) throw std::runtime_error("mosquitto_new failed");
    // The protocol version has to be chosen before connecting.
    mosquitto_int_option(_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // An empty password becomes null, so the user name is sent without a password rather than with
    // an empty one.
    if (!login.username.empty())
        mosquitto_username_pw_set(_client, login.username.c_str(),
                                  login.password.empty() ? nullptr : login.password.c_str());
    if (!login.caFile.empty())
        mosquitto_tls_set(_client, login.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Registered before the network thread starts, so that the subscription's confirmation cannot
    // arrive without a handler.
    mosquitto_message_v5_callback_set(_client, &MqttTestClient::onMessage);
    mosquitto_subscribe_v5_callback_set(_client, &MqttTestClient::onSubscribe);
    mosquitto_publish_v5_callback_set(_client, &MqttTestClient::onPublish);
    // Each step runs only if the one before succeeded, with the thread started last. On failure no
    // thread is running, and destroying the handle is enough.
    if (mosquitto_connect(_client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe_v5(_client, nullptr, filter.c_str(), 1, 0, nullptr) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(_client) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(_client);
        throw std::runtime_error(std::string("cannot subscribe to ") + filter);
    }
    bool subscribed = false;
    {
        std::unique_lock lock(_mutex);
        // The confirmation may already be in by now; the predicate sees the flag and returns
        // without waiting.
        subscribed =
            _subscribedChanged.wait_for(lock, CONFIRMATION, [this] { return _subscribed; });
    }
    if (!subscribed) {
        // No destructor runs for an object whose constructor throws: the
        // network thread must end here, before the owner's members it fills.
        mosquitto_disconnect(_client);
        mosquitto_loop_stop(_client, false);
        mosquitto_destroy(_client);
        throw std::runtime_error(std::string("the broker did not confirm the subscription to ") +
                                 filter);
    }
}

MqttTestClient::~MqttTestClient() {
    // Without force, mosquitto_loop_stop joins a thread that ends only after a disconnect, so this
    // call must come first. The handle goes last because the thread uses it until it is joined.
    mosquitto_disconnect(_client);
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
}

void MqttTestClient::onMessage(mosquitto*, void* self, const mosquitto_message* message,
                               const mqtt5__property* properties) {
    static_cast<MqttTestClient*>(self)->_onMessage(*message, properties);
}

void MqttTestClient::onSubscribe(mosquitto*, void* self, int, int, const int*,
                                 const mqtt5__property*) {
    auto& client = *static_cast<MqttTestClient*>(self);
    {
        std::lock_guard lock(client._mutex);
        client._subscribed = true;
    }
    client._subscribedChanged.notify_all();
}

void MqttTestClient::onPublish(mosquitto*, void* self, int messageId, int, const mqtt5__property*) {
    auto& client = *static_cast<MqttTestClient*>(self);
    // The callback is optional, and calling an empty std::function would throw. onMessage() makes
    // no such check, so the owner must supply that one.
    if (client._onPublished) client._onPublished(messageId);
}

}  // namespace kalvix::test
