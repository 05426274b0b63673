#include "app/window/frame.h"

#include <wx/aboutdlg.h>
#include <wx/choicdlg.h>
#include <wx/config.h>
#include <wx/dcscreen.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/session/bus_health_view.h"
#include "app/session/deliberate_disconnect.h"
#include "app/remote/publishing.h"
#include "app/session/reconnect.h"
#include "app/logs/recording.h"
#include "app/logs/refused_values.h"
#include "app/settings/settings_files.h"
#include "app/window/app_style.h"
#include "app/window/lag_trace.h"
#include "app/window/logo.h"
#include "app/window/placement.h"
#include "app/window/port_dialog.h"
#include "app/window/spoken_status_bar.h"
#include "app/window/version.h"
#include "driver/quantities.h"
#include "fields/embedded_image.h"
#include "link/ports.h"

namespace kalvix {

namespace {

// Where the window's place is kept in the configuration.
const wxString PLACEMENT_KEY = "/MainWindow";
// The smallest the window can be made: a netbook's screen, less its panels.
const wxSize MINIMUM_SIZE(800, 600);

// What a status field needs beyond its text: its frame and margins.
constexpr int STATUS_FIELD_PADDING = 25;

// The width of the text in the font, in pixels, as the screen draws it.
int get_text_width(const wxFont& font, const wxString& text) {
    wxScreenDC dc;
    dc.SetFont(font);
    return dc.GetTextExtent(text).GetWidth();
}

}  // namespace

Frame::Frame(const wxString& title, const wxSize& size, Connections& connections,
             PortLister listPorts)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size),
      _addressList(busAddresses(_addresses)),
      _trend(_addressList),
      _applyTimer(this) {
    SetDoubleBuffered(true);
    installAppStyle();
    // The grid holds about a thousand windows, and no window of ours handles
    // idle or update-UI events: sending both to every window whenever the
    // event queue runs empty cost a sixth of the GUI thread. A window that
    // wants them sets wxWS_EX_PROCESS_IDLE or wxWS_EX_PROCESS_UI_UPDATES.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    Bind(wxMEASUREMENT_EVENT, &Frame::update, this);
    Bind(wxMEASUREMENTS_PENDING, [this](MeasurementsPendingEvent&) { scheduleApply(); });
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { applyPending(); }, _applyTimer.GetId());
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
        event.Skip();
        // What changed while minimised shows at once on restore.
        if (!event.IsIconized()) applyPending();
    });
    Bind(wxCONNECTION_STATE_CHANGED, &Frame::OnConnectionStateChanged, this);
    Bind(wxWORKER_FAILURE, [this](WorkerFailureEvent& event) { _refused->failed(event); });
    wxIcon icon;
    icon.CopyFromBitmap(bitmapFromBase64Png(logo_icon));
    SetIcon(icon);

    buildMenuBar();
    wireConnection(connections, std::move(listPorts));
    _recording = std::make_unique<Recording>(
        *this, [this](wxMenuItem* item) { return addFileMenuItem(item); }, *_latest);
    _mainPanel = new wxPanel(this);
    const std::vector<std::vector<int>> addressLines{
        std::vector<int>(_addressList.begin(), _addressList.begin() + channelsPerLine),
        std::vector<int>(_addressList.begin() + channelsPerLine, _addressList.end())};
    _channelsLines = new ChannelsLines(_mainPanel, this, addressLines);
    _channelsLines->Disable();
    _staleColumns = std::make_unique<StaleColumns>(*_channelsLines, _addressList);
    wireRamps();
    wireSafety();
    Bind(wxDRIVER_HEALTH_CHANGED, [this](DriverHealthChangedEvent& event) {
        if (_publishing) _publishing->healthChanged(event);
        _staleColumns->apply(event.states());
    });

    buildToolbar();
    // Tab goes from the toolbar down into the grid, as the window reads.
    _channelsLines->MoveAfterInTabOrder(_nullWidget);
    _navigation = std::make_unique<GridNavigation>(
        *this, *_channelsLines, _nullWidget, *_viewMenu,
        [this](const wxString& message) { _failures->notice(message); });
    _vBox = new wxBoxSizer(wxVERTICAL);
    _vBox->Add(_toolbar, 0, wxEXPAND | wxALL, 4);
    _vBox->Add(_channelsLines, 1, wxEXPAND | wxALL, 4);

    buildStatusBar();
    _failures = std::make_unique<FailureSink>(*this, *_statusbar);
    _alarmStatus = std::make_unique<AlarmStatusField>(*_statusbar, *_alarms);
    _refused = std::make_unique<RefusedValues>(*_channelsLines, *_failures);
    listBatchObservers();

    _mainPanel->SetSizer(_vBox);
    // The window would show every channel without scrolling at this size;
    // it opens there or where the operator left it, within the screen, and
    // the grid scrolls in whatever room it gets.
    const wxSize grid = _channelsLines->fullSize();
    const wxSize toolbar = _toolbar->CalcMin();
    constexpr int borders = 2 * 4;
    SetClientSize(wxSize(std::max(grid.x, toolbar.x) + borders, toolbar.y + grid.y + 2 * borders));
    restorePlacement(*this, PLACEMENT_KEY, GetSize(), MINIMUM_SIZE, wxConfigBase::Get());

    Bind(wxEVT_CLOSE_WINDOW, &Frame::on_close, this);
    _channelsLines->Bind(wxDRIVER_FIELD_WAS_MODIFIED_EVENT, &Frame::OnWasModified, this);
    _channelsLines->Bind(wxDRIVER_FIELD_SEND_COMMAND_EVENT, &Frame::send_command, this);

    _update_connected_status();
}

