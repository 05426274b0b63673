/*
 * Turns failures into messages for the operator, logs them, shows them in one field of the status
 * bar and lists them in a separate window. Each report goes to the log first, then to the status
 * field, then to the view if one is open, which pulls its new rows from the log itself. _shown
 * remembers the text last put in the status field, so that a later successful send can take away
 * that text and no other.
 */
#include "app/logs/failure_sink.h"

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "app/window/single_view.h"
#include "driver/quantities.h"

namespace kalvix {
namespace {

// Serves as the frame's window name and as the name passed when finding or opening the view, so
// these uses must agree.
const char* const VIEW_NAME = "failureLogView";

wxString fromUtf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

wxString FailureSink::commandName(const std::string& command) {
    // The label is only known at run time, so it is looked up with wxGetTranslation. A command
    // without a quantity is shown as it is.
    if (const Quantity* row = quantity(command)) return wxGetTranslation(fromUtf8(row->label));
    return fromUtf8(command);
}

wxString FailureSink::describe(const WorkerFailureEvent& failure) {
    const wxString command = commandName(failure.command());
    switch (failure.kind()) {
        case WorkerFailureEvent::Kind::SendFailed:
            return wxString::Format(_("%s failed: %s"), command, fromUtf8(failure.error()));
        case WorkerFailureEvent::Kind::SendNotTaken:
            return wxString::Format(_("%s not sent: the unit does not answer"), command);
        case WorkerFailureEvent::Kind::PollingEnded:
            return wxString::Format(_("Polling ended: %s"), fromUtf8(failure.error()));
    }
    // Each case above returns, so this is reached only by a kind that none of them names.
    return fromUtf8(failure.error());
}

// ------------------------------------------------------------------ sink

FailureSink::FailureSink(wxWindow& window, wxStatusBar& statusBar)
    : _window(window), _statusBar(statusBar) {}

void FailureSink::report(std::optional<int> address, const wxString& message) {
    // The log keeps the bare message, since the address has its own column in the view. Only the
    // status text gets the prefix, as in "Channel 3: ...".
    _log.add(Failure{std::chrono::system_clock::now(), address, message.utf8_string()});
    _shown = address ? wxString::Format(_("Channel %d: %s"), *address, message) : message;
    _statusBar.SetStatusText(_shown, STATUS_FIELD);
    if (FailureLogView* view = FailureLogView::find(&_window)) view->refresh();
}

void FailureSink::report(const WorkerFailureEvent& failure) {
    report(failure.address(), describe(failure));
}

// Logs one entry per failure, all with the same time, but sets the status text once with the
// messages joined by "; ". Reporting them singly would leave only the last one visible.
void FailureSink::report(const std::vector<ChannelFailure>& failures) {
    if (failures.empty()) return;
    const auto now = std::chrono::system_clock::now();
    wxString shown;
    for (const ChannelFailure& failure : failures) {
        _log.add(Failure{now, failure.address, failure.message.utf8_string()});
        if (!shown.empty()) shown += "; ";
        shown += failure.message;
    }
    _shown = shown;
    _statusBar.SetStatusText(_shown, STATUS_FIELD);
    if (FailureLogView* view = FailureLogView::find(&_window)) view->refresh();
}

// Shown but not logged, and cleared by the next successful send like a failure.
void FailureSink::notice(const wxString& message) {
    _shown = message;
    _statusBar.SetStatusText(_shown, STATUS_FIELD);
}

void FailureSink::sendWentOut() {
    if (_shown.empty()) return;
    // Text that something else has put in the field since is left alone; _shown is forgotten
    // either way.
    if (_statusBar.GetStatusText(STATUS_FIELD) == _shown)
        _statusBar.SetStatusText(wxString(), STATUS_FIELD);
    _shown.clear();
}

// ------------------------------------------------------------------ view

FailureLogView* FailureLogView::find(wxWindow* parent) {
    return findSingleView<FailureLogView>(parent, VIEW_NAME);
}

FailureLogView* FailureLogView::open(wxWindow* parent, const FailureLog& log) {
    return openSingleView<FailureLogView>(parent, VIEW_NAME,
                                          [&] { return new FailureLogView(parent, log); });
}

FailureLogView::FailureLogView(wxWindow* parent, const FailureLog& log)
    : wxFrame(parent, wxID_ANY, _("Failure Log"), wxDefaultPosition, wxSize(640, 320),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, VIEW_NAME),
      _log(log) {
    auto* panel = new wxPanel(this);
    _table = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    _table->AppendColumn(_("Time"), wxLIST_FORMAT_LEFT);
    _table->AppendColumn(_("Address"), wxLIST_FORMAT_RIGHT);
    _table->AppendColumn(_("Message"), wxLIST_FORMAT_LEFT);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(_table, 1, wxEXPAND | wxALL, 6);
    panel->SetSizer(sizer);
    refresh();
    _table->SetColumnWidth(TIME, wxLIST_AUTOSIZE_USEHEADER);
    _table->SetColumnWidth(ADDRESS, wxLIST_AUTOSIZE_USEHEADER);
    // refresh fits this column only when it added rows, so an empty log still needs this call to
    // get the minimum width.
    fitMessages(0);
}

void FailureLogView::fitMessages(long fromRow) {
    // At least as wide as the window always showed it; the table scrolls
    // sideways for a longer message. The width only grows, so only the rows
    // added since need measuring.
    constexpr int NARROWEST = 420;
    constexpr int MARGIN = 16;
    int widest = std::max(NARROWEST, _table->GetColumnWidth(MESSAGE));
    for (long row = std::max(0L, fromRow); row < _table->GetItemCount(); ++row)
        widest =
            std::max(widest, _table->GetTextExtent(_table->GetItemText(row, MESSAGE)).x + MARGIN);
    if (_table->GetColumnWidth(MESSAGE) != widest) _table->SetColumnWidth(MESSAGE, widest);
}

void FailureLogView::refresh() {
    const auto& entries = _log.entries();
    const std::uint64_t added = _log.total() - _seen;
    // Entries may have been dropped since the last refresh: with 1200 added and 1000 kept, only
    // the last 1000 can still be read.
    const std::size_t fresh = static_cast<std::size_t>(
        std::min<std::uint64_t>(added, static_cast<std::uint64_t>(entries.size())));
    for (auto entry = entries.end() - static_cast<std::ptrdiff_t>(fresh); entry != entries.end();
         ++entry) {
        const long row = _table->GetItemCount();
        const wxDateTime time(std::chrono::system_clock::to_time_t(entry->time));
        _table->InsertItem(row, time.Format("%Y-%m-%d %H:%M:%S"));
        _table->SetItem(row, ADDRESS,
                        entry->address ? wxString::Format("%d", *entry->address) : wxString("-"));
        _table->SetItem(row, MESSAGE, fromUtf8(entry->message));
    }
    // The table keeps what the log keeps.
    while (static_cast<std::size_t>(_table->GetItemCount()) > FailureLog::CAPACITY)
        _table->DeleteItem(0);
    _seen = _log.total();
    if (fresh > 0) {
        // Counted after the trimming above, which shifts the row numbers: with 1000 rows left and
        // 3 of them new, measuring starts at row 997. Without new entries the table is not
        // scrolled, so the operator keeps their place.
        fitMessages(_table->GetItemCount() - static_cast<long>(fresh));
        _table->EnsureVisible(_table->GetItemCount() - 1);
    }
}

}  // namespace kalvix
