#pragma once
// Publishing the bus to an MQTT broker from the panel, when ventaro.conf has
// an [mqtt] section: from the first time the window is connected until the
// operator disconnects or closes it, every pass of every unit goes to the
// broker as the gateway publishes it, with the units' detection, losses and
// returns. The results are handed over on the polling threads (the
// publisher only queues them); the status bar shows the broker's state in a
// field of its own. Remote writes to the bus are taken meanwhile, answered as
// the gateway answers them (PanelRemoteWrites). Without [mqtt] no object of
// this class exists.
#include <wx/event.h>
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/remote/panel_remote_writes.h"
#include "connection/events.h"
#include "connection/measurethread.h"
#include "mqtt/mqtt_publisher.h"

namespace kalvix {

class Frame;

class Publishing : public wxEvtHandler, private MeasurementObserver {
  public:
    // Adds the status field (the last one). GUI thread. `remote` without
    // its reply and event hooks, which this fills in.
    Publishing(Frame& frame, MqttSettings settings, PanelRemoteWrites::Hooks remote);
    // Publishes "offline" (the window is closing: its connections have
    // ended) and waits for the publisher to end.
    ~Publishing() override;
    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

    int statusField() const { return _statusField; }
    PanelRemoteWrites& remoteWrites() { return *_remote; }
    // Whether a publisher runs now.
    bool publishing() const;

    // The frame hands these on before it acts on them itself.
    void connectionChanged(const ConnectionStateChangedEvent& event);
    void healthChanged(const DriverHealthChangedEvent& event);

  private:
    // Polling threads.
    void observeMeasurement(const Observation& observation) override;

    // Ends the publisher on a thread of its own: "offline" waits for the
    // broker, the window does not.
    void retire();
    void show(MqttPublisher::BrokerState state, const wxString& reason);

    // The broker's thread: hands `command` over to the GUI thread.
    void commandArrived(RemoteCommand command);
    // The publisher now, or null.
    std::shared_ptr<MqttPublisher> publisher() const;

    Frame& _frame;
    const MqttSettings _settings;
    std::unique_ptr<PanelRemoteWrites> _remote;
    int _statusField = 0;
    // Units that answered since the publisher started: a unit answering is
    // "detected" the first time, "found" after a loss. GUI thread only.
    std::set<Address> _known;
    std::set<Address> _lost;
    // Guards _publisher, which the GUI thread replaces while the polling
    // threads publish through it.
    mutable std::mutex _mutex;
    std::shared_ptr<MqttPublisher> _publisher;
    // Ends publishers that were retired; joined before the next and at the end.
    std::thread _retiring;
};

}  // namespace kalvix