// The audit log, the settings files and the connection with its views.
void Frame::wireConnection(Connections& connections, PortLister listPorts) {
    PanelAudit::Hooks auditHooks;
    auditHooks.connection = [this] { return connection(); };
    auditHooks.polled = [this](const std::string& command) { return polls(command); };
    auditHooks.failed = [this](const wxString& message) {
        _failures->report(std::nullopt, message);
    };
    _audit = std::make_unique<PanelAudit>(std::move(auditHooks));
    SettingsFiles::Hooks settingsHooks;
    settingsHooks.addFileMenuItem = [this](wxMenuItem* item) { return addFileMenuItem(item); };
    settingsHooks.connection = [this] { return connection(); };
    settingsHooks.shown = [this](int address, const std::string& command) {
        return shownValue(address, command);
    };
    settingsHooks.limits = [this]() -> const LimitGate& { return _limitGate; };
    settingsHooks.audit = [this]() -> PanelAudit& { return *_audit; };
    settingsHooks.ramps = [this]() -> CurrentRamps& { return *_ramps; };
    _settingsFiles = std::make_unique<SettingsFiles>(*this, std::move(settingsHooks));
    ConnectionPresenter::Hooks hooks;
    hooks.options = [this] {
        ConnectionOptions options;
        options.addresses = _addressList;
        options.watcherCommands = get_watcher_commands();
        // The audit log names each unit by its serial number too.
        options.readIdentities = _limitGate.needsIdentities() || _audit->active();
        // Both receivers are set before the threads start, so no event of
        // the connect command can be missed.
        options.eventReceiver = this;
        options.measurementReceiver = this;
        // A wake the last connection posted may have died with it.
        _latest->clear();
        _unitWatches->resume();
        options.latestValues = _latest;
        return options;
    };
    hooks.dropped = [this] { _staleColumns->markAll(); };
    _presenter = std::make_unique<ConnectionPresenter>(
        *this, connections,
        listPorts ? std::move(listPorts) : PortLister([] { return enumerate_serial_ports(); }),
        std::move(hooks));
    const int busHealthId = _viewMenu->Append(wxID_ANY, _("&Bus Health"))->GetId();
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            BusHealthView::open(
                this, [this] { return connection() ? connection()->drivers() : nullptr; },
                _addressList);
        },
        busHealthId);
    const int failureLogId = _viewMenu->Append(wxID_ANY, _("&Failure Log"))->GetId();
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { FailureLogView::open(this, _failures->log()); },
        failureLogId);
}

