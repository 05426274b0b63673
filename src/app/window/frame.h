#pragma once
// The program's main window: a menu bar (File, View, Help), a toolbar row
// (connect, disconnect, restore defaults, logo), the channel grid over bus
// addresses 1 to 20 and a status bar. It opens a connection on the port the operator picks, shows
// its state, hands measurements to the grid and the grid's value changes to the connection. GUI
// thread only; worker threads reach it by posted events.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/grid/channels.h"
#include "app/grid/navigation.h"
#include "app/grid/stale_columns.h"
#include "app/safety/alarm_signs.h"
#include "app/safety/alarms.h"
#include "app/session/connection_presenter.h"
#include "app/safety/current_ramps.h"
#include "app/logs/failure_sink.h"
#include "app/safety/laser_on_gate.h"
#include "app/safety/limit_gate.h"
#include "app/logs/panel_audit.h"
#include "app/remote/panel_remote_writes.h"
#include "app/safety/unit_watches.h"
#include "app/trend/trend.h"
#include "connection/connections.h"
#include "connection/latest_values.h"
#include "fields/driverfield.h"
#include "fields/focus_hider.h"
#include "formats/config.h"

namespace kalvix {

class DeliberateDisconnect;
class Publishing;
class Recording;
class RefusedValues;
class SettingsFiles;

class Frame : public wxFrame, public FocusHider {
  public:
    // `listPorts` defaults to the ports of this machine.
    Frame(const wxString& title, const wxSize& size, Connections& connections,
          PortLister listPorts = {});
    ~Frame() override;

    // Moves the keyboard focus to an invisible placeholder, away from the
    // field whose value was just applied; a screen reader reads the
    // placeholder as that field, applied.
    void hide_focus() override;

    // The watch list: every grid command at every address, address by
    // address, the commands in the grid's sorted order.
    std::vector<WatchItem> get_watcher_commands() const;

    // Opens a connection to `port`, as choosing it in the port dialog does.
    void connect(const std::string& port);

    // The parts a test or a benchmark drives and reads.
    ChannelsLines* channelsLines() const { return _channelsLines; }
    wxButton* connectButton() const { return _connectButton; }
    wxButton* disconnectButton() const { return _disconnectButton; }
    wxButton* defaultSettingsButton() const { return _defaultSettingsButton; }
    // The toolbar's count of active alarms (hidden while alarms are off).
    wxButton* alarmCountButton() const { return _alarmCount; }
    // The status bar's alarm field, -1 while alarms were never on.
    int alarmStatusField() const { return _alarmStatus->field(); }
    wxWindow* nullWidget() const { return _nullWidget; }
    wxStatusBar* statusBar() const { return _statusbar; }
    // The menus that further views and tools add their items to. The File
    // menu keeps Quit last: add to it with addFileMenuItem.
    wxMenu* fileMenu() const { return _fileMenu; }
    wxMenu* viewMenu() const { return _viewMenu; }
    wxMenu* helpMenu() const { return _helpMenu; }
    // Inserts `item` into the File menu above its closing Quit group.
    wxMenuItem* addFileMenuItem(wxMenuItem* item);
    Connection* connection() const { return _presenter->connection(); }
    // File > Save settings... and Apply settings...
    SettingsFiles& settingsFiles() const { return *_settingsFiles; }
    Trend& trend() { return _trend; }
    // File > Reconnect automatically.
    Reconnector& reconnector() const { return _presenter->reconnector(); }
    // The connection's buttons, status field and reconnecting.
    ConnectionPresenter& connectionPresenter() const { return *_presenter; }
    // Failures of sends and of polling, shown and kept for View > Failure log.
    FailureSink& failures() const { return *_failures; }
    const StaleColumns& staleColumns() const { return *_staleColumns; }
    // File > Record... and Stop recording.
    Recording& recording() const { return *_recording; }
    // The limits every value an operator sets is checked against; none by
    // default. Takes effect for sends at once, for reading the units'
    // identities at the next connect.
    void setLimits(Limits limits) {
        _limitGate = LimitGate(std::move(limits));
        _configureAlarms();
    }
    const LimitGate& limitGate() const { return _limitGate; }
    // Records every value the panel sends or refuses into `log` from now
    // on; the units' identities are read from the next connect.
    void setAuditLog(std::unique_ptr<AuditLog> log) { _audit->open(std::move(log)); }
    PanelAudit& audit() const { return *_audit; }
    // The current ramps the limits name, running while a new target goes out.
    CurrentRamps& currentRamps() const { return *_ramps; }
    // [safety]'s switches: asking before a laser goes on. Off by default.
    void setSafety(const SafetySettings& safety) {
        _laserOnGate->setSafety(safety);
        _configureAlarms();
    }
    LaserOnGate& laserOnGate() const { return *_laserOnGate; }
    // What the panel knows of each unit for switching its laser on.
    UnitWatches& unitWatches() const { return *_unitWatches; }
    // View > Alarms and the red headings, with a limits file or a safety switch.
    Alarms& alarms() const { return *_alarms; }
    // Disconnect and closing while a laser is on.
    DeliberateDisconnect& deliberateDisconnect() const { return *_ending; }
    // Where measurements wait until the window shows them.
    LatestValues& latestValues() const { return *_latest; }
    // Publishes to the broker of `settings` whenever connected, from now on
    // (once, at start: ventaro.conf's [mqtt]).
    void publishTo(MqttSettings settings);
    // nullptr without [mqtt].
    Publishing* publishing() const { return _publishing.get(); }

