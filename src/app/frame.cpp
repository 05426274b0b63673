#include "app/frame.h"

#include <wx/aboutdlg.h>
#include <wx/choicdlg.h>
#include <wx/msgdlg.h>

#include <exception>

#include "app/bus_health_view.h"
#include "app/logo.h"
#include "app/port_dialog.h"
#include "app/reconnect.h"
#include "app/recording.h"
#include "app/settings_files.h"
#include "app/util.h"
#include "fields/embedded_image.h"
#include "link/ports.h"

namespace kalvix {

Frame::Frame(const wxString& title, const wxSize& size, Connections& connections,
             PortLister listPorts)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size),
      _addressList(busAddresses(_addresses)),
      _connections(connections),
      _listPorts(listPorts ? std::move(listPorts)
                           : PortLister([] { return enumerate_serial_ports(); })),
      _trend(_addressList) {
    SetDoubleBuffered(true);
    Bind(wxMEASUREMENT_EVENT, &Frame::update, this);
    Bind(wxCONNECTION_STATE_CHANGED, &Frame::OnConnectionStateChanged, this);
    wxIcon icon;
    icon.CopyFromBitmap(bitmapFromBase64Png(logo_icon));
    SetIcon(icon);

    buildMenuBar();
    _settingsFiles = std::make_unique<SettingsFiles>(*this);
    _reconnector = std::make_unique<Reconnector>(*this);
    const int busHealthId = _viewMenu->Append(wxID_ANY, _("&Bus health"))->GetId();
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            BusHealthView::open(
                this, [this] { return _connection ? _connection->drivers() : nullptr; },
                _addressList);
        },
        busHealthId);
    _recording = std::make_unique<Recording>(*this);
    _mainPanel = new wxPanel(this);
    const std::vector<std::vector<int>> addressLines{
        std::vector<int>(_addressList.begin(), _addressList.begin() + channelsPerLine),
        std::vector<int>(_addressList.begin() + channelsPerLine, _addressList.end())};
    _channelsLines = new ChannelsLines(_mainPanel, this, addressLines);
    _channelsLines->Disable();
    _staleColumns = std::make_unique<StaleColumns>(*_channelsLines, _addressList);
    Bind(wxDRIVER_HEALTH_CHANGED,
         [this](DriverHealthChangedEvent& event) { _staleColumns->apply(event.states()); });

    buildToolbar();
    _vBox = new wxBoxSizer(wxVERTICAL);
    _vBox->Add(_toolbar, 0, wxEXPAND | wxALL, 4);
    _vBox->Add(_channelsLines, 1, wxEXPAND | wxALL, 4);

    buildStatusBar();

    _mainPanel->SetSizer(_vBox);
    // The frame takes the size its content needs, also as its minimum.
    _vBox->SetSizeHints(this);

    Bind(wxEVT_CLOSE_WINDOW, &Frame::on_close, this);
    _channelsLines->Bind(wxDRIVER_FIELD_WAS_MODIFIED_EVENT, &Frame::OnWasModified, this);
    _channelsLines->Bind(wxDRIVER_FIELD_SEND_COMMAND_EVENT, &Frame::send_command, this);

    _update_connected_status();
}

Frame::~Frame() {
    // A frame destroyed without closing (a test's) still lets its threads go.
    if (_connection) _connection->disconnect();
}

void Frame::buildMenuBar() {
    _fileMenu = new wxMenu;
    _fileMenu->AppendSeparator();
    _fileMenu->Append(wxID_EXIT, _("&Quit\tCtrl+Q"));
    _viewMenu = new wxMenu;
    _helpMenu = new wxMenu;
    _helpMenu->Append(wxID_ABOUT, _("&About Kalvix Control"));

    auto* menuBar = new wxMenuBar;
    menuBar->Append(_fileMenu, _("&File"));
    menuBar->Append(_viewMenu, _("&View"));
    menuBar->Append(_helpMenu, _("&Help"));
    SetMenuBar(menuBar);
    Bind(wxEVT_MENU, &Frame::on_quit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &Frame::on_about, this, wxID_ABOUT);
    _trend.addMenuItem(this, _viewMenu);
}

