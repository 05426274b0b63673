// kalvix-gateway: polls one bus without a window and publishes every unit to
// an MQTT broker, for a service manager to run (one instance per port). Exit
// status 0 after SIGTERM or Ctrl-C, 1 when the configuration or the bus
// cannot be used, 2 for a usage error.
#include <atomic>
#include <iostream>
#include <memory>
#include <sstream>

#include "mqtt/mqtt_publisher.h"
#include "mqtt/remote_gate.h"
#include "driver/drivers.h"
#include "formats/audit_log.h"
#include "formats/config.h"
#include "formats/limits.h"
#include "gateway_options.h"
#include "gateway_poller.h"
#include "host/interrupt.h"
#include "remote_writes.h"
#include "host/bus_session.h"

namespace {

using namespace kalvix;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// One line per call, whole, whichever thread writes it.
void logLine(const std::string& text) {
    std::cerr << ("kalvix-gateway: " + text + "\n") << std::flush;
}

void logBroker(const MqttSettings& settings, MqttPublisher::BrokerState state,
               const std::string& reason) {
    std::ostringstream line;
    line << "broker " << settings.host << ":" << settings.port << ": ";
    switch (state) {
        case MqttPublisher::BrokerState::Connecting:
            line << "connecting";
            break;
        case MqttPublisher::BrokerState::Connected:
            line << "connected";
            break;
        case MqttPublisher::BrokerState::Refused:
            line << "refused";
            break;
        case MqttPublisher::BrokerState::Denied:
            line << "did not take a message";
            break;
    }
    if (!reason.empty()) line << " (" << reason << ")";
    logLine(line.str());
}

}  // namespace

int main(int argc, char** argv) {
    // First: from here on SIGTERM and Ctrl-C are a request to stop.
    InterruptRequest interrupt;
    gateway::GatewayOptions options;
    try {
        options = gateway::parseGatewayOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const gateway::UsageError& error) {
        std::cerr << "kalvix-gateway: " << error.what() << "\n" << gateway::gatewayUsage();
        return EXIT_USAGE;
    }
    if (options.help) {
        std::cout << gateway::gatewayUsage();
        return EXIT_SUCCESS;
    }
    if (options.version) {
        std::cout << "kalvix-gateway " << KALVIX_VERSION << "\n";
        return EXIT_SUCCESS;
    }
    try {
        const Config config = options.configFolder ? Config(*options.configFolder) : Config();
        const std::optional<MqttSettings> mqtt = config.mqtt();
        if (!mqtt) {
            logLine("ventaro.conf has no [mqtt] section: no broker to publish to");
            return EXIT_FAILED;
        }
        // Before the bus opens: a gateway that cannot know its limits takes no writes.
        const std::optional<std::string> limitsFile =
            options.limitsFile ? options.limitsFile : config.limitsFile();
        const Limits limits = limitsFile ? Limits::read(*limitsFile) : Limits();
        const std::optional<std::string> auditLogFile =
            options.auditLogFile ? options.auditLogFile : config.auditLogFile();
        const std::shared_ptr<AuditLog> auditLog =
            auditLogFile ? std::make_shared<AuditLog>(*auditLogFile) : nullptr;
        BusSession session(
            BusPort{options.port, options.single, options.baud},
            options.single ? std::nullopt : std::optional<std::vector<int>>(busAddresses()),
            interrupt);
        gateway::CommandInbox inbox;
        // Where a command the full inbox cannot take is answered; set once the
        // publisher exists (no command comes before it has subscribed).
        std::atomic<MqttPublisher*> answers{nullptr};
        MqttPublisher publisher(
            *mqtt,
            [settings = *mqtt](auto state, const std::string& reason) {
                logBroker(settings, state, reason);
            },
            [&inbox, &answers](RemoteCommand command) {
                const RemoteCommand refused = command;
                if (inbox.put(std::move(command))) return;
                logLine("refused a remote " + refused.command + " for " + refused.unit + " from " +
                        refused.commander + ": too many commands waiting");
                if (MqttPublisher* publisher = answers.load();
                    publisher && !refused.responseTopic.empty())
                    publisher->publishReply(
                        refused.responseTopic, refused.correlation,
                        busyReplyPayload());
            });
        answers = &publisher;
        gateway::RemoteWrites remote(inbox, limits, auditLog,
                                     session.drivers(), publisher,
                                     mqtt->clientId, std::cerr);
        logLine("publishing port " + session.port() + " under " + publisher.root());
        gateway::GatewayPoller poller(session, publisher, remote, options.intervalSeconds,
                                      interrupt, std::cerr);
        poller.run();
        publisher.stop();
        logLine("stopped");
    } catch (const std::exception& error) {
        // A configuration that cannot be read, broker settings that cannot be
        // used, a simulator that cannot start; a stop before the start.
        logLine(interrupt.raised() ? std::string("interrupted") : std::string(error.what()));
        return interrupt.raised() ? EXIT_SUCCESS : EXIT_FAILED;
    }
    return EXIT_SUCCESS;
}
