/*
 * Writes the values the grid shows into a file, and sends a file's values back to the units after
 * checks and a review. Saving collects one value per connected address and setting field. Applying
 * goes through gates in a fixed order: the file must parse, a channel must be connected, no value
 * may be refused by the limits, and something must differ from the grid; failing one ends it with
 * a message and nothing sent. What remains goes to a modal review, whose Apply button calls back
 * into the sender here, which queues each value or hands it to a current ramp and marks when all
 * are out.
 */
#include "app/settings/settings_files.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <exception>
#include <set>

#include "app/settings/settings_review.h"
#include "link/measurement.h"

namespace kalvix {
namespace {

const wxString WILDCARD = "Settings (*.settings)|*.settings|All files (*)|*";

// Returns an empty string on cancel, which both callers take as a silent end.
wxString showFileDialog(wxWindow* parent, bool save) {
    wxFileDialog dialog(
        parent, save ? _("Save Settings") : _("Apply Settings"), wxEmptyString,
        save ? "kalvix.settings" : wxString(), WILDCARD,
        save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

}  // namespace

// The items are made with wxID_ANY, so the handlers are bound to the ids that the items returned
// by the hook carry.
SettingsFiles::SettingsFiles(wxFrame& window, Hooks hooks)
    : _frame(window), _hooks(std::move(hooks)), _chooseFile(showFileDialog) {
    _saveItem = _hooks.addFileMenuItem(
        new wxMenuItem(nullptr, wxID_ANY, _("&Save Settings...\tCtrl+S"),
                       _("Write the targets and modes of every channel into a file")));
    _applyItem = _hooks.addFileMenuItem(
        new wxMenuItem(nullptr, wxID_ANY, _("&Apply Settings...\tCtrl+O"),
                       _("Review the values of a settings file, then send them")));
    _frame.Bind(wxEVT_MENU, &SettingsFiles::onSave, this, _saveItem->GetId());
    _frame.Bind(wxEVT_MENU, &SettingsFiles::onApply, this, _applyItem->GetId());
}

void SettingsFiles::onSave(wxCommandEvent&) {
    const Connection* connection = _hooks.connection();
    const std::vector<int> addresses =
        connection ? connection->connectedAddresses() : std::vector<int>{};
    if (addresses.empty()) {
        wxMessageBox(_("No channel is connected: there is nothing to save."), _("Save Settings"),
                     wxOK | wxICON_INFORMATION, &_frame);
        return;
    }
    const wxString path = _chooseFile(&_frame, true);
    if (path.empty()) return;
    std::vector<SettingValue> values;
    // A field for which the grid has no value gets no entry in the file. The test is on the
    // optional, not on its content, so a value of 0 or false is still saved.
    for (int address : addresses)
        for (const SettingField& field : settingFields()) {
            const std::string command(field.command);
            if (auto value = _hooks.shown(address, command))
                values.push_back({address, command, *value});
        }
    try {
        writeSettingsFile(std::string(path.fn_str()), values);
    } catch (const std::exception& error) {
        wxMessageBox(wxString::FromUTF8(error.what()), _("Save Settings"), wxOK | wxICON_ERROR,
                     &_frame);
    }
}

void SettingsFiles::onApply(wxCommandEvent&) {
    const wxString path = _chooseFile(&_frame, false);
    if (path.empty()) return;
    std::vector<SettingValue> values;
    try {
        values = readSettingsFile(std::string(path.fn_str()));
    } catch (const SettingsFileError& error) {
        const wxString where =
            error.line() > 0 ? wxString::Format(_("%s, line %d"), path, error.line()) : path;
        wxMessageBox(wxString::Format(_("The settings file cannot be applied; nothing was sent.\n"
                                        "%s: %s"),
                                      where, wxString::FromUTF8(error.reason())),
                     _("Apply Settings"), wxOK | wxICON_ERROR, &_frame);
        return;
    }
    Connection* connection = _hooks.connection();
    const std::vector<int> addresses =
        connection ? connection->connectedAddresses() : std::vector<int>{};
    if (addresses.empty()) {
        wxMessageBox(_("No channel is connected: connect first, so that the file can be compared "
                       "with what the channels report."),
                     _("Apply Settings"), wxOK | wxICON_INFORMATION, &_frame);
        return;
    }
    // Every value of the file is checked, and none is sent when any is refused.
    std::vector<PanelWrite> writes;
    for (const SettingValue& value : values)
        writes.push_back({value.address, value.command, value.value});
    // The whole file is judged, including values that already match and addresses without a unit.
    // The connection is not null here, since without one the address list would have been empty.
    const std::vector<wxString> refused =
        _hooks.limits().refusals(writes, connection->drivers());
    if (!refused.empty()) {
        // Each refused value has its line in the audit log; the others were not refused.
        if (_hooks.audit().active())
            for (const PanelWrite& write : writes)
                if (const auto reason =
                        _hooks.limits().refusalReason(write, connection->drivers()))
                    _hooks.audit().refused(write.address, write.command, write.value, *reason);
        wxString lines;
        for (const wxString& line : refused) lines += "\n" + line;
        wxMessageBox(wxString::Format(_("The settings file is beyond the limits; nothing was "
                                        "sent.%s"),
                                      lines),
                     _("Apply Settings"), wxOK | wxICON_ERROR, &_frame);
        return;
    }
    const std::set<int> connected(addresses.begin(), addresses.end());
    const auto differences =
        settingDifferences(values, [&](int address, const std::string& command) {
            // An address that is not connected counts as having no value, even if the grid still
            // shows one; the review then says "no unit" for it.
            return connected.count(address) ? _hooks.shown(address, command) : std::nullopt;
        });
    if (differences.empty()) {
        wxMessageBox(_("The channels already report every value of the file."), _("Apply Settings"),
                     wxOK | wxICON_INFORMATION, &_frame);
        return;
    }
    // Sent through the connection the window holds when Apply is clicked.
    auto send = [this](const std::vector<SettingDifference>& rows,
                       SettingsReviewDialog::SentAt sentAt,
                       SettingsReviewDialog::RampedAt& ramped) {
        // The dialog may stay open for long, so the connection is asked for again instead of
        // reusing the pointer from above, which may be gone by now.
        Connection* current = _hooks.connection();
        if (!current) return false;
        for (const SettingDifference& row : rows) {
            if (rampTarget(row, ramped)) continue;
            // The first value that cannot be queued ends the sending. Those before it stay queued
            // and logged, so false means "not all", not "none".
            if (!current->send_cmd_async(row.command, row.wanted, row.address)) return false;
            _hooks.audit().sent(row.address, row.command, row.wanted);
        }
        // The mark is queued behind the values, so its time is later than the last of them: with
        // two direct values and one ramped, it follows the two, and the ramp reports its own end.
        return current->markWhenSent(sentAt);
    };
    SettingsReviewDialog dialog(&_frame, &_frame, differences, connected, send);
    // The pointer is to a local dialog, so it is set just for the modal run and cleared before the
    // dialog is destroyed.
    _review = &dialog;
    dialog.ShowModal();
    _review = nullptr;
}

bool SettingsFiles::rampTarget(const SettingDifference& row,
                               SettingsReviewDialog::RampedAt& ramped) {
    const auto* goal = std::get_if<double>(&row.wanted);
    CurrentRamps& ramps = _hooks.ramps();
    // take() comes last because it hands the target over to the ramp; it must not be reached for
    // another command or a value that is not a double.
    if (row.command != RAMPED_COMMAND || !goal || !ramps.take(row.address, *goal)) return false;
    // 0.0 stands for "not ended yet". The time is shared by the dialog and the ramp's callback, so
    // the callback can still write it when the dialog was closed before the ramp ended. For the
    // same reason the callback holds a copy of the connection hook and not this object.
    auto endedAt = std::make_shared<std::atomic<double>>(0.0);
    ramped[row.address] = endedAt;
    ramps.whenEnded(row.address, [connectionOf = _hooks.connection, endedAt] {
        // In the queue's turn: a value the ramp's end sent (its laser was off)
        // is out before the unit's reading counts.
        Connection* connection = connectionOf();
        // Without a connection to set the mark, the time is set here, or the review would go on
        // waiting for this ramp.
        if (!connection || !connection->markWhenSent(endedAt)) endedAt->store(steadySeconds());
    });
    // Its line in the audit log comes with the ramp's end.
    return true;
}

}  // namespace kalvix
