#include "app/window/port_dialog.h"

#include <wx/sizer.h>

namespace kalvix {
namespace {

// The dialog's size as it opens, in pixels at 96 dpi.
const wxSize DIALOG_SIZE(440, 340);
// Around each part of the dialog.
constexpr int MARGIN = 10;

}  // namespace

PortDialog::PortDialog(wxWindow* parent, const std::vector<std::string>& ports)
    : wxDialog(parent, wxID_ANY, _("Connect"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      _ports(ports) {
    wxArrayString choices;
    for (const std::string& port : _ports) choices.Add(wxString::FromUTF8(port));
    _list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, choices, wxLB_SINGLE);
    if (!_ports.empty()) _list->SetSelection(0);
    // A double click or Enter on a port picks it, as in a plain choice dialog.
    _list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });

    _address = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_PROCESS_ENTER);
    _address->SetHint("tcp://HOST:PORT");
    _address->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { EndModal(wxID_OK); });

    _noPort = new wxStaticText(this, wxID_ANY, _("No serial port found"));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, _("Select a serial port")), 0, wxALL, MARGIN);
    sizer->Add(_list, 1, wxEXPAND | wxLEFT | wxRIGHT, MARGIN);
    sizer->Add(_noPort, 1, wxEXPAND | wxLEFT | wxRIGHT, MARGIN);
    auto* hint = new wxStaticText(
        this, wxID_ANY, _("or type a port (/dev/ttyS4, tcp://HOST:PORT, rfc2217://HOST:PORT)"));
    // Wrapped to the dialog's width: a longer language would be cut off.
    hint->Wrap(FromDIP(DIALOG_SIZE.x - 4 * MARGIN));
    sizer->Add(hint, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    sizer->Add(_address, 0, wxEXPAND | wxALL, MARGIN);
    sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, MARGIN);
    sizer->Show(_list, !_ports.empty());
    sizer->Show(_noPort, _ports.empty());
    SetSizer(sizer);
    // As large as it opened before, or as its texts need.
    wxSize size = FromDIP(DIALOG_SIZE);
    size.IncTo(GetBestSize());
    SetSize(size);
    // Enter picks the list's port as it always did; with no list, what is
    // typed at once.
    if (_ports.empty()) {
        _address->SetFocus();
    } else {
        _list->SetFocus();
    }
}

std::optional<std::string> PortDialog::chosenPort() const {
    wxString typed = _address->GetValue();
    typed.Trim(true).Trim(false);
    if (!typed.empty()) return typed.utf8_string();
    const int selection = _list->GetSelection();
    if (selection == wxNOT_FOUND) return std::nullopt;
    return _ports.at(static_cast<std::size_t>(selection));
}

}  // namespace kalvix
