#pragma once
// Test helpers: an event loop pumped until a predicate holds, and a receiver
// that records the connection layer's events in the order they arrive.
#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "connection/events.h"

namespace kalvix::test {

using namespace std::chrono_literals;

class EventPump {
  public:
    EventPump() : _activator(&_loop) {}

    // Dispatches events until `done()` holds or `timeout` has passed; true
    // when it holds.
    template <typename Predicate>
    bool until(Predicate done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            wxTheApp->ProcessPendingEvents();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Posting from a worker thread wakes the loop at once.
            _loop.DispatchTimeout(20);
        }
    }

  private:
    wxEventLoop _loop;
    wxEventLoopActivator _activator;
};

// One received event, as the window would see it.
struct StateEvent {
    bool connected;
    std::optional<wxString> error;
    bool lost;
};
struct TextEvent {
    wxString echo;
    wxString response;
};
using RecordedEvent = std::variant<StateEvent, TextEvent, MeasurementPayload>;

class EventRecorder : public wxEvtHandler {
  public:
    EventRecorder() {
        Bind(wxCONNECTION_STATE_CHANGED, [this](ConnectionStateChangedEvent& event) {
            events.push_back(StateEvent{event.connected(), event.error(), event.lost()});
        });
        Bind(wxTEXT_COMMAND_RESPONSE_EVENT, [this](TextCommandResponseEvent& event) {
            events.push_back(TextEvent{event.echo(), event.response()});
        });
        Bind(wxMEASUREMENT_EVENT,
             [this](MeasurementEvent& event) { events.push_back(event.measurement()); });
    }

    template <typename Kind>
    std::vector<Kind> all() const {
        std::vector<Kind> found;
        for (const RecordedEvent& event : events)
            if (const Kind* kind = std::get_if<Kind>(&event)) found.push_back(*kind);
        return found;
    }
    template <typename Kind>
    std::size_t count() const {
        return all<Kind>().size();
    }

    std::vector<RecordedEvent> events;
};

}  // namespace kalvix::test
