/*
 * Shows a live table of the conditions for switching lasers on and, after ON and a countdown,
 * hands the addresses to the caller's callback. The timer-driven pass, _refresh, does the
 * deciding: it judges each row, updates the table model, stops or completes the countdown, then
 * sets the status line and the ON button. The button handler only sets the countdown's end and
 * runs that pass again, so the conditions are judged once more before anything is sent. Finishing
 * and cancelling both set _done, which turns later passes and focus calls into no-ops until the
 * window is deleted.
 */
#include "app/safety/laser_on_dialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>

#include "app/safety/unit_watches.h"
#include "controls/floatspin.h"
#include "fields/accessible.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {
namespace {

const wxColour HOLDS_COLOUR(0, 120, 0);
const wxColour FAILS_COLOUR(190, 0, 0);

wxString headingOf(Check check) {
    switch (check) {
        case Check::Fresh:
            return _("Values");
        case Check::NoError:
            return _("Error code");
        case Check::InterlockClosed:
            return _("Interlock");
        case Check::TemperatureSettled:
            return _("Temperature settled");
        case Check::CurrentWithinLimit:
            return _("Current target");
    }
    return {};
}

wxString number(double value, int digits) { return decimalDisplayText(value, digits); }

// A temperature in °C: the symbols are the same in every language, and
// kept out of the catalog's texts, which are plain ASCII in the sources.
wxString celsius(double value) { return number(value, 2) + wxString::FromUTF8(" °C"); }

// "25.74 °C, window 24.80–25.20 °C, held 3.1 of 5.0 s": the temperature and
// its window where known, and how long it has held there.
wxString temperatureDetail(const CheckResult& result, const UnitWatch& watch) {
    // A result without a value reads as outside the window; otherwise the value is the seconds
    // held and the reference the seconds required, so 3.1 and 5.0 give "held 3.1 of 5.0 s".
    const wxString hold = result.value
                              ? wxString::Format(_("held %s of %s s"), number(*result.value, 1),
                                                 number(result.reference.value_or(0.0), 1))
                              : _("outside the window");
    const std::optional<double> temperature = watch.temperature();
    const std::optional<double> target = watch.temperatureTarget();
    const std::optional<double> window = watch.limits().tecWindow;
    // The window is a half-width around the target: target 25.00 with window 0.20 gives 24.80 to
    // 25.20. With either one missing the range stays empty, and so does its part of the text.
    const wxString range =
        target && window
            ? number(*target - *window, 2) + wxString::FromUTF8("–") + celsius(*target + *window)
            : wxString();
    return accessibleText({temperature ? celsius(*temperature) : wxString(),
                           range.empty() ? wxString() : wxString::Format(_("window %s"), range),
                           hold});
}

// The detail cell's text for one judged condition. NotConfigured is answered before the switch, so
// the cases below only word conditions that were really judged.
wxString describe(const CheckResult& result, const UnitWatch& watch) {
    const bool holds = result.state == CheckState::Holds;
    if (result.state == CheckState::NotConfigured) return _("not configured");
    switch (result.check) {
        case Check::Fresh:
            return holds ? _("fresh") : _("stale");
        case Check::NoError:
            // A missing value is worded as unknown, not as 0, which would read like a unit
            // reporting no error.
            if (!result.value) return _("unknown");
            return wxString::Format("%d", static_cast<int>(*result.value));
        case Check::InterlockClosed:
            // One text covers both failures, because the state alone does not tell an open
            // interlock from one that was not read.
            return holds ? _("closed") : _("open or unknown");
        case Check::TemperatureSettled:
            return temperatureDetail(result, watch);
        case Check::CurrentWithinLimit:
            if (!result.value) return _("unknown");
            return wxString::Format(_("%s A, limit %s A"), number(*result.value, 3),
                                    number(result.reference.value_or(0.0), 3));
    }
    return {};
}

// The verdict is also given in words, so it does not depend on the colour alone. An unconfigured
// condition gets a verdict of its own, neither holds nor fails.
wxString verdictOf(CheckState state) {
    switch (state) {
        case CheckState::Holds:
            return _("holds");
        case CheckState::Fails:
            return _("fails");
        case CheckState::NotConfigured:
            return _("not checked");
    }
    return {};
}

// Climbs the parent chain from `window`, which counts as inside itself. A null window, as when
// nothing has the focus, gives false.
bool contains(const wxWindow* outer, const wxWindow* window) {
    for (; window; window = window->GetParent())
        if (window == outer) return true;
    return false;
}

}  // namespace

