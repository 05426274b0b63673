#pragma once
// The review before a settings file goes onto the bus: one row per value that
// a channel reports otherwise than the file, named and shown as the grid
// shows it (address, the row's label, now and new in the row's unit, then
// the command).
// Nothing is sent until the operator clicks Apply. Then the values go out and
// the dialog waits for the next polling pass to show which values the drivers
// still report differently from the file, if any. A Laser Current Target that
// goes to a unit's current ramp is compared only once the ramp ended: until
// then the unit reports a step on the way.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/grid/channels.h"
#include "connection/events.h"
#include "formats/settings_file.h"

namespace kalvix {

class SettingsReviewDialog : public wxDialog {
  public:
    // The moment the last value went out, in seconds since the epoch; 0 until
    // then. Written by the driver thread, read by the GUI thread.
    using SentAt = std::shared_ptr<std::atomic<double>>;
    // The values the sender handed to a unit's current ramp instead, by
    // address (a ramp has one command), each with the moment its ramp ended
    // and what it sent was out; 0 until then.
    using RampedAt = std::map<int, SentAt>;
    // Queues the values in their order and arranges for `sentAt` to be set
    // once they are out, and for each entry it adds to `ramped` to be set
    // once that ramp ended; false when the connection took not all of them.
    using Sender =
        std::function<bool(const std::vector<SettingDifference>&, SentAt sentAt, RampedAt& ramped)>;

    // How long the dialog waits for the drivers to report every value sent,
    // or, after a ramp, from the ramp's end.
    static constexpr int CHECK_TIMEOUT_MS = 15000;

    // `differences` in address order; those at `connected` addresses are
    // sent, the others are shown as having no unit. `measurements` is the
    // window that receives the polling results.
    SettingsReviewDialog(wxWindow* parent, wxEvtHandler* measurements,
                         std::vector<SettingDifference> differences, std::set<int> connected,
                         Sender send);
    ~SettingsReviewDialog() override;

    enum class Stage { Review, Checking, Checked };
    Stage stage() const { return _stage; }
    // Once checked: the values the drivers report differently from the file
    // (absent: no unit, or no reply).
    const std::vector<SettingDifference>& remaining() const { return _remaining; }

    wxListCtrl* list() const { return _list; }
    wxButton* applyButton() const { return _applyButton; }
    wxButton* closeButton() const { return _closeButton; }
    wxStaticText* message() const { return _message; }

  private:
    void showRows(const std::vector<SettingDifference>& rows);
    wxString nowText(const SettingDifference& row) const;
    // A value as the grid's row of `command` shows it.
    wxString shownText(const std::string& command, const ParamValue& value) const;
    // The grid's row of `command`; null for a command without one.
    const GridRow* row(const std::string& command) const;
    void onApply(wxCommandEvent& event);
    void onMeasurement(MeasurementEvent& event);
    void onTimeout(wxTimerEvent& event);
    void take(const Measurement& measurement, double sentAt);
    // Whether a ramp of `_rampedAt` ended since the last look: the check's
    // time begins anew from its end.
    bool rampEndedSinceLastLook();
    void finish();

    wxEvtHandler* _measurements;
    std::vector<SettingDifference> _differences;
    // The grid's rows of the commands of `_differences`, looked up once.
    std::map<std::string, std::optional<GridRow>> _rows;
    std::set<int> _connected;
    Sender _send;
    Stage _stage = Stage::Review;
    SentAt _sentAt = std::make_shared<std::atomic<double>>(0.0);
    RampedAt _rampedAt;
    // How many of `_rampedAt` were seen ended.
    std::size_t _rampsEnded = 0;
    // What the drivers reported after the values went out, by address and command.
    std::map<std::pair<int, std::string>, std::optional<ParamValue>> _reported;
    std::size_t _awaited = 0;
    std::vector<SettingDifference> _remaining;
    wxStaticText* _message = nullptr;
    wxListCtrl* _list = nullptr;
    wxButton* _applyButton = nullptr;
    wxButton* _closeButton = nullptr;
    wxTimer _timeout;
};

}  // namespace kalvix
