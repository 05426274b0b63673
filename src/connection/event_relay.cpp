#include "connection/event_relay.h"

#include <memory>

namespace kalvix {

void EventRelay::setReceiver(wxEvtHandler* receiver) {
    // Setting the same live receiver again keeps what is queued for it.
    if (receiver != nullptr && receiver_.get() == receiver) return;
    receiver_ = receiver;
    generation_.fetch_add(1);
    current_.store(receiver);
}

void EventRelay::post(const wxEvent& event) {
    const std::uint64_t generation = generation_.load();
    if (!hasReceiver()) return;
    // CallAfter copies its functor, hence a shared copy of the event.
    std::shared_ptr<wxEvent> copy(event.Clone());
    queue_.CallAfter([this, copy, generation] { deliver(*copy, generation); });
}

void EventRelay::deliver(wxEvent& event, std::uint64_t generation) {
    if (generation != generation_.load()) return;
    if (wxEvtHandler* receiver = receiver_.get()) receiver->ProcessEvent(event);
}

}  // namespace kalvix
