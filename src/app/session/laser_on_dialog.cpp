/*
 * Guards switching lasers on behind live conditions and a countdown that can be cancelled. A timer
 * drives _refresh(), which judges every check of every unit, repaints the table, and then decides
 * whether ON is offered, the countdown goes on or stops, or the switch-on callback runs. Pressing
 * ON only sets the deadline; the callback is called from _refresh() alone, after a fresh judgement
 * in the same pass. _done marks the end, by sending or by cancelling, and makes later ticks and
 * clicks do nothing. The dialog ends itself with Destroy(), so it must live on the heap.
 */
#include "app/session/laser_on_dialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include <cmath>

#include "app/session/unit_watches.h"
#include "controls/floatspin.h"

namespace kalvix {
namespace {

const wxColour HOLDS_COLOUR(0, 120, 0);
const wxColour FAILS_COLOUR(190, 0, 0);

// No default case, so a compiler that warns about unhandled enumerators points here when a Check
// is added; until then its heading is empty.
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

// The words for one result; whether it blocks ON is decided by its state in _refresh(), not here.
// NotConfigured is handled first, for every check alike. A missing value gets words of its own,
// while a missing reference is printed as zero.
wxString describe(const CheckResult& result) {
    const bool holds = result.state == CheckState::Holds;
    if (result.state == CheckState::NotConfigured) return _("not configured");
    switch (result.check) {
        case Check::Fresh:
            return holds ? _("fresh") : _("stale");
        case Check::NoError:
            if (!result.value) return _("unknown");
            return wxString::Format("%d", static_cast<int>(*result.value));
        case Check::InterlockClosed:
            return holds ? _("closed") : _("open or unknown");
        case Check::TemperatureSettled:
            if (!result.value) return _("outside the window");
            // "held 2.1 of 5 s"
            return wxString::Format(_("held %s of %s s"), number(*result.value, 1),
                                    number(result.reference.value_or(0.0), 1));
        case Check::CurrentWithinLimit:
            if (!result.value) return _("unknown");
            return wxString::Format(_("%s A, limit %s A"), number(*result.value, 3),
                                    number(result.reference.value_or(0.0), 3));
    }
    return {};
}

}  // namespace

LaserOnDialog::LaserOnDialog(wxWindow* parent, UnitWatches& watches, std::vector<int> addresses,
                             int countdownSeconds, SwitchOn switchOn)
    : wxDialog(parent, wxID_ANY, _("Switch the Laser On"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      _watches(watches),
      _addresses(std::move(addresses)),
      _countdownLength(countdownSeconds),
      _switchOn(std::move(switchOn)),
      _timer(this) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(
        this, wxID_ANY,
        wxString::Format(_("Laser on for %s. ON is offered once every condition holds."),
                         _unitsText()));
    top->Add(intro, 0, wxALL, 8);

    constexpr int columns = 1 + static_cast<int>(std::size(ALL_CHECKS));
    // The sizer fills row by row, so each unit must add exactly one address and one cell per
    // check, or all later cells shift.
    auto* table = new wxFlexGridSizer(columns, 4, 16);
    table->Add(new wxStaticText(this, wxID_ANY, _("Channel")));
    for (Check check : ALL_CHECKS) {
        auto* heading = new wxStaticText(this, wxID_ANY, headingOf(check));
        heading->SetFont(heading->GetFont().Bold());
        table->Add(heading);
    }
    for (int address : _addresses) {
        Row row{address, {}};
        table->Add(new wxStaticText(this, wxID_ANY, wxString::Format("%d", address)));
        for (std::size_t i = 0; i < std::size(ALL_CHECKS); ++i) {
            // Wide enough for the longest states, so the table does not jump.
            auto* cell = new wxStaticText(this, wxID_ANY, wxString());
            // Measured through the cell itself, so that its font and the translated texts count.
            // The last sample stays as the label until the first _refresh() below replaces it.
            wxSize widest;
            for (const wxString& sample :
                 {_("outside the window"), _("open or unknown"),
                  wxString::Format(_("held %s of %s s"), number(88.8, 1), number(88.8, 1)),
                  wxString::Format(_("%s A, limit %s A"), number(8.888, 3), number(8.888, 3))}) {
                cell->SetLabel(sample);
                widest.IncTo(cell->GetBestSize());
            }
            cell->SetMinSize(widest);
            // Cells are stored in the order of ALL_CHECKS; _refresh() and conditionText() find a
            // check's cell by that index.
            row.cells.push_back(cell);
            table->Add(cell);
        }
        _rows.push_back(std::move(row));
    }
    top->Add(table, 0, wxLEFT | wxRIGHT, 8);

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
    // Enter must never start the countdown by accident: Cancel is the default.
    _cancelButton->SetDefault();
    SetEscapeId(wxID_CANCEL);

    // The handler does not skip the event, so the toolkit's own handling of wxID_OK does not close
    // the dialog when the countdown starts.
    _onButton->Bind(wxEVT_BUTTON, &LaserOnDialog::_onOn, this);
    _cancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { cancel(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _refresh(); });
    // Runs before the timer starts, so the dialog opens with judged conditions and with ON
    // disabled unless they hold.
    _refresh();
    _timer.Start(REFRESH_MS);
    CentreOnParent();
}

LaserOnDialog::~LaserOnDialog() { _timer.Stop(); }

// Address 3 alone gives "channel 3"; 3 and 4 give "channels 3, 4".
wxString LaserOnDialog::_unitsText() const {
    if (_addresses.size() == 1) return wxString::Format(_("channel %d"), _addresses.front());
    wxString list;
    for (int address : _addresses) {
        if (!list.empty()) list += ", ";
        list += wxString::Format("%d", address);
    }
    return wxString::Format(_("channels %s"), list);
}

// Returns the text on display, which is as old as the last refresh, and an empty string for an
// address without a row.
wxString LaserOnDialog::conditionText(int address, Check check) const {
    for (const Row& row : _rows) {
        if (row.address != address) continue;
        for (std::size_t i = 0; i < std::size(ALL_CHECKS); ++i)
            if (ALL_CHECKS[i] == check) return row.cells[i]->GetLabel();
    }
    return {};
}

void LaserOnDialog::_refresh() {
    if (_done) return;
    // One instant for all checks, so that every unit is judged against the same time.
    const double now = UnitWatches::now();
    // Without any unit ON is never offered.
    bool ready = !_rows.empty();
    bool grew = false;
    for (Row& row : _rows) {
        const UnitWatch& watch = _watches.of(row.address);
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            const CheckResult result = watch.check(ALL_CHECKS[i], now);
            // Only Fails blocks. A check that is not configured lets ON through and keeps the
            // neutral colour.
            ready = ready && result.state != CheckState::Fails;
            wxStaticText* cell = row.cells[i];
            const wxString text = describe(result);
            if (cell->GetLabel() != text) {
                cell->SetLabel(text);
                // A longer state widens its column once; it never shrinks back.
                const wxSize best = cell->GetBestSize();
                if (best.x > cell->GetMinSize().x) {
                    cell->SetMinSize(best);
                    grew = true;
                }
            }
            const wxColour colour = result.state == CheckState::Holds   ? HOLDS_COLOUR
                                    : result.state == CheckState::Fails ? FAILS_COLOUR
                                                                        : GetForegroundColour();
            if (cell->GetForegroundColour() != colour) {
                cell->SetForegroundColour(colour);
                cell->Refresh();
            }
        }
    }
    if (grew) {
        Layout();
        Fit();
    }
    // Comes before the deadline is looked at: if the time runs out in the very pass in which a
    // condition fails, the stop wins and nothing is sent.
    if (_countdownEnd && !ready) {
        // Nothing goes out on conditions that no longer hold.
        _countdownEnd.reset();
        _stopped = true;
    }
    wxString line;
    if (_countdownEnd) {
        const auto left = *_countdownEnd - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            // Set before the callback, so that a tick or a Cancel arriving while it runs cannot
            // send twice or destroy the dialog again.
            _done = true;
            _timer.Stop();
            _switchOn(_addresses);
            Destroy();
            return;
        }
        // Rounded up, so 2.3 s left reads 3 and the line shows 1, never 0, until the moment of
        // sending.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
        line =
            wxString::Format(_("Laser on for %s in %d s"), _unitsText(), static_cast<int>(seconds));
    } else if (_stopped) {
        // Outranks the ready text: after a stop this line stays even once the conditions hold
        // again, until ON is pressed anew.
        line = _("A condition no longer holds: the countdown stopped, nothing was sent.");
    } else if (ready) {
        line = _("Every condition holds. ON starts the countdown.");
    } else {
        line = _("Waiting until every condition holds.");
    }
    if (_countdown->GetLabel() != line) _countdown->SetLabel(line);
    _onButton->Enable(ready && !_countdownEnd);
}

void LaserOnDialog::_onOn(wxCommandEvent&) {
    // A second press must not move a deadline that is already running.
    if (_countdownEnd || !_onButton->IsEnabled()) return;
    _stopped = false;
    _countdownEnd = std::chrono::steady_clock::now() + _countdownLength;
    // The focus leaves the disabled ON for Cancel, so that Enter or Space
    // during the countdown can only stop it.
    _cancelButton->SetFocus();
    // Judges at once rather than at the next tick: a condition lost since the last one stops the
    // countdown here, and a countdown of zero length sends from within this call.
    _refresh();
}

// Shared by the button, Escape and the close box. Destroying a top-level window is deferred, so
// events may still arrive afterwards; _done turns them away.
void LaserOnDialog::cancel() {
    if (_done) return;
    _done = true;
    _timer.Stop();
    _countdownEnd.reset();
    Destroy();
}

}  // namespace kalvix
