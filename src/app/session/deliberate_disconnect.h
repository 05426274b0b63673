#pragma once
// The operator ends the connection (Disconnect, or closing the window) while
// units have their laser on: the panel asks first (LasersOnQuestion). Asked to
// switch them off, it sends each such unit its OFF as the panel's laser
// switch does (audited, read back), and lets go of the bus only once every
// one of them read its laser off after it; a unit that does not within
// CONFIRM_MS keeps the connection open, and the operator is told. With no
// laser on, nothing is asked. GUI thread only.
#include <wx/event.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/session/lasers_on_question.h"
#include "connection/connections.h"

namespace kalvix {

class UnitWatches;

class DeliberateDisconnect : public wxEvtHandler {
  public:
    // How long the units may take to read their lasers off: many passes over
    // a full bus.
    static constexpr int CONFIRM_MS = 10000;

    struct Hooks {
        // The window's connection; null while there is none.
        std::function<Connection*()> connection;
        // Sends OFF to each of the units, as the operator's laser switch does.
        std::function<void(const std::vector<int>& addresses)> switchOff;
        // Status field 0: `text` while the lasers are being switched off,
        // the connection's state again without one.
        std::function<void(const std::optional<wxString>& text)> showStatus;
        // A unit that did not read its laser off.
        std::function<void(int address, const wxString& message)> report;
    };

    // Follows the values `window` takes in.
    DeliberateDisconnect(wxWindow& window, UnitWatches& watches, Hooks hooks);
    ~DeliberateDisconnect() override;
    DeliberateDisconnect(const DeliberateDisconnect&) = delete;
    DeliberateDisconnect& operator=(const DeliberateDisconnect&) = delete;

    // Whether the connection may end at once for `ending`. Where a laser is
    // on it asks: false on Cancel; true to leave them on; false to switch
    // them off first, and `proceed` runs once every unit read its laser off.
    bool mayEnd(Ending ending, std::function<void()> proceed);
    // The lasers are being switched off, and the ending waits for them.
    bool switchingOff() const { return !_waitingFor.empty(); }
    // The connection ended meanwhile (a lost bus): nothing proceeds.
    void connectionEnded();

  private:
    void startSwitchingOff(std::vector<int> addresses, std::function<void()> proceed);
    void onMeasurement(MeasurementEvent& event);
    void onTimeout(wxTimerEvent& event);
    void stopWaiting();

    wxWindow& _window;
    UnitWatches& _watches;
    Hooks _hooks;
    // The units whose laser has not read off since the OFFs went out.
    std::vector<int> _waitingFor;
    // When the OFFs had gone out; set on the driver thread, 0 until then.
    std::shared_ptr<std::atomic<double>> _sentAt;
    std::function<void()> _proceed;
    wxTimer _timeout;
};

}  // namespace kalvix
