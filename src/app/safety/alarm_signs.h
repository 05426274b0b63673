#pragma once
// The signs of alarms outside the grid, for an alarm on a channel scrolled
// out of view: a count in the toolbar row, which opens View > Alarms, and a
// line in the status bar naming the newest alarm's channel and cause. Both
// show only while alarms are on (a limits file or a [safety] switch), so an
// operator who uses none sees the window as before. GUI thread only.
#include <wx/button.h>
#include <wx/statusbr.h>

#include "app/safety/alarms.h"

namespace kalvix {

// "Alarms: 2" in the toolbar row, white on red while any alarm is active;
// Space, Enter or a click opens View > Alarms. Hidden while alarms are off.
class AlarmCountButton : public wxButton {
  public:
    AlarmCountButton(wxWindow* parent, wxFrame& window, Alarms& alarms);

  private:
    void _show();

    Alarms& _alarms;
    int _shownCount = -1;
    bool _red = false;
};

// The status bar's alarm field, added at the end of the bar once alarms are
// on: "Alarm on channel 15: Interlock open", empty while no alarm is active.
class AlarmStatusField {
  public:
    AlarmStatusField(wxStatusBar& bar, Alarms& alarms);

    // The field's index; -1 until alarms were on.
    int field() const { return _field; }

  private:
    void _show();

    wxStatusBar& _bar;
    Alarms& _alarms;
    int _field = -1;
};

}  // namespace kalvix
