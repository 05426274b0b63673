#include "connection/event_relay.h"

#include <memory>

namespace kalvix {

void EventRelay::setReceiver(wxEvtHandler* receiver) {
    // Setting the same live receiver again keeps what is queued for it.
    if (receiver != nullptr && _receiver.get() == receiver) return;
    _receiver = receiver;
    _generation.fetch_add(1);
    _current.store(receiver);
}

void EventRelay::post(const wxEvent& event) {
    const std::uint64_t generation = _generation.load();
    if (!hasReceiver()) return;
    // CallAfter copies its functor, hence a shared copy of the event.
    std::shared_ptr<wxEvent> copy(event.Clone());
    _queue.CallAfter([this, copy, generation] { deliver(*copy, generation); });
}

void EventRelay::deliver(wxEvent& event, std::uint64_t generation) {
    if (generation != _generation.load()) return;
    if (wxEvtHandler* receiver = _receiver.get()) receiver->ProcessEvent(event);
}

}  // namespace kalvix