wxMenuItem* Frame::addFileMenuItem(wxMenuItem* item) {
    // The separator and Quit are the last two items.
    return _fileMenu->Insert(_fileMenu->GetMenuItemCount() - 2, item);
}

void Frame::on_quit(wxCommandEvent&) { Close(); }

void Frame::on_about(wxCommandEvent&) {
    wxAboutDialogInfo info;
    info.SetName("Kalvix Control");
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
    // Takes the focus from a field whose value was applied; too small to see.
    _nullWidget = new wxPanel(_mainPanel, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
    _logo = new wxStaticBitmap(_mainPanel, wxID_ANY, bitmapFromBase64Png(kalvix_logo));

    _toolbar->Add(_connectButton, 0);
    _toolbar->Add(_disconnectButton, 0);
    _toolbar->AddSpacer(5);
    _toolbar->Add(_defaultSettingsButton, 0);
    _toolbar->Add(_nullWidget, 0);
    _toolbar->AddStretchSpacer(1);
    _toolbar->Add(_logo, 0);
}

void Frame::buildStatusBar() {
    // Without the size grip, which would cover the end of the last field.
    _statusbar = CreateStatusBar(3, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP);
    // The width is measured on the template, placeholder included, so it
    // does not change with the version.
    const wxString versionTemplate = _("version %s");
    _statusbar->SetStatusText(wxString::Format(versionTemplate, VERSION), 2);
    const int widths[] = {-1, _addresses / -2, get_text_width(GetFont(), versionTemplate) + 25};
    _statusbar->SetStatusWidths(3, widths);
}

void Frame::hide_focus() { _nullWidget->SetFocus(); }

std::vector<WatchItem> Frame::get_watcher_commands() const {
    const std::vector<std::string> commands = _channelsLines->get_commands();
    std::vector<WatchItem> items;
    items.reserve(commands.size() * _addressList.size());
    for (int address : _addressList)
        for (const std::string& command : commands)
            items.push_back(WatchEntry{command, std::nullopt, address});
    return items;
}

void Frame::select_port(wxCommandEvent&) {
    _connectButton->Disable();
    // Even with no port to list, the dialog's typed line reaches a port the
    // listing cannot see, or a bus across the network.
    PortDialog dialog(this, _listPorts());
    const bool chosen = dialog.ShowModal() == wxID_OK;
    if (const auto port = dialog.chosenPort(); chosen && port) {
        connect(*port);
    } else {
        _connectButton->Enable();
    }
}

void Frame::connect(const std::string& port) {
    _connectButton->Disable();
    _update_connected_status(std::nullopt, _("Connecting..."));
    try {
        ConnectionOptions options;
        options.addresses = _addressList;
        options.watcherCommands = get_watcher_commands();
        // Both receivers are set before the threads start, so no event of
        // the connect command can be missed.
        options.eventReceiver = this;
        options.measurementReceiver = this;
        _connection = &_connections.open_connection(port, std::move(options));
    } catch (const std::exception& error) {
        // Never left connecting with Connect disabled: say why, then back
        // to disconnected.
        if (showError(wxString::FromUTF8(error.what()))) dropConnection();
    }
}

bool Frame::showError(const wxString& text) {
    const wxWeakRef<Frame> self(this);
    wxMessageBox(text, _("Error"), wxOK | wxICON_ERROR, this);
    return self;
}

void Frame::dropConnection() {
    if (_connection) {
        Connection* connection = _connection;
        _connection = nullptr;
        connection->disconnect();
    }
    _disconnectButton->Hide();
    _connectButton->Enable();
    _connectButton->Show();
    _defaultSettingsButton->Disable();
    _update_connected_status(false);
    _staleColumns->markAll();
    _toolbar->Layout();
}

void Frame::OnConnectionStateChanged(ConnectionStateChangedEvent& event) {
    if (_closing) return;
    if (event.connected()) {
        _reconnector->connected(_connection ? _connection->port() : std::string());
        _connectButton->Enable();
        _connectButton->Hide();
        _disconnectButton->Show();
        _defaultSettingsButton->Enable();
        _update_connected_status(true);
        _toolbar->Layout();
        return;
    }
    // A late event of the lost connection, between two tries at getting it back.
    if (!_connection && _reconnector->active()) return;
    // A lost bus, or a try at getting it back that failed: reconnecting
    // takes over without a box.
    if (_connection && _reconnector->takeOver(_connection->port(), event.lost())) {
        dropConnection();
        _reconnector->showReconnecting();
        return;
    }
    // The connect command failed (a port that cannot be opened, say): tell
    // the operator, who would otherwise be left waiting.
    if (event.error() && _connection && !showError(*event.error())) return;
    dropConnection();
}

void Frame::_update_connected_status(std::optional<bool> connected, std::optional<wxString> text) {
    if (!text) {
        if (!connected) connected = _connection ? _connection->is_connected() : false;
        _channelsLines->Enable(*connected);
        text = *connected ? _("Connected") : _("Disconnected");
    }
    _vBox->Layout();
    _statusbar->SetStatusText(*text, 0);
}

void Frame::update(MeasurementEvent& event) {
    Freeze();
    std::visit(
        [this](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, Measurement>) {
                _channelsLines->update(payload);
                _trend.add(payload);
                if (payload.address) _staleColumns->valueArrived(*payload.address);
            } else {
                for (const auto& measurement : payload) {
                    if (!measurement) continue;
                    _channelsLines->update(*measurement);
                    _trend.add(*measurement);
                    if (measurement->address) _staleColumns->valueArrived(*measurement->address);
                }
            }
        },
        event.measurement());
    _channelsLines->Layout();
    Thaw();
    // Others may watch the passes too (a settings review checking its values).
    event.Skip();
}

