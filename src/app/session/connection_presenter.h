#pragma once
// The window's connection as the operator sees it: the Connect and Disconnect
// buttons, Restore Default Settings, whether the channel grid takes input, and
// status field 0 ("Disconnected", "Connecting...", "Connected",
// "Reconnecting..."). It holds the window's connection, opens it on the port
// the operator picks, follows its state events, and drives File > Reconnect
// automatically: a lost bus is opened again by the same calls an operator's
// choice makes, and Disconnect ends the trying. GUI thread only.
#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/session/reconnect.h"
#include "connection/connections.h"

namespace kalvix {

class Frame;

// Shows the "Error" box over `parent`. False when `parent` was destroyed
// while the box was up (the box runs the event loop): its owner must stop.
bool showErrorBox(wxWindow& parent, const wxString& text);

// Lists the serial ports for the port dialog, in the order to show them.
using PortLister = std::function<std::vector<std::string>()>;

class ConnectionPresenter : private Reconnector::Owner {
  public:
    // What the window adds to a connection's life.
    struct Hooks {
        // The options of a new connection: addresses, watch list, receivers.
        std::function<ConnectionOptions()> options;
        // The connection was dropped: every channel is no longer live.
        std::function<void()> dropped;
    };

    // Adds File > Reconnect automatically to `frame`'s menu. The buttons,
    // the grid and the status bar are the frame's, looked up when used.
    ConnectionPresenter(Frame& frame, Connections& connections, PortLister listPorts, Hooks hooks);
    ~ConnectionPresenter() override;
    ConnectionPresenter(const ConnectionPresenter&) = delete;
    ConnectionPresenter& operator=(const ConnectionPresenter&) = delete;

    // Connect: the port dialog, then connecting to the port chosen.
    void choosePort();
    // Opens a connection to `port`: "Connecting..." until its state event.
    void connect(const std::string& port);
    // Disconnect: ends the connection, or the trying to get a lost one back.
    void disconnect();
    // A state event of the connection.
    void stateChanged(const ConnectionStateChangedEvent& event);
    // The window is closing: the connection ends, later events change nothing.
    void close();
    // Status field 0 and the grid's input: `text` alone changes only the
    // field; without it the field says whether `connected` (by default
    // whether the connection reports connected) and the grid follows.
    void showStatus(std::optional<bool> connected = std::nullopt,
                    std::optional<wxString> text = std::nullopt);

    // Every text status field 0 shows, translated: what its width must fit.
    static std::vector<wxString> statusTexts();

    // Owned by the registry; nullptr while there is none.
    Connection* connection() const { return _connection; }
    Reconnector& reconnector() { return _reconnector; }

  private:
    // Reconnector::Owner
    bool holdsConnection() const override { return _connection != nullptr; }
    void tryPort(const std::string& port) override;
    void stopTrying() override { disconnect(); }

    // Drops the held connection after disconnecting it; disconnected state.
    void drop();
    void showConnected();
    void showReconnecting();
    void layout();

    Frame& _frame;
    Connections& _connections;
    PortLister _listPorts;
    Hooks _hooks;
    Reconnector _reconnector;
    Connection* _connection = nullptr;
    // Set once the window is closing: late state events change nothing then.
    bool _closing = false;
};

}  // namespace kalvix