    // The longest a measurement waits to be shown while the GUI thread is
    // free; values arriving closer together are shown together.
    static constexpr std::chrono::milliseconds APPLY_INTERVAL{200};

  private:
    void buildMenuBar();
    // The services the constructor sets up, each given what it needs.
    void wireConnection(Connections& connections, PortLister listPorts);
    void wireRamps();
    void wireSafety();
    void buildToolbar();
    void buildStatusBar();

    void select_port(wxCommandEvent& event);
    void disconnect(wxCommandEvent& event);
    // Ends the connection the operator chose to end.
    void disconnectNow();
    void restore_defaults(wxCommandEvent& event);
    void on_close(wxCloseEvent& event);
    void onQuit(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    void update(MeasurementEvent& event);
    // Shows what waits in _latest now, or at the end of the apply interval.
    void scheduleApply();
    // Feeds the trend, the stale marks and other watchers with every cell
    // that received a value, and, unless minimised, shows the changed ones.
    void applyPending();
    // Makes _batchObservers, in their order.
    void listBatchObservers();
    void OnConnectionStateChanged(ConnectionStateChangedEvent& event);
    void OnWasModified(DriverFieldWasModifiedEvent& event);
    void send_command(DriverFieldSendCommandEvent& event);
    // Hands a new Laser Current Target to the units' ramps (address 0: to every
    // unit found); false when no unit it reaches has a ramp, and it goes out
    // as it always did.
    bool rampCurrent(Connection& link, int address, const ParamValue& value);
    // Hands a value for one unit to the connection; a failure is reported.
    // An alarm's write is audited as the alarm's.
    void sendToBus(const std::string& command, const DeviceValue& value, int address,
                   const std::optional<AlarmOrigin>& alarm = std::nullopt);
    // Sends a remote write that passed its checks as the operator's value
    // goes: ramped where the unit has a ramp, audited for `origin`. The
    // operator's status line is left alone.
    PanelRemoteWrites::Sent sendRemote(const RemoteWrite& write, const RemoteOrigin& origin);
    // The value the grid shows for a command at an address, in device units.
    std::optional<ParamValue> shownValue(int address, const std::string& command) const;
    // Whether the polling reads `command` of every unit.
    bool polls(const std::string& command) const;
    // Alarms are on with a limits file or a safety switch, else off.
    void _configureAlarms();

    void field_was_modified(DriverField* widget, bool wasModified);
    void _update_connected_status(std::optional<bool> connected = std::nullopt,
                                  std::optional<wxString> text = std::nullopt);

    static constexpr int _addresses = LAST_BUS_ADDRESS;
    const std::vector<int> _addressList;
    static constexpr int channelsPerLine = (_addresses + 1) / 2;

    wxMenu* _fileMenu = nullptr;
    wxMenu* _viewMenu = nullptr;
    wxMenu* _helpMenu = nullptr;
    wxPanel* _mainPanel = nullptr;
    ChannelsLines* _channelsLines = nullptr;
    std::unique_ptr<StaleColumns> _staleColumns;
    wxBoxSizer* _toolbar = nullptr;
    wxButton* _connectButton = nullptr;
    wxButton* _disconnectButton = nullptr;
    wxButton* _defaultSettingsButton = nullptr;
    FocusPlaceholder* _nullWidget = nullptr;
    wxStaticBitmap* _logo = nullptr;
    wxBoxSizer* _vBox = nullptr;
    wxStatusBar* _statusbar = nullptr;
    std::unique_ptr<FailureSink> _failures;
    // Marks the fields whose values were refused, and tells of them.
    std::unique_ptr<RefusedValues> _refused;
    std::unique_ptr<ConnectionPresenter> _presenter;
    std::unique_ptr<SettingsFiles> _settingsFiles;
    // The history of plotted values, fed by update(), and the trend window.
    Trend _trend;
    // Written by the polling threads and update(); before _recording, which
    // listens to it until it goes.
    std::shared_ptr<LatestValues> _latest = std::make_shared<LatestValues>();
    wxTimer _applyTimer;
    std::chrono::steady_clock::time_point _lastApply;
    // Who sees each batch of values the window takes in, in this order (see
    // listBatchObservers()).
    using BatchObserver = std::function<void(const std::vector<Measurement>&)>;
    std::vector<BatchObserver> _batchObservers;
    // Set while applyPending() hands its arrivals to the other watchers of
    // the measurement events, so that update() lets them pass.
    bool _forwarding = false;
    // The fields' modified hint as the newest event left it, and whether its
    // showing in the status bar is queued.
    bool _hintShown = false;
    bool _hintPending = false;
    std::unique_ptr<Recording> _recording;
    std::unique_ptr<Publishing> _publishing;
    LimitGate _limitGate;
    // Before _ramps, whose end of a ramp it records.
    std::unique_ptr<PanelAudit> _audit;
    std::unique_ptr<CurrentRamps> _ramps;
    std::unique_ptr<UnitWatches> _unitWatches;
    std::unique_ptr<LaserOnGate> _laserOnGate;
    std::unique_ptr<Alarms> _alarms;
    // The alarms' count in the toolbar and their status field.
    AlarmCountButton* _alarmCount = nullptr;
    std::unique_ptr<AlarmStatusField> _alarmStatus;
    // Disconnect and closing while a laser is on: the question, and the
    // lasers' OFF before the bus is let go.
    std::unique_ptr<DeliberateDisconnect> _ending;
    // The grid's keys: Ctrl+arrows, Ctrl+G, Tab after a value was applied.
    std::unique_ptr<GridNavigation> _navigation;
};

}  // namespace kalvix
