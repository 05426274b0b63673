#pragma once
// The part every MQTT 5 client of the tests shares: a libmosquitto client
// that logs in, subscribes to one filter at QoS 1 and has its network thread
// running, made only once the broker confirmed the subscription, so that no
// message published after it is missed. What arrives, and which of its own
// publications the broker took, go to its owner's callbacks on that thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace kalvix::test {

// How a client logs in; empty parts are left out.
struct MqttLogin {
    std::string username{};
    std::string password{};
    // With it, the connection goes to the TLS port, checked against this CA.
    std::string caFile{};
};

class MqttTestClient {
  public:
    using OnMessage =
        std::function<void(const mosquitto_message& message, const mqtt5__property* properties)>;
    using OnPublished = std::function<void(int messageId)>;

    // Connects to the broker at `port` and subscribes to `filter`; returns
    // once the broker confirmed it. The callbacks run on the client's network
    // thread from then until the destructor, so what they touch must outlive
    // this object (declare it after that in the owner). Throws
    // std::runtime_error.
    MqttTestClient(int port, const std::string& filter, const MqttLogin& login, OnMessage onMessage,
                   OnPublished onPublished = {});
    // Disconnects and stops the network thread.
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient&) = delete;
    MqttTestClient& operator=(const MqttTestClient&) = delete;

    // For publishing; owned by this object.
    mosquitto* handle() const { return _client; }

  private:
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property* properties);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*, const mqtt5__property*);
    static void onPublish(mosquitto*, void* self, int messageId, int, const mqtt5__property*);

    OnMessage _onMessage;
    OnPublished _onPublished;
    // Guards _subscribed, set by the network thread.
    std::mutex _mutex;
    std::condition_variable _subscribedChanged;
    bool _subscribed = false;
    mosquitto* _client = nullptr;
};

}  // namespace kalvix::test
