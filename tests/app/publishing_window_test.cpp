// The panel publishing to a real mosquitto while it is connected to a
// kalvix-sim process, with the broker's state in the status bar.
#include <chrono>
#include <fstream>
#include <string>

#include "app/remote/publishing.h"
#include "support/mosquitto_broker.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

using namespace std::chrono_literals;

const std::string ROOT = "kalvix/v1/panel/";

class PublishingWindow : public WindowTest {
  protected:
    // Waits for the message while the window goes on handling its events.
    bool waitForMessage(MqttSubscriber& subscriber, const std::string& topic,
                        const std::string& part) {
        return waitFor([&] { return subscriber.waitFor(topic, part, 0ms).has_value(); }, 60000);
    }
    // Publishing under ROOT to `broker`.
    static MqttSettings settingsFor(const MosquittoBroker& broker) {
        MqttSettings settings;
        settings.host = "127.0.0.1";
        settings.port = broker.port();
        settings.gateway = "panel";
        return settings;
    }
};

TEST_F(PublishingWindow, PublishesWhileConnectedAndShowsTheBrokerInGerman) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    GermanScope german;
    MosquittoBroker broker;
    MqttSubscriber watcher(broker.port(), ROOT + "#");
    startSim();
    openWindow();
    _frame->publishTo(settingsFor(broker));
    const int field = _frame->publishing()->statusField();
    EXPECT_EQ(statusText(field), "MQTT: aus");

    connectThroughTheDialog();
    ASSERT_TRUE(waitForMessage(watcher, ROOT + "$state", "\"online\""));
    ASSERT_TRUE(waitForMessage(watcher, ROOT + "3/event", "\"detected\""));
    ASSERT_TRUE(waitForMessage(watcher, ROOT + "3/state", "\"stale\":false"));
    ASSERT_TRUE(waitForMessage(watcher, ROOT + "20/state", "\"LCT\":"));
    ASSERT_TRUE(waitFor([&] { return statusText(field) == "MQTT: verbunden"; }, 30000))
        << statusText(field);
    EXPECT_EQ(statusText(0), "Verbunden") << "the broker's state is a field of its own";

    click(_frame->disconnectButton());
    ASSERT_TRUE(waitForMessage(watcher, ROOT + "$state", "\"offline\""));
    EXPECT_TRUE(waitFor([&] { return statusText(field) == "MQTT: aus"; }, 30000))
        << statusText(field);
}

// The ACL lets this log-in write only another gateway's tree: the connection
// stands, and each message the broker drops is in the failure log.
TEST_F(PublishingWindow, AMessageTheBrokerDeniesIsInTheFailureLogInGerman) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    GermanScope german;
    MosquittoBroker broker(
        BrokerSecurity{{{"lab1", "lab1-secret"}}, "user lab1\ntopic readwrite kalvix/v1/lab1/#\n"});
    startSim();
    openWindow();
    MqttSettings settings = settingsFor(broker);
    settings.username = "lab1";
    settings.passwordFile = broker.folder() + "/password";
    std::ofstream(settings.passwordFile) << "lab1-secret\n";
    _frame->publishTo(settings);
    const int field = _frame->publishing()->statusField();

    connectThroughTheDialog();
    const auto logged = [this](const std::string& message) {
        for (const Failure& failure : _frame->failures().log().entries())
            if (failure.message == message) return true;
        return false;
    };
    for (const std::string topic : {"$state", "$meta"})
        EXPECT_TRUE(waitFor(
            [&] {
                return logged(std::string("MQTT: vom Broker nicht angenommen: ") + ROOT + topic +
                              ": Not authorized");
            },
            60000))
            << topic;
    EXPECT_EQ(statusText(field), "MQTT: verbunden");
}

// TLS with a CA that did not sign the broker's certificate: the field says
// so in German, whole.
TEST_F(PublishingWindow, AnUntrustedBrokerIsShownRefusedInGermanAndUnclipped) {
    KALVIX_SKIP_WITHOUT_MOSQUITTO();
    GermanScope german;
    MosquittoBroker broker(BrokerSecurity{{}, {}, true});
    startSim();
    openWindow();
    MqttSettings settings = settingsFor(broker);
    settings.port = broker.tlsPort();
    settings.tlsCa = broker.unrelatedCaFile();
    _frame->publishTo(settings);
    const int field = _frame->publishing()->statusField();

    connectThroughTheDialog();
    const wxString refused = wxString::FromUTF8(
        "MQTT: abgewiesen (das Zertifikat des Brokers ist nicht von tls_ca signiert)");
    ASSERT_TRUE(waitFor([&] { return statusText(field) == refused.utf8_string(); }, 60000))
        << statusText(field);
    wxStatusBar* bar = _frame->statusBar();
    wxRect rect;
    ASSERT_TRUE(bar->GetFieldRect(field, rect));
    EXPECT_LE(bar->GetTextExtent(refused).GetWidth(), rect.width);
}

}  // namespace
}  // namespace kalvix::test