// The current ramps: their steps through the connection, shown in the grid,
// and their end in the audit log and to a remote commander.
void Frame::wireRamps() {
    CurrentRamps::Hooks rampHooks;
    rampHooks.connection = [this] { return connection(); };
    rampHooks.pace = [this](int address) {
        const Connection* link = connection();
        return rampPaceOf(_limitGate.unitLimits(address, link ? link->drivers() : nullptr));
    };
    rampHooks.showStep = [this](const Measurement& step) { _channelsLines->update(step); };
    rampHooks.report = [this](int address, const wxString& message) {
        _failures->report(address, message);
    };
    rampHooks.ended = [this](int address, std::optional<double> start, double goal,
                             const std::optional<std::string>& stoppedBecause) {
        // Its line first: whoever hears of the ramp's end can find it in the log.
        Publishing* const publishing = _publishing.get();
        _audit->ramped(address, start, goal, stoppedBecause,
                       publishing ? publishing->remoteWrites().rampOrigin(address) : std::nullopt);
        if (publishing) publishing->remoteWrites().rampEnded(address, stoppedBecause);
    };
    _ramps = std::make_unique<CurrentRamps>(std::move(rampHooks));
}

// What judges each unit for laser-on and alarms, and what acts on it: the
// laser-on question, the alarms and a disconnect with lasers on.
void Frame::wireSafety() {
    UnitWatches::Hooks watchHooks;
    watchHooks.limits = [this](int address) {
        const Connection* link = connection();
        return _limitGate.unitLimits(address, link ? link->drivers() : nullptr);
    };
    watchHooks.stale = [this](int address) {
        return !connection() || _staleColumns->isStale(address);
    };
    _unitWatches = std::make_unique<UnitWatches>(std::move(watchHooks));
    LaserOnGate::Hooks gateHooks;
    gateHooks.send = [this](const std::string& command, const ParamValue& value, int address) {
        sendToBus(command, value, address);
    };
    gateHooks.unitsFound = [this] {
        const Connection* link = connection();
        const Drivers* drivers = link ? link->drivers() : nullptr;
        return drivers ? drivers->connectedAddresses() : std::vector<int>{};
    };
    gateHooks.alarmOf = [this](int unit) { return _alarms->unacknowledgedCause(unit); };
    _laserOnGate = std::make_unique<LaserOnGate>(*this, *_unitWatches, std::move(gateHooks));
    Alarms::Hooks alarmHooks;
    alarmHooks.switchOff = [this](const Alarm& alarm) {
        sendToBus(std::string(LASER_SWITCH_COMMAND), ParamValue{false}, alarm.address,
                  AlarmOrigin{auditCause(alarm)});
    };
    alarmHooks.acknowledged = [this](const Alarm& alarm) {
        _audit->acknowledged(alarm.address, AlarmOrigin{auditCause(alarm)});
    };
    _alarms = std::make_unique<Alarms>(*this, *_viewMenu, *_unitWatches, *_channelsLines,
                                       _addressList, std::move(alarmHooks));
    DeliberateDisconnect::Hooks ending;
    ending.connection = [this] { return connection(); };
    ending.switchOff = [this](const std::vector<int>& addresses) {
        // No step of a ramp may follow the operator's stop.
        _ramps->stopAll();
        for (int address : addresses) {
            _laserOnGate->takesOver(std::string(LASER_SWITCH_COMMAND), ParamValue{false}, address);
            sendToBus(std::string(LASER_SWITCH_COMMAND), ParamValue{false}, address);
        }
    };
    ending.showStatus = [this](const std::optional<wxString>& text) {
        _update_connected_status(std::nullopt, text);
    };
    ending.report = [this](int address, const wxString& message) {
        _failures->report(address, message);
    };
    _ending = std::make_unique<DeliberateDisconnect>(*this, *_unitWatches, std::move(ending));
}

Frame::~Frame() {
    // A frame destroyed without closing (a test's) still lets its threads go.
    if (connection()) connection()->disconnect();
    _ramps->stopAll();
    _audit->flush();
    // While the audit log they write to is still there.
    if (_publishing) _publishing->remoteWrites().flush();
}

