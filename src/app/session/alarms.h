#pragma once
// Alarms: an interlock that opens, a nonzero error code, a temperature out of
// its TEC window for longer than the settle time, a unit lost while its
// laser is on. Each turns its channel's heading red (while the cause lasts
// or the alarm waits for acknowledgement), adds a line to View > Alarms, and,
// with [safety] alarm_laser_off, switches the unit's laser off.
//
// Only with a limits file or a [safety] switch: an operator who configures
// none sees no menu item and no colour. This is no safety function; the
// unit's own interlock is. GUI thread only.
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "app/grid/channels.h"
#include "app/session/alarm_log.h"

namespace kalvix {

class UnitWatches;

class Alarms {
  public:
    using SwitchOff = std::function<void(int address)>;
    // How often what time alone changes (a unit lost, a temperature out for
    // longer than the settle time) is looked at between passes.
    static constexpr int CHECK_MS = 250;

    Alarms(wxFrame& frame, wxMenu& viewMenu, UnitWatches& watches, const ChannelsLines& grid,
           const std::vector<int>& addresses, SwitchOff switchOff);
    Alarms(const Alarms&) = delete;
    Alarms& operator=(const Alarms&) = delete;
    ~Alarms();

    // On (a limits file or a safety switch is in force) or off; whether an
    // alarm switches its unit's laser off.
    void configure(bool enabled, bool laserOff);
    bool enabled() const { return _enabled; }
    wxMenuItem* menuItem() const { return _menuItem; }

    // Judges every unit now.
    void check();
    void acknowledge(std::uint64_t id);
    const AlarmLog& log() const { return _log; }
    // Whether the heading of `address` shows an alarm.
    bool alarmed(int address) const;

    static wxColour alarmColour();
    // "Interlock open", "Error code 5", in the operator's language.
    static wxString causeText(const Alarm& alarm);

  private:
    struct Column {
        std::vector<wxStaticText*> headings;
        std::vector<wxColour> ownBackgrounds;
        AlarmEdges edges;
        bool red = false;
    };
    void _show(Column& column, bool red);
    void _refreshView();

    wxFrame& _frame;
    wxMenu& _viewMenu;
    UnitWatches& _watches;
    SwitchOff _switchOff;
    std::map<int, Column> _columns;
    AlarmLog _log;
    bool _enabled = false;
    bool _laserOff = false;
    wxMenuItem* _menuItem = nullptr;
    wxTimer _timer;
};

// View > Alarms: a line per alarm, oldest first, with its time, channel,
// cause and an Acknowledge button. It follows the alarms while open.
class AlarmsView : public wxFrame {
  public:
    static AlarmsView* open(wxWindow* parent, Alarms& alarms);
    static AlarmsView* find(wxWindow* parent);

    // The rows shown: their Acknowledge buttons and cause texts, oldest first.
    const std::vector<wxButton*>& acknowledgeButtons() const { return _buttons; }
    const std::vector<wxStaticText*>& causes() const { return _causes; }
    void refresh();

  private:
    AlarmsView(wxWindow* parent, Alarms& alarms);

    Alarms& _alarms;
    wxScrolledWindow* _rows = nullptr;
    wxFlexGridSizer* _grid = nullptr;
    std::uint64_t _seen = 0;
    std::vector<std::uint64_t> _ids;
    std::vector<wxButton*> _buttons;
    std::vector<wxStaticText*> _causes;
};

}  // namespace kalvix
