#include "connection/events.h"

#include <utility>

namespace kalvix {

// Each type is created once, when the program starts.
wxDEFINE_EVENT(wxCONNECTION_STATE_CHANGED, ConnectionStateChangedEvent);
wxDEFINE_EVENT(wxTEXT_COMMAND_RESPONSE_EVENT, TextCommandResponseEvent);
wxDEFINE_EVENT(wxMEASUREMENT_EVENT, MeasurementEvent);

ConnectionStateChangedEvent::ConnectionStateChangedEvent(bool connected,
                                                         std::optional<wxString> error)
    : wxEvent(0, wxCONNECTION_STATE_CHANGED), connected_(connected), error_(std::move(error)) {}

TextCommandResponseEvent::TextCommandResponseEvent(wxString echo, wxString response)
    : wxEvent(0, wxTEXT_COMMAND_RESPONSE_EVENT),
      echo_(std::move(echo)),
      response_(std::move(response)) {}

MeasurementEvent::MeasurementEvent(MeasurementPayload measurement)
    : wxEvent(0, wxMEASUREMENT_EVENT), measurement_(std::move(measurement)) {}

}  // namespace kalvix
