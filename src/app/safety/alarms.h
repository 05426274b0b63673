#pragma once
// Alarms: an interlock that opens, a nonzero error code, a temperature out of
// its TEC window for longer than the settle time, a unit lost while its
// laser is on. Each turns its channel's heading red (while the cause lasts
// or the alarm waits for acknowledgement), adds a line to View > Alarms, and,
// with [safety] alarm_laser_off, switches the unit's laser off.
//
// The heading's text is white while red, stale or not, so it reads (4.8:1);
// a screen reader hears the causes as the heading's description. The
// toolbar's count and the status bar's line (alarm_signs.h) follow the
// alarms through a listener.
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
#include <optional>
#include <vector>

#include "app/grid/channels.h"
#include "app/safety/alarm_log.h"

namespace kalvix {

class UnitWatches;

class Alarms {
  public:
    struct Hooks {
        // Switches the laser of the alarm's unit off.
        std::function<void(const Alarm& alarm)> switchOff;
        // The operator acknowledged `alarm`.
        std::function<void(const Alarm& alarm)> acknowledged;
    };
    // How often what time alone changes (a unit lost, a temperature out for
    // longer than the settle time) is looked at between passes.
    static constexpr int CHECK_MS = 250;

    Alarms(wxFrame& frame, wxMenu& viewMenu, UnitWatches& watches, const ChannelsLines& grid,
           const std::vector<int>& addresses, Hooks hooks);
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
    // The alarms that still ask for the operator: unacknowledged, or the
    // newest of its unit and cause while that cause lasts. Oldest first.
    std::vector<const Alarm*> active() const;
    // The cause of `address`'s newest unacknowledged alarm, in the
    // operator's language; nothing while it has none.
    std::optional<wxString> unacknowledgedCause(int address) const;
    // `listener` runs after every change of what the alarms show (an alarm
    // raised or acknowledged, a cause gone, alarms switched on or off). It
    // must outlive this object's checks.
    void addListener(std::function<void()> listener) { _listeners.push_back(std::move(listener)); }

    // The grid, below the toolbar row: what a view beside the window may cover.
    const ChannelsLines& grid() const { return _grid; }

    static wxColour alarmColour();
    // The text on alarmColour(): white, 4.8:1 against it.
    static wxColour alarmTextColour();
    // Draws `window` (a label, a button) in white on alarmColour(), over any
    // colour of its own or of a stale column, or gives it its own look back.
    static void showAlarmLook(wxWindow* window, bool on);
    // "Interlock open", "Error code 5", in the operator's language.
    static wxString causeText(const Alarm& alarm);

  private:
    struct Column {
        std::vector<wxStaticText*> headings;
        std::vector<wxColour> ownBackgrounds;
        AlarmEdges edges;
        std::vector<AlarmCause> present;
        bool red = false;
        wxString description;  // what the headings' description says now
    };
    void _show(Column& column, bool red);
    void _describe(int address, Column& column);
    void _refreshView();
    void _tellListeners();

    wxFrame& _frame;
    wxMenu& _viewMenu;
    UnitWatches& _watches;
    const ChannelsLines& _grid;
    Hooks _hooks;
    std::vector<std::function<void()>> _listeners;
    std::map<int, Column> _columns;
    AlarmLog _log;
    bool _enabled = false;
    bool _laserOff = false;
    wxMenuItem* _menuItem = nullptr;
    wxTimer _timer;
};

// View > Alarms: a line per alarm, oldest first, with its time, channel,
// cause and an Acknowledge button that a screen reader names with the
// channel. It follows the alarms while open, and widens to show every line
// whole. It opens beside the main window where the screen has room, else
// over the window's grid, never over its menu or the toolbar's alarm count.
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
    void _placeBeside(wxWindow* parent);
    // Wide enough for every line, within the screen.
    void _fitWidth();

    Alarms& _alarms;
    wxScrolledWindow* _rows = nullptr;
    wxFlexGridSizer* _grid = nullptr;
    std::uint64_t _seen = 0;
    std::vector<std::uint64_t> _ids;
    std::vector<int> _channels;
    std::vector<wxButton*> _buttons;
    std::vector<wxStaticText*> _causes;
    bool _placedOnceShown = false;
};

}  // namespace kalvix
