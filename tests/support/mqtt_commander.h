#pragma once
// A real MQTT 5 client that sends commands as a remote commander does: with a
// response topic, correlation data, a user property naming itself and, if
// asked, an expiry interval or the retain flag; it keeps the answers that
// come back on its response topic with their correlation data.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/mqtt_test_client.h"

namespace kalvix::test {

struct CommandOptions {
    std::string responseTopic{};  // empty: none
    std::string correlation{};    // empty: none
    std::string client{};         // the "client" user property; empty: none
    std::optional<std::uint32_t> expirySeconds{};
    bool retain = false;
};

struct CommandReply {
    std::string topic;
    std::string correlation;
    std::string payload;
};

class MqttCommander {
  public:
    // Connects to the broker at `port` and subscribes to `replyTopic`;
    // returns once the broker confirmed it. Throws std::runtime_error.
    MqttCommander(int port, const std::string& replyTopic);
    ~MqttCommander();
    MqttCommander(const MqttCommander&) = delete;
    MqttCommander& operator=(const MqttCommander&) = delete;

    // Publishes at QoS 1 and returns once the broker has taken it. Throws
    // std::runtime_error.
    void publish(const std::string& topic, const std::string& payload,
                 const CommandOptions& options);
    // The answer with this correlation data, so far or within `timeout`.
    std::optional<CommandReply> waitForReply(const std::string& correlation,
                                             std::chrono::milliseconds timeout);
    std::vector<CommandReply> replies() const;

  private:
    void keep(const mosquitto_message& message, const mqtt5__property* properties);
    void acknowledged(int messageId);

    // Guards _replies and _acknowledged.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<CommandReply> _replies;
    std::vector<int> _acknowledged;
    // Last: its network thread fills the members above until it is gone.
    MqttTestClient _client;
};

}  // namespace kalvix::test