void Frame::buildMenuBar() {
    _fileMenu = new wxMenu;
    _fileMenu->AppendSeparator();
    _fileMenu->Append(wxID_EXIT, _("&Quit\tCtrl+Q"));
    _viewMenu = new wxMenu;
    _helpMenu = new wxMenu;
    _helpMenu->Append(wxID_ABOUT, _("&About Kalvix User Interface"));

    auto* menuBar = new wxMenuBar;
    menuBar->Append(_fileMenu, _("&File"));
    menuBar->Append(_viewMenu, _("&View"));
    menuBar->Append(_helpMenu, _("&Help"));
    SetMenuBar(menuBar);
    Bind(wxEVT_MENU, &Frame::onQuit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &Frame::onAbout, this, wxID_ABOUT);
    _trend.addMenuItem(this, _viewMenu);
}

wxMenuItem* Frame::addFileMenuItem(wxMenuItem* item) {
    // The separator and Quit are the last two items.
    return _fileMenu->Insert(_fileMenu->GetMenuItemCount() - 2, item);
}

void Frame::onQuit(wxCommandEvent&) { Close(); }

void Frame::onAbout(wxCommandEvent&) {
    wxAboutDialogInfo info;
    info.SetName(_("Kalvix User Interface"));
    info.SetVersion(VERSION);
    info.SetDescription(_("Control panel for laser diode driver units on a serial bus"));
    info.SetIcon(GetIcon());
    wxAboutBox(info, this);
}

void Frame::buildToolbar() {
    _toolbar = new wxBoxSizer(wxHORIZONTAL);
    _connectButton = new wxButton(_mainPanel, wxID_ANY, _("Connect"));
    _connectButton->Bind(wxEVT_BUTTON, &Frame::select_port, this);
    _disconnectButton = new wxButton(_mainPanel, wxID_ANY, _("Disconnect"));
    _disconnectButton->Bind(wxEVT_BUTTON, &Frame::disconnect, this);
    _disconnectButton->Hide();
    _defaultSettingsButton = new wxButton(_mainPanel, wxID_ANY, _("Restore Default Settings"));
    _defaultSettingsButton->Bind(wxEVT_BUTTON, &Frame::restore_defaults, this);
    _defaultSettingsButton->Disable();
    // Hidden while alarms are off; in the tab order before the grid.
    _alarmCount = new AlarmCountButton(_mainPanel, *this, *_alarms);
    // Takes the focus from a field whose value was applied; too small to see.
    _nullWidget = new FocusPlaceholder(_mainPanel);
    _logo = new wxStaticBitmap(_mainPanel, wxID_ANY, bitmapFromBase64Png(kalvix_logo));

    _toolbar->Add(_connectButton, 0);
    _toolbar->Add(_disconnectButton, 0);
    _toolbar->AddSpacer(5);
    _toolbar->Add(_defaultSettingsButton, 0);
    _toolbar->Add(_nullWidget, 0);
    _toolbar->Add(_alarmCount, 0, wxLEFT, 5);
    _toolbar->AddStretchSpacer(1);
    _toolbar->Add(_logo, 0);
}

void Frame::buildStatusBar() {
    // Without the size grip, which would cover the end of the last field.
    _statusbar = new SpokenStatusBar(this, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP);
    _statusbar->SetFieldsCount(3);
    SetStatusBar(_statusbar);
    // The width is measured on the template, placeholder included, so it
    // does not change with the version.
    const wxString versionTemplate = _("version %s");
    _statusbar->SetStatusText(wxString::Format(versionTemplate, VERSION), 2);
    // The connection's field fits its longest text; the message field, where
    // menu help shows too, takes the rest of the window's width.
    int stateWidth = 0;
    for (const wxString& text : ConnectionPresenter::statusTexts())
        stateWidth = std::max(stateWidth, get_text_width(_statusbar->GetFont(), text));
    const int widths[] = {stateWidth + STATUS_FIELD_PADDING, -1,
                          get_text_width(GetFont(), versionTemplate) + STATUS_FIELD_PADDING};
    _statusbar->SetStatusWidths(3, widths);
    SetStatusBarPane(FailureSink::STATUS_FIELD);
}

void Frame::hide_focus() { _navigation->hideFocus(); }