// The table's rows: each unit's conditions in ALL_CHECKS order, then its
// alarm; one column each for the channel, the condition, its verdict (in
// colour, and in words) and the detail.
class LaserOnDialog::Conditions : public wxDataViewIndexListModel {
  public:
    struct Row {
        int address = 0;
        std::optional<Check> check;  // nothing: the unit's alarm
        wxString cells[COLUMNS];
        // Rows start as NotConfigured with an empty verdict cell, and are first filled by show().
        CheckState state = CheckState::NotConfigured;
    };

    // The number of rows is fixed here. Later passes only change cells, so row numbers and
    // references to the rows stay valid while the dialog lives.
    explicit Conditions(std::vector<Row> rows)
        : wxDataViewIndexListModel(static_cast<unsigned>(rows.size())), _rows(std::move(rows)) {}

    const std::vector<Row>& rows() const { return _rows; }

    void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override {
        value = _rows.at(row).cells[column];
    }
    bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }
    bool GetAttrByRow(unsigned row, unsigned column, wxDataViewItemAttr& attr) const override {
        const CheckState state = _rows.at(row).state;
        // Returning false leaves a cell in the table's normal look: each column but the verdict,
        // and verdicts that were not judged.
        if (column != VERDICT || state == CheckState::NotConfigured) return false;
        attr.SetColour(state == CheckState::Holds ? HOLDS_COLOUR : FAILS_COLOUR);
        attr.SetBold(true);
        return true;
    }

    // Shows a row's verdict and detail; only a changed cell is drawn again.
    void show(unsigned row, CheckState state, const wxString& detail) {
        Row& shown = _rows.at(row);
        // The text is compared as well as the state: a row that begins as NotConfigured and is
        // judged NotConfigured has the same state, but its verdict cell is still empty and must be
        // filled.
        if (shown.state != state || shown.cells[VERDICT] != verdictOf(state)) {
            shown.state = state;
            shown.cells[VERDICT] = verdictOf(state);
            RowValueChanged(row, VERDICT);
        }
        if (shown.cells[DETAIL] != detail) {
            shown.cells[DETAIL] = detail;
            RowValueChanged(row, DETAIL);
        }
    }

  private:
    std::vector<Row> _rows;
};

