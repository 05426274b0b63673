/*
 * Defines the event types and the constructors that tie each event class to its own type, so a
 * handler bound to a type can rely on the class it is given. The id handed to wxEvent is 0
 * throughout, which leaves the type as the way to tell these events apart. Contents are set at
 * construction and have no setters; a queued copy comes from Clone(), which copies the members as
 * they stand.
 */
#include "connection/events.h"

#include <utility>

namespace kalvix {

// Each type is created once, when the program starts.
wxDEFINE_EVENT(wxCONNECTION_STATE_CHANGED, ConnectionStateChangedEvent);
wxDEFINE_EVENT(wxWORKER_FAILURE, WorkerFailureEvent);
wxDEFINE_EVENT(wxDRIVER_HEALTH_CHANGED, DriverHealthChangedEvent);
wxDEFINE_EVENT(wxTEXT_COMMAND_RESPONSE_EVENT, TextCommandResponseEvent);
wxDEFINE_EVENT(wxMEASUREMENT_EVENT, MeasurementEvent);
wxDEFINE_EVENT(wxMEASUREMENTS_PENDING, MeasurementsPendingEvent);

ConnectionStateChangedEvent::ConnectionStateChangedEvent(bool connected,
                                                         std::optional<wxString> error, bool lost)
    : wxEvent(0, wxCONNECTION_STATE_CHANGED),
      _connected(connected),
      _error(std::move(error)),
      _lost(lost) {}

WorkerFailureEvent::WorkerFailureEvent(Kind kind, std::optional<int> address, std::string command,
                                       std::string error)
    : wxEvent(0, wxWORKER_FAILURE),
      _kind(kind),
      _address(address),
      _command(std::move(command)),
      _error(std::move(error)) {}

DriverHealthChangedEvent::DriverHealthChangedEvent(std::vector<DriverState> states)
    : wxEvent(0, wxDRIVER_HEALTH_CHANGED), _states(std::move(states)) {}

// wxString has no move constructor: the texts are copied either way.
TextCommandResponseEvent::TextCommandResponseEvent(const wxString& echo, const wxString& response)
    : wxEvent(0, wxTEXT_COMMAND_RESPONSE_EVENT), _echo(echo), _response(response) {}

// Taking the payload by value lets a caller move a batch in without copying it; a later Clone()
// still copies the whole batch.
MeasurementEvent::MeasurementEvent(MeasurementPayload measurement)
    : wxEvent(0, wxMEASUREMENT_EVENT), _measurement(std::move(measurement)) {}

MeasurementsPendingEvent::MeasurementsPendingEvent() : wxEvent(0, wxMEASUREMENTS_PENDING) {}

}  // namespace kalvix
