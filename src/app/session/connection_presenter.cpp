#include "app/session/connection_presenter.h"

#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include <exception>
#include <utility>

#include "app/window/frame.h"
#include "app/window/port_dialog.h"

namespace kalvix {

bool showErrorBox(wxWindow& parent, const wxString& text) {
    const wxWeakRef<wxWindow> alive(&parent);
    wxMessageBox(text, _("Error"), wxOK | wxICON_ERROR, &parent);
    return alive;
}

ConnectionPresenter::ConnectionPresenter(Frame& frame, Connections& connections,
                                         PortLister listPorts, Hooks hooks)
    : _frame(frame),
      _connections(connections),
      _listPorts(std::move(listPorts)),
      _hooks(std::move(hooks)),
      _reconnector(frame, *this) {}

ConnectionPresenter::~ConnectionPresenter() = default;

void ConnectionPresenter::choosePort() {
    _frame.connectButton()->Disable();
    // Even with no port to list, the dialog's typed line reaches a port the
    // listing cannot see, or a bus across the network.
    PortDialog dialog(&_frame, _listPorts());
    const bool chosen = dialog.ShowModal() == wxID_OK;
    if (const auto port = dialog.chosenPort(); chosen && port) {
        connect(*port);
    } else {
        _frame.connectButton()->Enable();
    }
}

void ConnectionPresenter::connect(const std::string& port) {
    _frame.connectButton()->Disable();
    showStatus(std::nullopt, _("Connecting..."));
    try {
        _connection = &_connections.open_connection(port, _hooks.options());
    } catch (const std::exception& error) {
        // Never left connecting with Connect disabled: say why, then back
        // to disconnected.
        if (showErrorBox(_frame, wxString::FromUTF8(error.what()))) drop();
    }
}

void ConnectionPresenter::tryPort(const std::string& port) {
    connect(port);
    if (_reconnector.active()) showReconnecting();
}

void ConnectionPresenter::disconnect() {
    // The connection is dropped when the resulting state event arrives.
    // Reconnecting, a try in progress is dropped at once (its failure is no
    // news to the operator), and between two tries there is none to wait for.
    const bool wasReconnecting = _reconnector.cancel();
    if (_connection && !wasReconnecting)
        _connection->disconnect();
    else
        drop();
}

void ConnectionPresenter::close() {
    _closing = true;
    _reconnector.cancel();
    if (_connection) _connection->disconnect();
}

void ConnectionPresenter::stateChanged(const ConnectionStateChangedEvent& event) {
    if (_closing) return;
    if (event.connected()) {
        _reconnector.connected(_connection ? _connection->port() : std::string());
        showConnected();
        return;
    }
    // A late event of the lost connection, between two tries at getting it back.
    if (!_connection && _reconnector.active()) return;
    // A lost bus, or a try at getting it back that failed: reconnecting
    // takes over without a box.
    if (_connection && _reconnector.takeOver(_connection->port(), event.lost())) {
        drop();
        showReconnecting();
        return;
    }
    // The connect command failed (a port that cannot be opened, say): tell
    // the operator, who would otherwise be left waiting.
    if (event.error() && _connection && !showErrorBox(_frame, *event.error())) return;
    drop();
}

std::vector<wxString> ConnectionPresenter::statusTexts() {
    return {_("Connecting..."), _("Connected"), _("Disconnected"), _("Reconnecting...")};
}

void ConnectionPresenter::showStatus(std::optional<bool> connected, std::optional<wxString> text) {
    if (!text) {
        if (!connected) connected = _connection ? _connection->is_connected() : false;
        _frame.channelsLines()->Enable(*connected);
        text = *connected ? _("Connected") : _("Disconnected");
    }
    layout();
    _frame.statusBar()->SetStatusText(*text, 0);
}

void ConnectionPresenter::drop() {
    if (_connection) {
        Connection* connection = _connection;
        _connection = nullptr;
        connection->disconnect();
    }
    _frame.disconnectButton()->Hide();
    _frame.connectButton()->Enable();
    _frame.connectButton()->Show();
    _frame.defaultSettingsButton()->Disable();
    showStatus(false);
    if (_hooks.dropped) _hooks.dropped();
    layout();
}

void ConnectionPresenter::showConnected() {
    _frame.connectButton()->Enable();
    _frame.connectButton()->Hide();
    _frame.disconnectButton()->Show();
    _frame.defaultSettingsButton()->Enable();
    showStatus(true);
    layout();
}

void ConnectionPresenter::showReconnecting() {
    _frame.statusBar()->SetStatusText(_("Reconnecting..."), 0);
    _frame.connectButton()->Hide();
    _frame.disconnectButton()->Show();
    layout();
}

void ConnectionPresenter::layout() {
    // The toolbar's buttons and the grid share the main panel's sizer.
    _frame.connectButton()->GetParent()->Layout();
}

}  // namespace kalvix
