/*
 * Connects the measurement stream to a file recorder and mirrors its state in the menu and status
 * bar. start() creates the recorder, makes it the listener of LatestValues and adds a status
 * field; stop() undoes all three. The recorder is given this handler, which receives its progress
 * and failure as RecordingEvents. Whether _recorder is set is the one sign of a running recording:
 * the menu items, statusField() and the event handlers go by it.
 */
#include "app/logs/recording.h"

#include <wx/datetime.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <string>


namespace kalvix {
namespace {

const wxString WILDCARD = "CSV (*.csv)|*.csv|All files (*)|*";

wxString statusText(const wxString& fileName, std::uint64_t rows) {
    return wxString::Format(_("Recording %s, rows: %s"), fileName, std::to_string(rows));
}

}  // namespace

Recording::Recording(wxFrame& window, const AddFileMenuItem& addFileMenuItem,
                     LatestValues& latest)
    : _frame(window), _latest(latest) {
    addFileMenuItem(new wxMenuItem(nullptr, wxID_SEPARATOR));
    _recordItem = addFileMenuItem(
        new wxMenuItem(nullptr, wxID_ANY, _("Re&cord..."),
                       _("Write every measurement into a CSV file as it arrives")));
    _stopItem = addFileMenuItem(
        new wxMenuItem(nullptr, wxID_ANY, _("S&top Recording"), _("Close the recording's file")));
    _frame.Bind(wxEVT_MENU, &Recording::onRecord, this, _recordItem->GetId());
    _frame.Bind(wxEVT_MENU, &Recording::onStop, this, _stopItem->GetId());
    Bind(wxRECORDING_PROGRESS, &Recording::onProgress, this);
    Bind(wxRECORDING_FAILED, &Recording::onFailed, this);
    showMenuState();
}

Recording::~Recording() {
    // The file gets every batch handed over; the window is going, so its
    // status bar is left alone.
    _latest.setListener({});
    _recorder.reset();
}

void Recording::onRecord(wxCommandEvent&) {
    if (_recorder) return;
    const wxString suggested = wxDateTime::Now().Format("kalvix-%Y%m%d-%H%M%S.csv");
    wxFileDialog dialog(&_frame, _("Record Measurements"), wxEmptyString, suggested, WILDCARD,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    start(dialog.GetPath());
}

void Recording::onStop(wxCommandEvent&) { stop(); }

void Recording::start(const wxString& path) {
    try {
        // Throws before _recorder is assigned, so a file that cannot be opened leaves no recorder,
        // listener or status field behind.
        _recorder = std::make_unique<MeasurementRecorder>(std::string(path.utf8_str()), this);
    } catch (const RecordingOpenError& error) {
        wxMessageBox(
            wxString::Format(_("Cannot record to %s: %s"), path, wxString::FromUTF8(error.what())),
            _("Error"), wxOK | wxICON_ERROR, &_frame);
        return;
    }
    // The capture is a bare pointer: the listener must be taken off before _recorder is reset, as
    // stop() and the destructor do.
    _latest.setListener(
        [recorder = _recorder.get()](const LatestValues::Batch& batch) {
            recorder->record(batch);
        });
    _fileName = wxFileName(path).GetFullName();
    wxStatusBar* bar = _frame.GetStatusBar();
    _statusWidths.clear();
    // Kept so that stop() can put the bar back, and because their count is the new field's index:
    // with 3 fields, the widths of fields 0 to 2 are kept and the recording shows in field 3.
    for (int field = 0; field < bar->GetFieldsCount(); ++field) {
        _statusWidths.push_back(bar->GetStatusWidth(field));
    }
    // Wide enough for a long recording's count, so the field keeps its size.
    std::vector<int> widths = _statusWidths;
    widths.push_back(bar->GetTextExtent(statusText(_fileName, 99'999'999)).GetWidth() + 25);
    bar->SetFieldsCount(static_cast<int>(widths.size()), widths.data());
    // Needs _recorder and _statusWidths set, as statusField() works from both.
    showRows(0);
    showMenuState();
}

void Recording::stop() {
    if (!_recorder) return;
    _latest.setListener({});
    _recorder.reset();
    wxStatusBar* bar = _frame.GetStatusBar();
    bar->SetFieldsCount(static_cast<int>(_statusWidths.size()), _statusWidths.data());
    showMenuState();
}

void Recording::onProgress(RecordingEvent& event) {
    // An event delivered after stop() is dropped: its field is gone, and statusField() would point
    // one past the last.
    if (_recorder) showRows(event.rows());
}

void Recording::onFailed(RecordingEvent& event) {
    if (!_recorder) return;
    // Copied first, because stop() destroys the recorder that is asked for it.
    const wxString path = wxString::FromUTF8(_recorder->path());
    stop();
    // The box runs the event loop: nothing may touch this object after it.
    wxMessageBox(
        wxString::Format(_("Recording to %s stopped: %s"), path, wxString::FromUTF8(event.error())),
        _("Error"), wxOK | wxICON_ERROR, &_frame);
}

void Recording::showMenuState() {
    _recordItem->Enable(!_recorder);
    _stopItem->Enable(_recorder != nullptr);
}

int Recording::statusField() const {
    return _recorder ? static_cast<int>(_statusWidths.size())
                     : _frame.GetStatusBar()->GetFieldsCount();
}

void Recording::showRows(std::uint64_t rows) {
    _frame.GetStatusBar()->SetStatusText(statusText(_fileName, rows), statusField());
}

}  // namespace kalvix
