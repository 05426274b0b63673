#pragma once
// The port dialog of the Connect button: the serial ports of this machine in
// a list, as always, and under it a line for a port the list cannot show: a
// device it does not know, or a serial server's line across the network
// (tcp://HOST:PORT, rfc2217://HOST:PORT). Whatever is typed there wins over
// the list's choice; with the line left empty the dialog is the plain list it
// always was. With no port to list, a line says so in the list's place, and
// the typed line is all the dialog offers.
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvix {

class PortDialog : public wxDialog {
  public:
    // The first port is selected; with none, the typed line has the focus.
    PortDialog(wxWindow* parent, const std::vector<std::string>& ports);

    // The typed port when one was typed, else the port chosen in the list.
    std::optional<std::string> chosenPort() const;

    wxListBox* portList() const { return _list; }
    wxTextCtrl* addressEntry() const { return _address; }
    // "No serial port found", shown in the list's place when it is empty.
    wxStaticText* noPortNote() const { return _noPort; }

  private:
    std::vector<std::string> _ports;
    wxListBox* _list = nullptr;
    wxStaticText* _noPort = nullptr;
    wxTextCtrl* _address = nullptr;
};

}  // namespace kalvix
