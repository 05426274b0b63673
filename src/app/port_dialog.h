#pragma once
// The port dialog of the Connect button: the serial ports of this machine in
// a list, as always, and under it a line for a port the list cannot show, a
// serial server's line across the network (tcp://HOST:PORT,
// rfc2217://HOST:PORT). Whatever is typed there wins over the list's choice;
// with the line left empty the dialog is the plain list it always was.
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvix {

class PortDialog : public wxDialog {
  public:
    // `ports` must not be empty; the first is selected.
    PortDialog(wxWindow* parent, const std::vector<std::string>& ports);

    // The typed port when one was typed, else the port chosen in the list.
    std::optional<std::string> chosenPort() const;

    wxListBox* portList() const { return _list; }
    wxTextCtrl* addressEntry() const { return _address; }

  private:
    std::vector<std::string> _ports;
    wxListBox* _list = nullptr;
    wxTextCtrl* _address = nullptr;
};

}  // namespace kalvix
