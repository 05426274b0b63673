#include "app/remote/publishing.h"

#include <wx/intl.h>
#include <wx/statusbr.h>

#include <utility>
#include <vector>

#include "app/window/frame.h"
#include "driver/drivers.h"

namespace kalvix {
namespace {

// Room for the field's borders and the resize grip beside the text.
constexpr int FIELD_MARGIN = 25;

wxString statusText(MqttPublisher::BrokerState state, const wxString& reason) {
    switch (state) {
        case MqttPublisher::BrokerState::Connecting:
            return _("MQTT: connecting");
        case MqttPublisher::BrokerState::Connected:
            return _("MQTT: connected");
        case MqttPublisher::BrokerState::Refused:
            if (reason.utf8_string() == MqttPublisher::UNTRUSTED_CERTIFICATE)
                return wxString::Format(_("MQTT: refused (%s)"),
                                        _("the broker's certificate is not signed by tls_ca"));
            return wxString::Format(_("MQTT: refused (%s)"), reason);
        case MqttPublisher::BrokerState::Denied:
            // A message, not a state: show() sends it to the failure log.
            break;
    }
    return {};
}

}  // namespace

Publishing::Publishing(Frame& frame, MqttSettings settings, PanelRemoteWrites::Hooks remote)
    : _frame(frame), _settings(std::move(settings)) {
    remote.reply = [this](const RemoteCommand& command, const std::string& payload) {
        if (const auto current = publisher())
            current->publishReply(command.responseTopic, command.correlation, payload);
    };
    remote.event = [this](Address address, const std::string& payload) {
        if (const auto current = publisher()) current->publishEventPayload(address, payload);
    };
    _remote = std::make_unique<PanelRemoteWrites>(std::move(remote), _settings.clientId);
    wxStatusBar* bar = _frame.statusBar();
    _statusField = bar->GetFieldsCount();
    std::vector<int> widths;
    for (int field = 0; field < _statusField; ++field) widths.push_back(bar->GetStatusWidth(field));
    widths.push_back(bar->GetTextExtent(_("MQTT: connecting")).GetWidth() + FIELD_MARGIN);
    bar->SetFieldsCount(_statusField + 1, widths.data());
    bar->SetStatusText(_("MQTT: off"), _statusField);
}

Publishing::~Publishing() {
    // Answered while there is a publisher to answer through.
    _remote->flush();
    std::shared_ptr<MqttPublisher> last;
    {
        std::lock_guard lock(_mutex);
        last = std::move(_publisher);
    }
    if (_retiring.joinable()) _retiring.join();
    if (last) last->stop();
}

bool Publishing::publishing() const { return publisher() != nullptr; }

std::shared_ptr<MqttPublisher> Publishing::publisher() const {
    std::lock_guard lock(_mutex);
    return _publisher;
}

void Publishing::commandArrived(RemoteCommand command) {
    if (!_remote->admit()) {
        if (const auto current = publisher(); current && !command.responseTopic.empty())
            current->publishReply(
                command.responseTopic, command.correlation,
                busyReplyPayload());
        return;
    }
    // The window's thread checks and sends it, as it sends an operator's value.
    CallAfter(
        [this, command = std::move(command)]() mutable { _remote->take(std::move(command)); });
}

void Publishing::connectionChanged(const ConnectionStateChangedEvent& event) {
    Connection* connection = _frame.connection();
    if (event.connected() && connection) {
        {
            std::lock_guard lock(_mutex);
            if (!_publisher) {
                try {
                    _publisher = std::make_shared<MqttPublisher>(
                        _settings,
                        [this](MqttPublisher::BrokerState state, const std::string& reason) {
                            CallAfter([this, state, reason = wxString::FromUTF8(reason)] {
                                show(state, reason);
                            });
                        },
                        [this](RemoteCommand command) { commandArrived(std::move(command)); });
                } catch (const MqttSetupError& error) {
                    _frame.statusBar()->SetStatusText(
                        wxString::Format(_("MQTT: refused (%s)"), wxString::FromUTF8(error.what())),
                        _statusField);
                    return;
                }
            }
        }
        // A connection's threads live as long as it; they are ended before
        // this object is, since the window disconnects before it goes.
        for (const auto& [id, thread] : connection->watcher().threads())
            thread->registerObserver(this);
        // Detection reports the units before the connection says it is
        // connected, so before there was a publisher to hear of them.
        std::vector<DriverState> answering;
        if (Drivers* drivers = connection->drivers())
            for (const auto& [address, driver] : drivers->drivers())
                if (driver->is_connected()) answering.push_back({address, true});
        healthChanged(DriverHealthChangedEvent(std::move(answering)));
        return;
    }
    if (event.connected()) return;
    // Nothing sent now is read back; what waits for its unit is refused
    // unless it may wait for the bus to come back.
    _remote->flush(!connection);
    // The operator disconnected: the presenter let go of the connection.
    // A lost bus keeps the publisher while it is tried again.
    if (!connection) retire();
}

void Publishing::healthChanged(const DriverHealthChangedEvent& event) {
    std::shared_ptr<MqttPublisher> publisher;
    {
        std::lock_guard lock(_mutex);
        publisher = _publisher;
    }
    if (!publisher) return;
    for (const DriverState& state : event.states()) {
        if (state.connected) {
            if (_known.insert(state.address).second)
                publisher->publishEvent(state.address, "detected");
            else if (_lost.erase(state.address) > 0)
                publisher->publishEvent(state.address, "found");
        } else if (_known.count(state.address) > 0 && _lost.insert(state.address).second) {
            publisher->publishEvent(state.address, "lost");
        }
    }
}

void Publishing::observeMeasurement(const Observation& observation) {
    std::vector<std::optional<Measurement>> pass;
    if (const auto* single = std::get_if<MeasureResult>(&observation))
        pass.push_back(*single);
    else
        pass = std::get<MeasurementBatch>(observation);
    Address address;
    bool any = false;
    for (const auto& measurement : pass) {
        if (!measurement) continue;
        address = measurement->address;
        any = true;
        break;
    }
    // A pass of nothing names no unit; the unit's loss is an event of its own.
    if (!any) return;
    std::lock_guard lock(_mutex);
    if (_publisher) _publisher->publishPass(address, pass);
}

void Publishing::retire() {
    std::shared_ptr<MqttPublisher> retired;
    {
        std::lock_guard lock(_mutex);
        retired = std::move(_publisher);
    }
    _known.clear();
    _lost.clear();
    if (!retired) return;
    if (_retiring.joinable()) _retiring.join();
    _retiring = std::thread([retired] { retired->stop(); });
    _frame.statusBar()->SetStatusText(_("MQTT: off"), _statusField);
}

void Publishing::show(MqttPublisher::BrokerState state, const wxString& reason) {
    if (!publishing()) return;
    // The connection stands, so the field keeps "connected"; the operator
    // learns from the failure log that the broker dropped what it was given.
    if (state == MqttPublisher::BrokerState::Denied) {
        _frame.failures().report(std::nullopt,
                                 wxString::Format(_("MQTT: the broker did not take %s"), reason));
        return;
    }
    const wxString text = statusText(state, reason);
    wxStatusBar* bar = _frame.statusBar();
    // A refusal's reason is the operator's clue: the field widens to show it
    // whole (it never narrows again, so the bar does not jump about).
    const int wanted = bar->GetTextExtent(text).GetWidth() + FIELD_MARGIN;
    if (wanted > bar->GetStatusWidth(_statusField)) {
        std::vector<int> widths;
        for (int field = 0; field < bar->GetFieldsCount(); ++field)
            widths.push_back(field == _statusField ? wanted : bar->GetStatusWidth(field));
        bar->SetStatusWidths(bar->GetFieldsCount(), widths.data());
    }
    bar->SetStatusText(text, _statusField);
}

}  // namespace kalvix
