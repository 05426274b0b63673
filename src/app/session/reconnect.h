#pragma once
// File > Reconnect automatically: when a connection ends because its port
// vanished or every driver fell silent (a USB adapter pulled, say), the window
// opens the same port name again once a second until the drivers answer, and
// polls on. A device reached through a stable link (/dev/serial/by-id) is
// opened again through that link, since an adapter plugged back in may come
// back as another device node, and its old node may go to another device. An operator's Disconnect
// ends the trying. The choice is remembered between runs (wxConfig); it is off until the operator
// turns it on. It touches no window but its menu item: its owner opens the
// port and shows the state. GUI thread only.
#include <wx/event.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <optional>
#include <string>

namespace kalvix {

class Frame;

class Reconnector : public wxEvtHandler {
  public:
    static constexpr int RETRY_MS = 1000;
    // The key under which the choice is kept.
    static constexpr const char* CONFIG_KEY = "/Connection/ReconnectAutomatically";

    // What trying asks of the one who holds the window's connection.
    class Owner {
      public:
        virtual ~Owner() = default;
        // A connection is held (a try is in progress).
        virtual bool holdsConnection() const = 0;
        // Opens `port` as the next try.
        virtual void tryPort(const std::string& port) = 0;
        // The operator turned reconnecting off while it was trying: stop as
        // Disconnect does.
        virtual void stopTrying() = 0;
    };

    // Adds the check item to the frame's File menu, checked as last chosen.
    Reconnector(Frame& frame, Owner& owner);

    wxMenuItem* menuItem() const { return _item; }
    bool enabled() const { return _item->IsChecked(); }
    // Trying to get a lost connection back.
    bool active() const { return _active; }

    // The window's connection to `port` ended, lost or not. True when
    // reconnecting takes it over: the owner then drops the connection
    // without a word and shows that it is reconnecting.
    bool takeOver(const std::string& port, bool lost);
    // The window's connection to `port` is up (its drivers answer).
    void connected(const std::string& port);
    // Where the stable links to the serial devices are.
    void setLinkFolder(std::string folder) { _linkFolder = std::move(folder); }
    // Stops trying; true when it was trying.
    bool cancel();

  private:
    void onToggle(wxCommandEvent& event);
    void onTimer(wxTimerEvent& event);

    Owner& _owner;
    wxMenuItem* _item = nullptr;
    wxTimer _timer;
    std::string _port;
    // The stable link to the connected device, looked up while it is there:
    // an unplugged adapter's link goes with it.
    std::optional<std::string> _link;
    std::string _linkFolder;
    bool _active = false;
};

}  // namespace kalvix