void Frame::OnWasModified(DriverFieldWasModifiedEvent& event) {
    field_was_modified(event.GetDriverField(), event.GetWasModified());
}

void Frame::field_was_modified(DriverField*, bool wasModified) {
    // A refused send stays in view while the fields' hint comes and goes:
    // every measured value that moves a spin field raises and drops it.
    _statusbar->SetStatusText(
        wasModified ? _("Value changed, press ENTER to apply, ESC to reset") : _refusedSend, 1);
}

void Frame::send_command(DriverFieldSendCommandEvent& event) {
    if (!_connection) return;
    // On a bus a send without an address reaches no unit at all; the operator
    // must see that nothing went out, never believe a laser switched.
    if (!event.GetAddress()) {
        _refusedSend = wxString::Format(_("%s not sent: the field has no bus address"),
                                        wxString::FromUTF8(event.GetCommand()));
        _statusbar->SetStatusText(_refusedSend, 1);
        return;
    }
    // The operator's next send that goes out ends the refusal's message.
    if (!_refusedSend.empty()) {
        if (_statusbar->GetStatusText(1) == _refusedSend) _statusbar->SetStatusText(wxString(), 1);
        _refusedSend.clear();
    }
    try {
        _connection->send_cmd_async(event.GetCommand(), event.GetValue(), event.GetAddress());
    } catch (const std::exception& error) {
        showError(wxString::FromUTF8(error.what()));
    }
}

void Frame::restore_defaults(wxCommandEvent&) {
    // The question and its caption are deliberately left untranslated.
    wxMessageDialog question(
        this, "Do you really want to reset all device settings to their default values?",
        "Reset Default Values", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    if (question.ShowModal() != wxID_YES) return;
    wxPostEvent(_channelsLines, DriverFieldSendCommandEvent("GD", {}, 0));
}

void Frame::disconnect(wxCommandEvent&) {
    // The frame drops the connection when the resulting state event arrives.
    // Reconnecting, it drops a try in progress at once (its failure is no news
    // to the operator), and between two tries there is none to wait for.
    const bool wasReconnecting = _reconnector->cancel();
    if (_connection && !wasReconnecting)
        _connection->disconnect();
    else
        dropConnection();
}

void Frame::on_close(wxCloseEvent& event) {
    _closing = true;
    _reconnector->cancel();
    if (_connection) _connection->disconnect();
    event.Skip();
}

}  // namespace kalvix
