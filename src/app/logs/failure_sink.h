#pragma once
// Where the window's failures go, so that none vanishes: each is added to the
// failure log, shown with its channel in the status bar's message field,
// and listed in View > Failure log (time, address or "-", the whole message). The
// message stays in the field until the operator's next send goes out; a
// field's "value changed" hint covers it meanwhile. GUI thread only.
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/logs/failure_log.h"
#include "connection/events.h"

namespace kalvix {

// A failure whose message names its channel itself ("Channel 3: ..."): the
// status bar shows it as it reads, the log keeps it with its address.
struct ChannelFailure {
    int address = 0;
    wxString message;
};

class FailureSink {
  public:
    // The status bar's field for messages.
    static constexpr int STATUS_FIELD = 1;

    // `window` is the parent of the log window.
    FailureSink(wxWindow& window, wxStatusBar& statusBar);

    // Logs `message` (without the address) and shows it with `address`.
    void report(std::optional<int> address, const wxString& message);
    // A worker thread's failure, in the operator's language.
    void report(const WorkerFailureEvent& failure);
    // Logs each of `failures` with its address, and shows them all, one
    // after the other, in the field.
    void report(const std::vector<ChannelFailure>& failures);
    // A command as the operator knows it from the grid: its row's label in
    // the operator's language ("Laser Current Target"), else the command.
    static wxString commandName(const std::string& command);
    // A worker thread's failure as the operator reads it, without the address.
    static wxString describe(const WorkerFailureEvent& failure);
    // Shows `message` in the field as a failure stays there (through the
    // hint that comes and goes with an edit, until a send goes out), without
    // a line in the failure log: what the operator asked for cannot be done.
    void notice(const wxString& message);
    // The last failure's or notice's status text while it is in view; empty
    // once a send went out after it.
    const wxString& shown() const { return _shown; }
    // The operator's send went out: the last failure's message leaves the field.
    void sendWentOut();

    const FailureLog& log() const { return _log; }

  private:
    wxWindow& _window;
    wxStatusBar& _statusBar;
    FailureLog _log;
    wxString _shown;
};

// View > Failure log: the log's entries, oldest first, read-only. It follows
// the log while it is open.
class FailureLogView : public wxFrame {
  public:
    enum Column { TIME, ADDRESS, MESSAGE, COLUMNS };

    // The one view of `parent`, raised, or a new one shown.
    static FailureLogView* open(wxWindow* parent, const FailureLog& log);
    // The view of `parent`, or null while none is open.
    static FailureLogView* find(wxWindow* parent);

    wxListCtrl* table() const { return _table; }
    // Appends the entries added since the last look.
    void refresh();

  private:
    FailureLogView(wxWindow* parent, const FailureLog& log);
    // Widens the message column to its longest message from `fromRow` on:
    // none is cut off.
    void fitMessages(long fromRow);

    const FailureLog& _log;
    // How many of the log's entries (FailureLog::total) the table shows.
    std::uint64_t _seen = 0;
    wxListCtrl* _table = nullptr;
};

}  // namespace kalvix