LaserOnDialog::LaserOnDialog(wxWindow* parent, UnitWatches& watches, std::vector<int> addresses,
                             int countdownSeconds, UnacknowledgedAlarm alarmOf, SwitchOn switchOn)
    : wxDialog(parent, wxID_ANY, _("Switch the Laser On"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      _watches(watches),
      _addresses(std::move(addresses)),
      _countdownLength(countdownSeconds),
      _alarmOf(std::move(alarmOf)),
      _switchOn(std::move(switchOn)),
      _timer(this) {
#ifdef __WXGTK3__
    // A toolkit window is a frame to a screen reader unless told otherwise.
    if (GtkWidget* widget = GetHandle())
        atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_DIALOG);
#endif
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(
        this, wxID_ANY,
        wxString::Format(_("Laser on for %s. ON is offered once every condition holds."),
                         _unitsText()));
    top->Add(intro, 0, wxALL, 8);

    std::vector<Conditions::Row> rows;
    for (int address : _addresses) {
        // One Row is reused for the whole unit: push_back copies it, so the address and channel
        // cell carry over while the check and condition cell are replaced each time.
        Conditions::Row row;
        row.address = address;
        row.cells[CHANNEL] = wxString::Format("%d", address);
        for (Check check : ALL_CHECKS) {
            row.check = check;
            row.cells[CONDITION] = headingOf(check);
            rows.push_back(row);
        }
        // Clearing the check is what marks the last row as the alarm's; _refresh and conditionText
        // tell it apart by that.
        row.check.reset();
        row.cells[CONDITION] = _("Alarm");
        rows.push_back(row);
    }
    _conditions = new Conditions(std::move(rows));
    _table = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxDV_SINGLE | wxDV_ROW_LINES);
    _table->AssociateModel(_conditions);
    // The control took its own reference in AssociateModel, so the one from `new` is given up
    // here. From then on the table keeps the model alive, and _conditions is valid as long as the
    // table is.
    _conditions->DecRef();
    setAccessibleName(_table, _("Conditions"));
    // Wide enough for the longest texts, so the table does not jump.
    const wxString samples[COLUMNS] = {
        _("Channel"), _("Temperature settled"), _("not checked"),
        accessibleText(
            {celsius(88.88),
             wxString::Format(_("window %s"),
                              number(88.88, 2) + wxString::FromUTF8("–") + celsius(88.88)),
             wxString::Format(_("held %s of %s s"), number(88.8, 1), number(88.8, 1))})};
    const wxString titles[COLUMNS] = {_("Channel"), _("Condition"), _("Verdict"), _("Detail")};
    int width = 0;
    // Each column is as wide as the wider of its sample and its title, plus 24 pixels of padding.
    // Both are translated texts, so the width follows the language.
    for (int column = 0; column < COLUMNS; ++column) {
        const int wide = std::max(_table->GetTextExtent(samples[column]).x,
                                  _table->GetTextExtent(titles[column]).x) +
                         24;
        _table->AppendTextColumn(titles[column], static_cast<unsigned>(column),
                                 wxDATAVIEW_CELL_INERT, wide);
        width += wide;
    }
    // Every row in view for one unit; All Channels scrolls beyond a dozen.
    const int lineHeight = _table->GetCharHeight() + 10;
    const int shownRows = std::min<int>(static_cast<int>(_conditions->rows().size()), 12);
    // One line more than the rows shown, for the header: 18 rows are capped at 12, and the height
    // is that of 13 lines plus 8 pixels.
    _table->SetMinSize(wxSize(width + 8, (shownRows + 1) * lineHeight + 8));
    top->Add(_table, 1, wxLEFT | wxRIGHT | wxEXPAND, 8);

    _countdown = new wxStaticText(this, wxID_ANY, wxString());
    _countdown->SetFont(_countdown->GetFont().Bold());
    top->Add(_countdown, 0, wxALL | wxEXPAND, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    _onButton = new wxButton(this, wxID_OK, _("ON"));
    // Labelled from our catalog: the toolkit's stock label stays English,
    // since only our own catalog is loaded.
    _cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    buttons->AddStretchSpacer();
    buttons->Add(_onButton, 0, wxRIGHT, 8);
    buttons->Add(_cancelButton);
    top->Add(buttons, 0, wxALL | wxEXPAND, 8);
    SetSizerAndFit(top);
    // Enter must never start the countdown by accident: Cancel is the
    // default, and holds the focus from the start.
    _cancelButton->SetDefault();
    SetEscapeId(wxID_CANCEL);
    _cancelButton->SetFocus();

    // The handler does not skip the event, so the dialog's default treatment of wxID_OK, which
    // would close it, does not run.
    _onButton->Bind(wxEVT_BUTTON, &LaserOnDialog::_onOn, this);
    _cancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); });
    // Closing from the title bar takes the same path as Cancel. The event is not skipped, since
    // cancel() destroys the window itself.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { cancel(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _refresh(); });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        // Put off until the activation has been handled, so that _keepFocus judges where the focus
        // ended up.
        if (event.GetActive()) CallAfter([this] { _keepFocus(); });
    });
    // The first pass needs the table, the countdown line and both buttons, so it comes after they
    // are built. It fills the verdicts before the first timer tick.
    _refresh();
    _timer.Start(REFRESH_MS);
    CentreOnParent();
}

// Also covers a dialog destroyed along with its parent, where neither cancel() nor the countdown's
// end has stopped the timer.
LaserOnDialog::~LaserOnDialog() { _timer.Stop(); }

// Gives "channel 3" for one address and "channels 1, 2, 5" for several.
wxString LaserOnDialog::_unitsText() const {
    if (_addresses.size() == 1) return wxString::Format(_("channel %d"), _addresses.front());
    wxString list;
    for (int address : _addresses) {
        if (!list.empty()) list += ", ";
        list += wxString::Format("%d", address);
    }
    return wxString::Format(_("channels %s"), list);
}

// Passing no check asks for the unit's alarm row, whose check is empty too. An address that is not
// in the table gives an empty text.
wxString LaserOnDialog::conditionText(int address, std::optional<Check> check) const {
    for (const Conditions::Row& row : _conditions->rows())
        if (row.address == address && row.check == check) return row.cells[DETAIL];
    return {};
}