std::vector<WatchItem> Frame::get_watcher_commands() const {
    const std::vector<std::string> commands = _channelsLines->get_commands();
    std::vector<WatchItem> items;
    items.reserve(commands.size() * _addressList.size());
    for (int address : _addressList)
        for (const std::string& command : commands)
            items.push_back(WatchEntry{command, std::nullopt, address});
    return items;
}

std::optional<ParamValue> Frame::shownValue(int address, const std::string& command) const {
    for (const auto& group : _channelsLines->channels()) {
        if (!group->hasAddress(address)) continue;
        const DriverFieldLine* line = group->line(command);
        const DriverField* field = line ? line->getField(address) : nullptr;
        return field ? field->get_value() : std::nullopt;
    }
    return std::nullopt;
}

bool Frame::polls(const std::string& command) const {
    const std::vector<std::string> polled = _channelsLines->get_commands();
    return std::find(polled.begin(), polled.end(), command) != polled.end();
}

void Frame::select_port(wxCommandEvent&) { _presenter->choosePort(); }

void Frame::connect(const std::string& port) { _presenter->connect(port); }

void Frame::OnConnectionStateChanged(ConnectionStateChangedEvent& event) {
    if (!event.connected()) {
        _ending->connectionEnded();
        _ramps->stopAll();
        // What waits for a read-back gets none from a lost connection.
        _audit->flush();
    }
    // Before the presenter, which may let go of a lost connection.
    if (_publishing) _publishing->connectionChanged(event);
    _presenter->stateChanged(event);
}

void Frame::publishTo(MqttSettings settings) {
    PanelRemoteWrites::Hooks remote;
    remote.connection = [this] { return connection(); };
    remote.limits = [this](int address) {
        const Connection* link = connection();
        return _limitGate.unitLimits(address, link ? link->drivers() : nullptr);
    };
    remote.watch = [this](int address) -> const UnitWatch& { return _unitWatches->of(address); };
    remote.watchNow = [] { return UnitWatches::now(); };
    remote.polled = [this](const std::string& command) { return polls(command); };
    remote.send = [this](const RemoteWrite& write, const RemoteOrigin& origin) {
        return sendRemote(write, origin);
    };
    remote.refused = [this](const RemoteCommand& command, int address,
                            const std::optional<ParamValue>& value, const std::string& reason,
                            const RemoteOrigin& origin) {
        _audit->refused(address, command.command, value, reason, origin);
    };
    _publishing = std::make_unique<Publishing>(*this, std::move(settings), std::move(remote));
}

PanelRemoteWrites::Sent Frame::sendRemote(const RemoteWrite& write, const RemoteOrigin& origin) {
    using Sent = PanelRemoteWrites::Sent;
    Connection* const link = connection();
    const int address = write.address.value_or(0);
    if (!link || address == 0) return Sent::Not;
    // The field shows what the unit reports at the next pass.
    _latest->showAgain(address, write.name);
    const auto* goal = std::get_if<double>(&write.value);
    if (goal && write.name == RAMPED_COMMAND && _ramps->take(address, *goal)) return Sent::Ramping;
    // An OFF ends a laser-on waiting for the operator's confirmation, as
    // the panel's own OFF does; an ON passed the unit's checks already.
    if (!write.switchesLaserOn()) _laserOnGate->takesOver(write.name, write.value, address);
    try {
        if (!link->send_cmd_async(write.name, write.value, address)) return Sent::Not;
    } catch (const std::exception&) {
        return Sent::Not;
    }
    _audit->sent(address, write.name, write.value, origin);
    return Sent::Now;
}

void Frame::_update_connected_status(std::optional<bool> connected, std::optional<wxString> text) {
    _presenter->showStatus(connected, std::move(text));
}

void Frame::update(MeasurementEvent& event) {
    // Others may watch the passes too (a settings review checking its values).
    event.Skip();
    if (_forwarding) return;
    // A result handed to the window directly joins those of the polling threads.
    std::visit([this](const auto& payload) { _latest->put(payload); }, event.measurement());
    scheduleApply();
}

void Frame::scheduleApply() {
    if (_applyTimer.IsRunning()) return;
    const auto since = std::chrono::steady_clock::now() - _lastApply;
    if (since >= APPLY_INTERVAL) return applyPending();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(APPLY_INTERVAL - since);
    _applyTimer.StartOnce(static_cast<int>(std::max<std::int64_t>(1, wait.count())));
}

