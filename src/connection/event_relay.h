#pragma once
// Carries events from worker threads to a receiver on the GUI thread.
//
// The receiver is not owned and may be destroyed before the relay. Worker
// threads only read whether a receiver is set; the receiver itself is touched
// on the GUI thread alone, through a weak reference, so an event whose
// receiver is gone by the time it comes up is dropped instead of reaching a
// dead window. An event goes only to the receiver that was set when it was
// posted: after a change of receiver, events still queued for the old one are
// dropped.
#include <wx/event.h>
#include <wx/weakref.h>

#include <atomic>
#include <cstdint>

namespace kalvix {

class EventRelay {
  public:
    EventRelay() = default;
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    // GUI thread. nullptr clears the receiver. Setting the receiver that is
    // already set changes nothing.
    void setReceiver(wxEvtHandler* receiver);
    // Any thread.
    bool hasReceiver() const { return _current.load() != nullptr; }
    // Any thread: queues a copy of `event` for the receiver. Without a
    // receiver nothing happens.
    void post(const wxEvent& event);

  private:
    void deliver(wxEvent& event, std::uint64_t generation);

    // Queued deliveries live in this handler's queue, so they die with the
    // relay and never run on a destroyed one.
    wxEvtHandler _queue;
    // Read by worker threads to decide whether posting is worth anything.
    std::atomic<wxEvtHandler*> _current{nullptr};
    // Counts receiver changes; a queued event carries the count of its posting.
    std::atomic<std::uint64_t> _generation{0};
    // GUI thread only: cleared by the toolkit when the receiver is destroyed.
    wxWeakRef<wxEvtHandler> _receiver;
};

}  // namespace kalvix