std::vector<wxString> LaserOnDialog::shownTexts() const {
    std::vector<wxString> texts;
    for (const wxWindow* child : GetChildren()) texts.push_back(child->GetLabel());
    for (unsigned column = 0; column < _table->GetColumnCount(); ++column)
        texts.push_back(_table->GetColumn(column)->GetTitle());
    for (const Conditions::Row& row : _conditions->rows())
        texts.insert(texts.end(), std::begin(row.cells), std::end(row.cells));
    return texts;
}

void LaserOnDialog::_keepFocus() {
    if (_done || !IsActive()) return;
    if (!contains(this, FindFocus())) _cancelButton->SetFocus();
}

void LaserOnDialog::_refresh() {
    if (_done) return;
    // Taken once, so that all conditions in a pass are judged for the same moment.
    const double now = UnitWatches::now();
    bool ready = !_addresses.empty();
    const std::vector<Conditions::Row>& rows = _conditions->rows();
    for (unsigned i = 0; i < rows.size(); ++i) {
        const int address = rows[i].address;
        CheckState state = CheckState::Holds;
        wxString detail;
        if (const std::optional<Check> check = rows[i].check) {
            const UnitWatch& watch = _watches.of(address);
            const CheckResult result = watch.check(*check, now);
            state = result.state;
            detail = describe(result, watch);
        } else if (const std::optional<wxString> cause = _alarmOf(address)) {
            // An alarm nobody acknowledged may have been missed: it is read first.
            state = CheckState::Fails;
            detail = wxString::Format(_("unacknowledged: %s"), *cause);
        } else {
            detail = _("none");
        }
        // Only Fails blocks ON; a condition that is not configured does not. The loop goes on
        // after a failure so that each row is still brought up to date.
        ready = ready && state != CheckState::Fails;
        _conditions->show(i, state, detail);
    }
    // This comes before the check for the countdown's end: if a condition fails in the very pass
    // in which the time runs out, the countdown is dropped and nothing is sent.
    if (_countdownEnd && !ready) {
        // Nothing goes out on conditions that no longer hold.
        _countdownEnd.reset();
        _stopped = true;
    }
    wxString line;
    if (_countdownEnd) {
        const auto left = *_countdownEnd - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            // _done is set and the timer stopped before the callback, so events handled while it
            // runs cannot send a second time. Destroy() comes last, as the callback is a member of
            // this dialog.
            _done = true;
            _timer.Stop();
            _switchOn(_addresses);
            Destroy();
            return;
        }
        // Rounded up, so 2.3 s left shows as 3 and the line never reads 0 while the countdown
        // still runs.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
        line =
            wxString::Format(_("Laser on for %s in %d s"), _unitsText(), static_cast<int>(seconds));
    } else if (_stopped) {
        // Tested before `ready`, so this message stays even when the conditions hold again, until
        // ON is pressed. ON itself is offered again meanwhile.
        line = _("A condition no longer holds: the countdown stopped, nothing was sent.");
    } else if (ready) {
        line = _("Every condition holds. ON starts the countdown.");
    } else {
        line = _("Waiting until every condition holds.");
    }
    // This runs on each tick, so an unchanged line is not set again.
    if (_countdown->GetLabel() != line) _countdown->SetLabel(line);
    const bool offered = ready && !_countdownEnd;
    if (_onButton->IsEnabled() != offered) {
        _onButton->Enable(offered);
        // A disabled ON that held the focus leaves the dialog without one.
        _keepFocus();
    }
}

void LaserOnDialog::_onOn(wxCommandEvent&) {
    // A running countdown cannot be restarted or lengthened by a further ON event.
    if (_countdownEnd || !_onButton->IsEnabled()) return;
    _stopped = false;
    _countdownEnd = std::chrono::steady_clock::now() + _countdownLength;
    // The focus leaves the disabled ON for Cancel, so that Enter or Space
    // during the countdown can only stop it.
    _cancelButton->SetFocus();
    // Judges the conditions at once instead of at the next tick, and disables ON now that a
    // countdown runs.
    _refresh();
}

void LaserOnDialog::cancel() {
    // Harmless when repeated, and without effect once the countdown has finished and the callback
    // was called.
    if (_done) return;
    _done = true;
    _timer.Stop();
    _countdownEnd.reset();
    Destroy();
}

}  // namespace kalvix
