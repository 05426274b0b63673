/*
 * Shows the differences between a file and the units, sends them on Apply, and then checks from
 * fresh readings what the units report. It moves through three stages, Review, Checking and
 * Checked, and does not go back. While checking, the window's measurement events are compared with
 * the time the last value went out, and for a ramped current also with the ramp's end, so that
 * older readings do not count. The check ends when every sent setting has a reading or the timer
 * runs out; the list then keeps just the rows that still differ.
 */
#include "app/settings/settings_review.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include <string>

#include "controls/floatspin.h"
#include "fields/laserbutton.h"
#include "write/current_ramp.h"

namespace kalvix {

SettingsReviewDialog::SettingsReviewDialog(wxWindow* parent, wxEvtHandler* measurements,
                                           std::vector<SettingDifference> differences,
                                           std::set<int> connected, Sender send)
    : wxDialog(parent, wxID_ANY, _("Apply Settings"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      _measurements(measurements),
      _differences(std::move(differences)),
      _connected(std::move(connected)),
      _send(std::move(send)),
      _timeout(this) {
    // The lookup comes first because emplace would call gridRow again for a command already there.
    // The map must be filled before showRows, which takes labels, units and digits from it.
    for (const SettingDifference& difference : _differences)
        if (!_rows.count(difference.command))
            _rows.emplace(difference.command, gridRow(difference.command));
    _message = new wxStaticText(this, wxID_ANY,
                                _("The channels report these values otherwise than the file.\n"
                                  "Nothing is sent until you click Apply."));
    _list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(680, 300)),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    _list->AppendColumn(_("Address"));
    _list->AppendColumn(_("Setting"), wxLIST_FORMAT_LEFT, FromDIP(230));
    _list->AppendColumn(_("Now"), wxLIST_FORMAT_RIGHT, FromDIP(120));
    _list->AppendColumn(_("New"), wxLIST_FORMAT_RIGHT, FromDIP(120));
    _list->AppendColumn(_("Command"));
    showRows(_differences);

    _applyButton = new wxButton(this, wxID_ANY, _("Apply"));
    _closeButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    buttons->Add(_applyButton, 0, wxRIGHT, 8);
    buttons->Add(_closeButton, 0);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(_message, 0, wxEXPAND | wxALL, 10);
    box->Add(_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    box->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(box);
    _applyButton->SetDefault();

    _applyButton->Bind(wxEVT_BUTTON, &SettingsReviewDialog::onApply, this);
    Bind(wxEVT_TIMER, &SettingsReviewDialog::onTimeout, this, _timeout.GetId());
    _measurements->Bind(wxMEASUREMENT_EVENT, &SettingsReviewDialog::onMeasurement, this);
}

SettingsReviewDialog::~SettingsReviewDialog() {
    // The measurements come from another handler, so the binding is ended before the members that
    // onMeasurement uses are destroyed.
    _measurements->Unbind(wxMEASUREMENT_EVENT, &SettingsReviewDialog::onMeasurement, this);
}

// Null both for an unknown command and for one that has no grid row; callers then fall back to the
// plain command or value. The pointer is into the map, which is filled in the constructor and not
// changed later.
const GridRow* SettingsReviewDialog::row(const std::string& command) const {
    const auto found = _rows.find(command);
    return found != _rows.end() && found->second ? &*found->second : nullptr;
}

// A decimal value is divided by the row's factor before it is shown: with a factor of 1000, a
// device value of 1500 becomes 1.5. Integers are shown unscaled, with the unit if there is one.
wxString SettingsReviewDialog::shownText(const std::string& command,
                                         const ParamValue& value) const {
    if (const auto* flag = std::get_if<bool>(&value)) return LaserButton::label(*flag);
    const GridRow* shown = row(command);
    wxString text;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        text = wxString::FromUTF8(std::to_string(*integer));
    } else if (shown && shown->digits) {
        text = decimalDisplayText(std::get<double>(value) / shown->factor, *shown->digits);
    } else {
        // No entry field of decimals shows it: the device value as the file has it.
        return wxString::FromUTF8(settingText(value));
    }
    if (shown && !shown->unit.empty()) text += " " + shown->unit;
    return text;
}

// Without a value, a missing unit is told apart from one that is connected but gave no reading.
wxString SettingsReviewDialog::nowText(const SettingDifference& row) const {
    if (row.now) return shownText(row.command, *row.now);
    if (!_connected.count(row.address)) return _("no unit");
    return _("no reply");
}

void SettingsReviewDialog::showRows(const std::vector<SettingDifference>& rows) {
    _list->DeleteAllItems();
    for (const SettingDifference& difference : rows) {
        const GridRow* shown = row(difference.command);
        const wxString command = wxString::FromUTF8(difference.command);
        const long item =
            _list->InsertItem(_list->GetItemCount(), wxString::Format("%d", difference.address));
        _list->SetItem(item, 1, shown ? shown->label : command);
        _list->SetItem(item, 2, nowText(difference));
        _list->SetItem(item, 3, shownText(difference.command, difference.wanted));
        _list->SetItem(item, 4, command);
    }
}

void SettingsReviewDialog::onApply(wxCommandEvent&) {
    if (_stage != Stage::Review) return;
    std::vector<SettingDifference> toSend;
    // Rows of units that are not connected are not sent and not awaited, but they stay in the
    // differences, so the result still lists them.
    for (const SettingDifference& row : _differences)
        if (_connected.count(row.address)) toSend.push_back(row);
    _applyButton->Disable();
    _stage = Stage::Checking;
    _awaited = toSend.size();
    if (!_send(toSend, _sentAt, _rampedAt)) {
        // What did go out shows in the grid; the check below would wait in vain.
        _stage = Stage::Checked;
        // Some values may have gone out, but none was checked, so every row is kept as remaining
        // and the list stays as it was.
        _remaining = _differences;
        _message->SetLabel(_("The connection has ended; not every value was sent."));
        _closeButton->SetLabel(_("Close"));
        Layout();
        return;
    }
    _message->SetLabel(_rampedAt.empty()
                           ? _("The values were sent. Waiting for the next pass...")
                           : _("The values were sent; the laser current goes to its target in "
                               "steps. Waiting for the end of the ramp and the next pass..."));
    Layout();
    // With no connected unit among the rows no reading could complete the check, so it ends at
    // once and lists them all again.
    if (_awaited == 0) return finish();
    _timeout.StartOnce(CHECK_TIMEOUT_MS);
}

void SettingsReviewDialog::onMeasurement(MeasurementEvent& event) {
    // The window shows the values as always.
    event.Skip();
    if (_stage != Stage::Checking) return;
    // Each ramp that ends starts the waiting time anew, so that its unit gets a full period to
    // report the target.
    if (rampEndedSinceLastLook()) _timeout.StartOnce(CHECK_TIMEOUT_MS);
    const double sentAt = _sentAt->load();
    // Not all out yet: a reading now may still be from before.
    if (sentAt == 0.0) return;
    // An event carries either one measurement or a group of them, in which entries may be empty.
    std::visit(
        [&](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, Measurement>) {
                take(payload, sentAt);
            } else {
                for (const auto& measurement : payload)
                    if (measurement) take(*measurement, sentAt);
            }
        },
        event.measurement());
    // The map has one entry per address and command, so repeated readings do not add to the count:
    // with three values sent, the check ends once all three have been read, whether or not they
    // match.
    if (_reported.size() >= _awaited) finish();
}

void SettingsReviewDialog::take(const Measurement& measurement, double sentAt) {
    // The line serves one exchange at a time, so an exchange that ended after
    // the last value went out began after it too: its reading is current.
    if (!measurement.address || measurement.steadyTime <= sentAt) return;
    const int address = *measurement.address;
    if (!_connected.count(address)) return;
    for (const SettingDifference& row : _differences) {
        if (row.address != address || row.command != measurement.command) continue;
        // A ramped value counts from the ramp's end: before, it is a step.
        if (const auto ramped = _rampedAt.find(address);
            ramped != _rampedAt.end() && row.command == RAMPED_COMMAND) {
            // The end of the ramp is a second threshold besides sentAt. If the values went out at
            // 10.0 and the ramp ended at 25.0, a current target read at 18.0 is skipped and one
            // read at 26.0 counts.
            const double endedAt = ramped->second->load();
            if (endedAt == 0.0 || measurement.steadyTime <= endedAt) continue;
        }
        // A later reading replaces an earlier one. A measurement without a value is stored as
        // empty: it counts as an answer, but its row shows as "no reply" at the end.
        _reported[{address, row.command}] =
            measurement.value ? settingValueOf(*measurement.value) : std::nullopt;
    }
}

// Compares the number of ended ramps with that of the previous call and stores the new one, so
// each end is reported once; a second call right after returns false.
bool SettingsReviewDialog::rampEndedSinceLastLook() {
    std::size_t ended = 0;
    for (const auto& [address, endedAt] : _rampedAt)
        if (endedAt->load() != 0.0) ++ended;
    const bool newly = ended > _rampsEnded;
    _rampsEnded = ended;
    return newly;
}

void SettingsReviewDialog::onTimeout(wxTimerEvent&) {
    if (_stage != Stage::Checking) return;
    // A ramp takes as long as its steps need, which the grid shows meanwhile.
    if (rampEndedSinceLastLook() || _rampsEnded < _rampedAt.size()) {
        // The call in the condition also refreshes _rampsEnded, so it has to stand before the
        // comparison. With two ramps of which one has ended, the timer is started again and the
        // check goes on.
        _timeout.StartOnce(CHECK_TIMEOUT_MS);
        return;
    }
    finish();
}

void SettingsReviewDialog::finish() {
    _timeout.Stop();
    _stage = Stage::Checked;
    _remaining.clear();
    // Each row is copied and its old value dropped, so that a setting without a fresh reading
    // shows as unanswered and not with the value from before the sending.
    for (SettingDifference row : _differences) {
        row.now.reset();
        if (const auto found = _reported.find({row.address, row.command}); found != _reported.end())
            row.now = found->second;
        // A row is left out just when a fresh value was read and equals the wanted one; a missing
        // reading keeps it in the list.
        if (row.now && sameSetting(*row.now, row.wanted)) continue;
        _remaining.push_back(std::move(row));
    }
    showRows(_remaining);
    _message->SetLabel(_remaining.empty()
                           ? _("The drivers now report every value of the file.")
                           : _("The drivers now report these values otherwise than the file:"));
    _closeButton->SetLabel(_("Close"));
    Layout();
}

}  // namespace kalvix
