#pragma once
// The question before the panel lets go of a bus whose units have a laser
// on: switch them off first, leave them on, or stay connected. Cancel is the
// default, so Return and Escape change nothing. GUI thread only.
#include <wx/button.h>
#include <wx/dialog.h>

#include <vector>

namespace kalvix {

// What ends the connection: Disconnect, or closing the window.
enum class Ending { Disconnect, Close };
enum class LasersOnChoice { SwitchOff, LeaveOn, Cancel };

class LasersOnQuestion : public wxDialog {
  public:
    // `addresses`: the units whose laser is on.
    LasersOnQuestion(wxWindow* parent, const std::vector<int>& addresses, Ending ending);

    // Shows the question and waits for the answer.
    LasersOnChoice ask();

    wxButton* switchOffButton() const { return _switchOff; }
    wxButton* leaveOnButton() const { return _leaveOn; }
    wxButton* cancelButton() const { return _cancel; }

  private:
    wxButton* _switchOff = nullptr;
    wxButton* _leaveOn = nullptr;
    wxButton* _cancel = nullptr;
};

}  // namespace kalvix
