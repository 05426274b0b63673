#include "app/session/reconnect.h"

#include <wx/config.h>
#include <wx/intl.h>

#include <filesystem>
#include <system_error>

#include "app/window/frame.h"
#include "link/ports.h"

namespace kalvix {

Reconnector::Reconnector(Frame& frame, Owner& owner)
    : _owner(owner), _timer(this), _linkFolder(SERIAL_BY_ID_DIR) {
    _item = frame.addFileMenuItem(
        new wxMenuItem(nullptr, wxID_ANY, _("&Reconnect Automatically"),
                       _("Open the same port again when its drivers are lost"), wxITEM_CHECK));
    _item->Check(wxConfigBase::Get()->ReadBool(CONFIG_KEY, false));
    frame.Bind(wxEVT_MENU, &Reconnector::onToggle, this, _item->GetId());
    Bind(wxEVT_TIMER, &Reconnector::onTimer, this, _timer.GetId());
}

void Reconnector::onToggle(wxCommandEvent& event) {
    wxConfigBase* config = wxConfigBase::Get();
    config->Write(CONFIG_KEY, event.IsChecked());
    config->Flush();
    // Turned off while trying: the trying ends as Disconnect ends it.
    if (!event.IsChecked() && _active) _owner.stopTrying();
}

bool Reconnector::takeOver(const std::string& port, bool lost) {
    if (!enabled()) {
        _active = false;
        return false;
    }
    if (!_active) {
        // Only a loss starts it; a connection the operator ended stays ended.
        if (!lost || port.empty()) return false;
        _active = true;
        _port = port;
    }
    // A try that found no port or no driver waits for the next one.
    _timer.StartOnce(RETRY_MS);
    return true;
}

void Reconnector::connected(const std::string& port) {
    if (!port.empty() && port.front() == '/')
        _link = findPortLink(port, _linkFolder);
    else
        _link.reset();
    _active = false;
    _timer.Stop();
}

bool Reconnector::cancel() {
    const bool wasActive = _active;
    _active = false;
    _timer.Stop();
    return wasActive;
}

void Reconnector::onTimer(wxTimerEvent&) {
    if (!_active || _owner.holdsConnection()) return;
    // An adapter that is still unplugged has no device node; waiting for it
    // costs nothing on the line and shows no error. A network port is simply
    // tried.
    std::error_code error;
    std::string port = _port;
    if (_link) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(*_link, error))) {
            _timer.StartOnce(RETRY_MS);
            return;
        }
        port = readlink_abs(*_link);
    }
    const bool devicePath = !port.empty() && port.front() == '/';
    if (devicePath && !std::filesystem::exists(port, error)) {
        _timer.StartOnce(RETRY_MS);
        return;
    }
    _owner.tryPort(port);
}

}  // namespace kalvix