void Frame::applyPending() {
    _applyTimer.Stop();
    _lastApply = std::chrono::steady_clock::now();
    const std::vector<Measurement> arrived = _latest->takeArrivals();
    traceLag(arrived);
    if (!arrived.empty())
        for (const BatchObserver& observer : _batchObservers) observer(arrived);
    // A minimised window shows nothing; its cells stay marked until restored.
    if (IsIconized()) return;
    // The cells have fixed widths, so a new value needs no layout, and a
    // field whose value and look stay as they are does nothing.
    for (const Measurement& measurement : _latest->takeChanged())
        _channelsLines->update(measurement);
}

void Frame::listBatchObservers() {
    // The order matters, so it is kept here and nowhere else.
    _batchObservers = {
        // A ramp stops on the first pass that finds the interlock open or an
        // error, before anything else acts on the pass.
        [this](const std::vector<Measurement>& arrived) { _ramps->observe(arrived); },
        // The audit lines' read-backs.
        [this](const std::vector<Measurement>& arrived) { _audit->observe(arrived); },
        // After the audit: a remote write's line is written before its answer.
        [this](const std::vector<Measurement>& arrived) {
            if (_publishing) _publishing->remoteWrites().observe(arrived);
        },
        // The trend's history, the stale marks and the units' watches, which
        // the alarms below read.
        [this](const std::vector<Measurement>& arrived) {
            for (const Measurement& measurement : arrived) {
                _trend.add(measurement);
                if (measurement.address) _staleColumns->valueArrived(*measurement.address);
                _unitWatches->observe(measurement);
            }
        },
        // Before anything else may take its time: an alarm shows with the pass.
        [this](const std::vector<Measurement>&) { _alarms->check(); },
        // Last, the grid and the window's other watchers, through the event.
        [this](const std::vector<Measurement>& arrived) {
            MeasurementEvent forwarded(MeasurementBatch(arrived.begin(), arrived.end()));
            _forwarding = true;
            ProcessEvent(forwarded);
            _forwarding = false;
        },
    };
}

void Frame::OnWasModified(DriverFieldWasModifiedEvent& event) {
    field_was_modified(event.GetDriverField(), event.GetWasModified());
}

void Frame::field_was_modified(DriverField*, bool wasModified) {
    // Every measured value that moves a spin field raises and drops the hint,
    // and both events wait in the queue: the last word counts, once the
    // queue is done, so a pass of values sets (measures and draws) the status
    // bar at most once instead of twice per value.
    _hintShown = wasModified;
    if (_hintPending) return;
    _hintPending = true;
    CallAfter([this] {
        _hintPending = false;
        // A failure stays in view while the hint comes and goes.
        const wxString text = _hintShown ? _("Value changed, press ENTER to apply, ESC to reset")
                                         : _failures->shown();
        if (_statusbar->GetStatusText(FailureSink::STATUS_FIELD) != text)
            _statusbar->SetStatusText(text, FailureSink::STATUS_FIELD);
    });
}

void Frame::send_command(DriverFieldSendCommandEvent& event) {
    Connection* const link = connection();
    if (!link) return;
    const wxString command = FailureSink::commandName(event.GetCommand());
    // Whatever becomes of the value, the field shows what the unit reports
    // at the next pass, also when that is what it showed before.
    if (event.GetAddress()) _latest->showAgain(*event.GetAddress(), event.GetCommand());
    // On a bus a send without an address reaches no unit at all; the operator
    // must see that nothing went out, never believe a laser switched.
    if (!event.GetAddress()) {
        _failures->report(
            std::nullopt,
            wxString::Format(_("%s not sent: the field has no bus address"), command));
        return;
    }
    if (event.GetValue()) {
        const std::vector<ChannelRefusal> refused = _limitGate.channelRefusals(
            {{*event.GetAddress(), event.GetCommand(), *event.GetValue()}}, link->drivers());
        if (!refused.empty()) {
            if (_audit->active()) {
                const PanelWrite write{*event.GetAddress(), event.GetCommand(), *event.GetValue()};
                _audit->refused(write.address, write.command, write.value,
                                _limitGate.refusalReason(write, link->drivers()).value_or(""));
            }
            // The field goes back to what the unit reports at the next pass.
            _refused->beyondLimits(*event.GetAddress(), event.GetCommand(), refused);
            return;
        }
    }
    if (event.GetValue() && event.GetCommand() == RAMPED_COMMAND &&
        rampCurrent(*link, *event.GetAddress(), *event.GetValue())) {
        _failures->sendWentOut();
        return;
    }
    // An ON under confirm_laser_on goes out, if at all, after the operator's confirmation.
    if (_laserOnGate->takesOver(event.GetCommand(), event.GetValue(), *event.GetAddress())) return;
    sendToBus(event.GetCommand(), event.GetValue(), *event.GetAddress());
}

