// The events and their hand-over between threads.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "connection/event_relay.h"
#include "connection/events.h"
#include "event_pump.h"

namespace kalvix {
namespace {

using namespace test;

// Checks that the three event types survive copying, reach handlers through an event table, and
// cross from a posting thread to a receiver. The copying matters because wxWidgets queues a clone
// of a pending event, so a lost payload would show up only after a hand-over. Table delivery runs
// synchronously through ProcessEvent. The relay test instead queues from short-lived threads and
// lets the main thread pump, which lets it destroy a receiver between post and delivery.
TEST(Events, CloneKeepsTypeAndPayloadAndNothingPropagates) {
    const ConnectionStateChangedEvent failed(false, wxString("KalvixPortInUseError(/dev/pts/3)"));
    std::unique_ptr<wxEvent> stateCopy(failed.Clone());
    // A class that inherited Clone from its base would yield a base object, and this cast would
    // then give null.
    auto* state = dynamic_cast<ConnectionStateChangedEvent*>(stateCopy.get());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetEventType(), wxCONNECTION_STATE_CHANGED);
    EXPECT_FALSE(state->connected());
    EXPECT_EQ(state->error(), wxString("KalvixPortInUseError(/dev/pts/3)"));
    // Command events climb to parent windows by default; these must stay with the handler they
    // were sent to.
    EXPECT_FALSE(state->ShouldPropagate());

    const TextCommandResponseEvent text(wxString("GVN\r"), wxString::FromUTF8("25\xC2\xB0\r"));
    std::unique_ptr<wxEvent> textCopy(text.Clone());
    auto* reply = dynamic_cast<TextCommandResponseEvent*>(textCopy.get());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetEventType(), wxTEXT_COMMAND_RESPONSE_EVENT);
    EXPECT_EQ(reply->echo(), "GVN\r");
    EXPECT_EQ(reply->response(), wxString::FromUTF8("25\xC2\xB0\r"));
    EXPECT_FALSE(reply->ShouldPropagate());

    // One result plus one absent slot: the copy has to keep the gap too, hence size 2 below.
    const MeasurementBatch batch{Measurement("LCA", std::nullopt, ReplyValue{1.5}, 3, 10.0),
                                 std::nullopt};
    const MeasurementEvent measured{MeasurementPayload{batch}};
    std::unique_ptr<wxEvent> measuredCopy(measured.Clone());
    auto* measurement = dynamic_cast<MeasurementEvent*>(measuredCopy.get());
    ASSERT_NE(measurement, nullptr);
    EXPECT_EQ(measurement->GetEventType(), wxMEASUREMENT_EVENT);
    const auto& copied = std::get<MeasurementBatch>(measurement->measurement());
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0]->command, "LCA");
    EXPECT_EQ(copied[0]->address, 3);
    EXPECT_FALSE(copied[1].has_value());
    EXPECT_FALSE(measurement->ShouldPropagate());
}

// Receiver with a static event table. The handlers can stay private because the table is a static
// member, so its initialiser has access to them.
class TableWindow : public wxEvtHandler {
  public:
    bool connected = false;
    wxString echo;
    int measurements = 0;

  private:
    void onState(ConnectionStateChangedEvent& event) { connected = event.connected(); }
    void onText(TextCommandResponseEvent& event) { echo = event.echo(); }
    void onMeasurement(MeasurementEvent&) { ++measurements; }
    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(TableWindow, wxEvtHandler) EVT_CONNECTION_STATE_CHANGED(TableWindow::onState)
    EVT_TEXT_COMMAND_RESPONSE_EVENT(TableWindow::onText)
        EVT_MEASUREMENT_EVENT(TableWindow::onMeasurement) wxEND_EVENT_TABLE()

            TEST(Events, EventTableEntriesReachTheirHandlers) {
    TableWindow window;
    ConnectionStateChangedEvent state(true);
    TextCommandResponseEvent text(wxString("GVN\r"), wxString("x\r"));
    MeasurementEvent measured;
    // ProcessEvent returns after the handler has run, so the fields can be checked without a pump.
    window.ProcessEvent(state);
    window.ProcessEvent(text);
    window.ProcessEvent(measured);
    EXPECT_TRUE(window.connected);
    EXPECT_EQ(window.echo, "GVN\r");
    EXPECT_EQ(window.measurements, 1);
}

// Events posted from another thread reach the receiver on the pumping thread,
// in order; a receiver destroyed before its events come up is never touched.
TEST(EventRelay, DeliversInOrderAndSkipsADestroyedReceiver) {
    EventPump pump;
    EventRelay relay;
    EXPECT_FALSE(relay.hasReceiver());
    relay.post(ConnectionStateChangedEvent(true));  // no receiver: dropped

    EventRecorder first;
    relay.setReceiver(&first);
    // Joining first means both events are queued by a thread that no longer exists when they are
    // delivered.
    std::thread([&] {
        relay.post(ConnectionStateChangedEvent(true));
        relay.post(ConnectionStateChangedEvent(false));
    }).join();
    relay.setReceiver(&first);  // the same receiver again: nothing is lost
    ASSERT_TRUE(pump.until([&] { return first.count<StateEvent>() == 2; }));
    // Had the early event been kept, the order would be true, true, false and the second check
    // would fail.
    EXPECT_TRUE(first.all<StateEvent>()[0].connected);
    EXPECT_FALSE(first.all<StateEvent>()[1].connected);

    auto doomed = std::make_unique<EventRecorder>();
    relay.setReceiver(doomed.get());
    std::thread([&] { relay.post(ConnectionStateChangedEvent(true)); }).join();
    doomed.reset();  // before the event is delivered

    EventRecorder next;
    relay.setReceiver(&next);
    // Sends false where the doomed receiver was sent true, so the last check can tell the two
    // events apart.
    std::thread([&] { relay.post(ConnectionStateChangedEvent(false)); }).join();
    ASSERT_TRUE(pump.until([&] { return next.count<StateEvent>() == 1; }));
    EXPECT_EQ(first.events.size(), 2u);
    // The event for the destroyed receiver went nowhere, not even to its
    // successor; the later one arrived.
    ASSERT_EQ(next.count<StateEvent>(), 1u);
    EXPECT_FALSE(next.all<StateEvent>()[0].connected);
}

}  // namespace
}  // namespace kalvix
