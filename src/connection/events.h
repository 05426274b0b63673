#pragma once
// The events that carry a connection's state, its text replies and its
// measurements to the window. They are plain events, not command events: each
// goes only to the handler it is posted to and never travels up to parents.
//
// Bind with the event types, e.g.
//   Bind(kalvix::wxMEASUREMENT_EVENT, &Frame::update, this);
// or use the EVT_... macros in an event table.
#include <wx/event.h>
#include <wx/string.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/comm.h"

namespace kalvix {

// The state of a connection after a change. A connect command that failed
// before any driver could be asked carries the error's text form. A connection
// that ended because its port vanished or every driver was lost, rather than
// because its owner disconnected it, says so with `lost`.
class ConnectionStateChangedEvent : public wxEvent {
  public:
    explicit ConnectionStateChangedEvent(bool connected = false,
                                         std::optional<wxString> error = std::nullopt,
                                         bool lost = false);

    bool connected() const { return _connected; }
    const std::optional<wxString>& error() const { return _error; }
    bool lost() const { return _lost; }

    wxEvent* Clone() const override { return new ConnectionStateChangedEvent(*this); }

  private:
    bool _connected;
    std::optional<wxString> _error;
    bool _lost;
};

// The echo and the reply line of a text command, decoded from code page 850.
class TextCommandResponseEvent : public wxEvent {
  public:
    TextCommandResponseEvent(const wxString& echo = {}, const wxString& response = {});

    const wxString& echo() const { return _echo; }
    const wxString& response() const { return _response; }

    wxEvent* Clone() const override { return new TextCommandResponseEvent(*this); }

  private:
    wxString _echo;
    wxString _response;
};

// One polling result, or the results of one address (or of one pass), where an
// entry is absent for a command that reached no driver.
using MeasurementBatch = std::vector<std::optional<Measurement>>;
using MeasurementPayload = std::variant<Measurement, MeasurementBatch>;

class MeasurementEvent : public wxEvent {
  public:
    explicit MeasurementEvent(MeasurementPayload measurement = MeasurementBatch{});

    const MeasurementPayload& measurement() const { return _measurement; }

    wxEvent* Clone() const override { return new MeasurementEvent(*this); }

  private:
    MeasurementPayload _measurement;
};

// New measurements wait in the window's LatestValues. Posted once until the
// window takes them, however many arrive meanwhile.
class MeasurementsPendingEvent : public wxEvent {
  public:
    MeasurementsPendingEvent();
    wxEvent* Clone() const override { return new MeasurementsPendingEvent(*this); }
};

// Which drivers count as connected: after detection one entry for every
// address probed (false where nothing answered), later one entry for each
// driver that was lost or answers again.
struct DriverState {
    Address address;
    bool connected = false;
};

class DriverHealthChangedEvent : public wxEvent {
  public:
    explicit DriverHealthChangedEvent(std::vector<DriverState> states = {});
    const std::vector<DriverState>& states() const { return _states; }
    wxEvent* Clone() const override { return new DriverHealthChangedEvent(*this); }

  private:
    std::vector<DriverState> _states;
};

// A failure on a worker thread that no caller waits to hear about: a queued
// send that failed or never went out, or a polling thread that ended on an
// error it did not expect. The window turns it into a message for the
// operator; worker threads never touch a window themselves.
class WorkerFailureEvent : public wxEvent {
  public:
    enum class Kind {
        SendFailed,    // the exchange failed; `error` says how
        SendNotTaken,  // nothing went out: no healthy driver at the address
        PollingEnded,  // a polling thread ended; `error` says why
    };

    // `address`: the bus address concerned, absent when there is none (or no
    // pass was running). `command`: the command's name (sends only). `error`:
    // the error's text form, UTF-8.
    explicit WorkerFailureEvent(Kind kind = Kind::SendFailed,
                                std::optional<int> address = std::nullopt, std::string command = {},
                                std::string error = {});

    Kind kind() const { return _kind; }
    const std::optional<int>& address() const { return _address; }
    const std::string& command() const { return _command; }
    const std::string& error() const { return _error; }

    wxEvent* Clone() const override { return new WorkerFailureEvent(*this); }

  private:
    Kind _kind;
    std::optional<int> _address;
    std::string _command;
    std::string _error;
};

wxDECLARE_EVENT(wxCONNECTION_STATE_CHANGED, ConnectionStateChangedEvent);
wxDECLARE_EVENT(wxWORKER_FAILURE, WorkerFailureEvent);
wxDECLARE_EVENT(wxDRIVER_HEALTH_CHANGED, DriverHealthChangedEvent);
wxDECLARE_EVENT(wxTEXT_COMMAND_RESPONSE_EVENT, TextCommandResponseEvent);
wxDECLARE_EVENT(wxMEASUREMENT_EVENT, MeasurementEvent);
wxDECLARE_EVENT(wxMEASUREMENTS_PENDING, MeasurementsPendingEvent);

using ConnectionStateChangedEventFunction = void (wxEvtHandler::*)(ConnectionStateChangedEvent&);
using TextCommandResponseEventFunction = void (wxEvtHandler::*)(TextCommandResponseEvent&);
using MeasurementEventFunction = void (wxEvtHandler::*)(MeasurementEvent&);

}  // namespace kalvix

// Event-table entries.
#define EVT_CONNECTION_STATE_CHANGED(func)               \
    wx__DECLARE_EVT0(kalvix::wxCONNECTION_STATE_CHANGED, \
                     wxEVENT_HANDLER_CAST(kalvix::ConnectionStateChangedEventFunction, func))
#define EVT_TEXT_COMMAND_RESPONSE_EVENT(func)               \
    wx__DECLARE_EVT0(kalvix::wxTEXT_COMMAND_RESPONSE_EVENT, \
                     wxEVENT_HANDLER_CAST(kalvix::TextCommandResponseEventFunction, func))
#define EVT_MEASUREMENT_EVENT(func)               \
    wx__DECLARE_EVT0(kalvix::wxMEASUREMENT_EVENT, \
                     wxEVENT_HANDLER_CAST(kalvix::MeasurementEventFunction, func))
