#pragma once
// A real mosquitto broker on 127.0.0.1 with a generated configuration (no
// persistence: a broker killed and started again has lost every retained
// message, as one that lost its disk would), and a real MQTT 5 subscriber that
// keeps what arrives. Tests that need them skip when mosquitto is not
// installed (Debian package "mosquitto"; scripts/setup.sh installs it).
//
// A broker may also check who connects: a password file (made with
// mosquitto_passwd), an ACL file, and a TLS listener whose certificate comes
// from a CA made by openssl when the broker starts, in its temporary folder.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/mqtt_test_client.h"

namespace kalvix::test {

// What a broker checks; by default nothing (anonymous clients welcome).
struct BrokerSecurity {
    // Users and their passwords. With any, mosquitto refuses anonymous clients.
    std::vector<std::pair<std::string, std::string>> users{};
    // The acl_file's text; empty for none.
    std::string acl{};
    // A second listener, with TLS (tlsPort()).
    bool tls = false;
};

class MosquittoBroker {
  public:
    // The installed program, or absent.
    static std::optional<std::string> program();

    // Starts on a free port; returns once it listens. Throws std::runtime_error
    // when mosquitto does not come up.
    explicit MosquittoBroker(BrokerSecurity security = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int port() const { return _port; }
    // With BrokerSecurity::tls: the TLS listener and the CA that signed its
    // certificate (for 127.0.0.1).
    int tlsPort() const { return _tlsPort; }
    const std::string& caFile() const { return _caFile; }
    // A CA of its own, which signed nothing this broker shows: a client that
    // trusts only it must refuse the broker.
    std::string unrelatedCaFile();
    const std::string& folder() const { return _folder; }
    // Ends the broker at once (SIGKILL): every client's connection drops.
    void kill();
    // Starts it again on the same port, with nothing retained.
    void start();
    // Holds the broker (SIGSTOP): connections are accepted by the system but
    // nothing is answered, until resume().
    void pause();
    void resume();

  private:
    void _writeSecurity(std::ostream& config);
    // Makes NAME.key and a self-signed NAME.crt in the folder; returns the latter.
    std::string _makeCa(const std::string& name);

    const BrokerSecurity _security;
    std::string _folder;
    int _port = 0;
    int _tlsPort = 0;
    std::string _caFile;
    std::unique_ptr<ChildProcess> _process;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttSubscriber {
  public:
    // Connects to the broker at `port` and subscribes to `filter`; returns
    // once the broker confirmed the subscription. Throws std::runtime_error.
    MqttSubscriber(int port, const std::string& filter, const MqttLogin& login = {});
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // The first message so far, or to come within `timeout`, that `wanted`
    // accepts.
    std::optional<MqttMessage> waitFor(const std::function<bool(const MqttMessage&)>& wanted,
                                       std::chrono::milliseconds timeout);
    // The first one on `topic` whose payload holds `part`.
    std::optional<MqttMessage> waitFor(const std::string& topic, const std::string& part,
                                       std::chrono::milliseconds timeout);
    // Every message so far, in the order of arrival.
    std::vector<MqttMessage> messages() const;

  private:
    void keep(const mosquitto_message& message);

    // Guards _messages.
    mutable std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<MqttMessage> _messages;
    // Last: its network thread fills the members above until it is gone.
    MqttTestClient _client;
};

}  // namespace kalvix::test

// For the first line of a test that needs mosquitto.
#define KALVIX_SKIP_WITHOUT_MOSQUITTO()                                                   \
    do {                                                                                  \
        if (!::kalvix::test::MosquittoBroker::program())                                  \
            GTEST_SKIP() << "mosquitto is not installed (apt-get install mosquitto, or "  \
                            "scripts/setup.sh); the publishing tests need a real broker"; \
    } while (false)