void Frame::_configureAlarms() {
    const SafetySettings& safety = _laserOnGate->safety();
    _alarms->configure(_limitGate.active() || safety.any(), safety.alarmLaserOff);
}

void Frame::sendToBus(const std::string& command, const DeviceValue& value, int address,
                      const std::optional<AlarmOrigin>& alarm) {
    Connection* const link = connection();
    const wxString name = FailureSink::commandName(command);
    const auto refused = [&](const std::string& reason) {
        if (alarm && value)
            _audit->refused(address, command, *value, reason, *alarm);
        else
            _audit->refused(address, command, value, reason);
    };
    try {
        if (!link || !link->send_cmd_async(command, value, address)) {
            // The bus went away before the window heard of it.
            _refused->notTaken(address, command,
                               wxString::Format(_("%s not sent: the bus is not connected"), name));
            refused("not sent: the bus is not connected");
            return;
        }
    } catch (const std::exception& error) {
        refused(std::string("not sent: ") + error.what());
        showErrorBox(*this, wxString::FromUTF8(error.what()));
        return;
    }
    if (alarm && value) return _audit->sent(address, command, *value, *alarm);
    // The operator's send went out: it ends the last failure's message.
    _failures->sendWentOut();
    _audit->sent(address, command, value);
}

bool Frame::rampCurrent(Connection& link, int address, const ParamValue& value) {
    const auto* goal = std::get_if<double>(&value);
    if (!goal) return false;
    if (address != 0) return _ramps->take(address, *goal);
    // A broadcast would jump every unit at once: with any ramp among the units
    // found, each unit gets the target on its own, in steps where it has a ramp.
    const std::vector<int> found = link.connectedAddresses();
    if (std::none_of(found.begin(), found.end(),
                     [this](int unit) { return _ramps->hasRamp(unit); }))
        return false;
    for (int unit : found)
        if (!_ramps->take(unit, *goal)) sendToBus(std::string(RAMPED_COMMAND), value, unit);
    return true;
}

void Frame::restore_defaults(wxCommandEvent&) {
    wxMessageDialog question(
        this, _("Do you really want to reset all device settings to their default values?"),
        _("Reset Default Values"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    if (question.ShowModal() != wxID_YES) return;
    wxPostEvent(_channelsLines, DriverFieldSendCommandEvent("GD", {}, 0));
}

void Frame::disconnect(wxCommandEvent&) {
    if (_ending->mayEnd(Ending::Disconnect, [this] { disconnectNow(); })) disconnectNow();
}

void Frame::disconnectNow() {
    // Before the queue goes: no step of a ramp may follow the operator's stop.
    _ramps->stopAll();
    // What the units read last says nothing once the operator let them go:
    // a laser left on raises no alarm of a unit gone silent.
    _unitWatches->letGo();
    _presenter->disconnect();
    _audit->flush();
}

void Frame::on_close(wxCloseEvent& event) {
    // Closing ends the connection as Disconnect does, and asks alike.
    if (event.CanVeto() && !_ending->mayEnd(Ending::Close, [this] { Close(); })) {
        event.Veto();
        return;
    }
    savePlacement(*this, PLACEMENT_KEY, wxConfigBase::Get());
    _ramps->stopAll();
    _presenter->close();
    _audit->flush();
    event.Skip();
}

}  // namespace kalvix
