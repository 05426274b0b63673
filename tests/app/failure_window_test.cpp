// Failures that no caller waits for reach the operator: a value change the
// unit did not take, a send the bus refused, a polling thread that ended.
// Each shows in the status bar's message field with its bus address and is
// listed in View > Failure log, opened through the menu with real keys.
#include <wx/uiaction.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/logs/failure_sink.h"
#include "formats/limits.h"
#include "support/sim_limits.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

class Failures : public WindowTest {
  protected:
    std::string messageField() const { return statusText(FailureSink::STATUS_FIELD); }

    // View > Failure log through the menu's mnemonics.
    FailureLogView* openFailureLog() {
        EXPECT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator keys;
        keys.Char('v', wxMOD_ALT);
        // The menu takes the keys once it is open, which the frame then is no
        // longer the active window for.
        waitFor([this] { return !_frame->IsActive(); }, 2000);
        keys.Char('f');
        FailureLogView* view = nullptr;
        EXPECT_TRUE(waitFor([&] { return (view = FailureLogView::find(_frame.get())) != nullptr; }))
            << "View > Failure log did not open";
        return view;
    }

    // The log window's last row: time, address, message.
    static std::vector<std::string> lastRow(const FailureLogView& view) {
        const wxListCtrl* table = view.table();
        const long row = table->GetItemCount() - 1;
        if (row < 0) return {};
        std::vector<std::string> cells;
        for (int column = 0; column < FailureLogView::COLUMNS; ++column)
            cells.push_back(table->GetItemText(row, column).utf8_string());
        return cells;
    }

    // The failure shows in the status bar with its address, and the log
    // window lists it: already open, and opened afresh.
    void expectShownAndLogged(const std::string& address, const std::string& message) {
        const std::string status = address == "-" ? message : "Channel " + address + ": " + message;
        ASSERT_TRUE(waitFor([&] { return messageField() == status; }, 20000)) << messageField();
        FailureLogView* view = openFailureLog();
        ASSERT_NE(view, nullptr);
        const std::vector<std::string> row = lastRow(*view);
        ASSERT_EQ(row.size(), 3u) << "the log window is empty";
        EXPECT_FALSE(row[FailureLogView::TIME].empty());
        EXPECT_EQ(row[FailureLogView::ADDRESS], address);
        EXPECT_EQ(row[FailureLogView::MESSAGE], message);
    }
};

// Every bool reply of unit 3 is spoilt: the laser switch goes out, and its
// reply fails the check twice (the send retries once).
TEST_F(Failures, AValueChangeTheUnitDidNotTakeIsShownWithItsAddress) {
    startSim({"--addresses", "1-20", "--fault", "3:invalid-bool:rate=1"});
    openWindow();
    connectThroughTheDialog();
    click(cell(group(3), ROW_L, column(3)));
    ASSERT_TRUE(_sim->waitForReceived("03LR\r"));
    expectShownAndLogged("3", "Laser On failed: KalvixChecksumWrongError()");

    // The open window follows the log; the next send that goes out ends the
    // message in the status bar, and the log keeps it.
    FailureLogView* view = FailureLogView::find(_frame.get());
    ASSERT_NE(view, nullptr);
    const long rows = view->table()->GetItemCount();
    click(cell(group(3), ROW_L, column(3)));
    ASSERT_TRUE(waitFor([&] { return view->table()->GetItemCount() > rows; }, 20000));
    EXPECT_EQ(lastRow(*view)[FailureLogView::ADDRESS], "3");
    click(cell(group(12), ROW_L, column(12)));
    ASSERT_TRUE(_sim->waitForReceived("12LR\r"));
    EXPECT_TRUE(waitFor([this] { return messageField().empty(); })) << messageField();

    // Chosen again, View > Failure log raises the view already open rather
    // than opening a second one beside it.
    EXPECT_EQ(openFailureLog(), view);
    EXPECT_TRUE(waitFor([&] { return view->IsActive(); })) << "the open view was not raised";
    int views = 0;
    for (const wxWindow* child : _frame->GetChildren())
        views += dynamic_cast<const FailureLogView*>(child) != nullptr;
    EXPECT_EQ(views, 1);
}

// A send without an address never reaches the connection; it is logged
// without one.
TEST_F(Failures, ASendWithoutAnAddressIsLoggedWithoutOne) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    wxPostEvent(_frame->channelsLines(), DriverFieldSendCommandEvent("L", true, std::nullopt));
    expectShownAndLogged("-", "Laser On not sent: the field has no bus address");
}

// The bus vanished and the window has not yet heard of it: the connection
// refuses the send, and the operator learns that nothing went out.
TEST_F(Failures, ASendTheVanishedBusRefusedIsShownWithItsAddress) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    Connection* connection = _frame->connection();
    ASSERT_NE(connection, nullptr);
    _sim->vanish();
    // Without running the event loop, which would let the window drop the
    // connection: only the polling thread finds the port gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (connection->drivers()->is_connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(connection->drivers()->is_connected()) << "the port never went";
    ASSERT_EQ(_frame->connection(), connection);
    DriverFieldSendCommandEvent send("LCT", 1500.0, 7);
    _frame->channelsLines()->ProcessWindowEvent(send);
    expectShownAndLogged("7", "Laser Current Target not sent: the bus is not connected");
    EXPECT_TRUE(waitForStatus("Disconnected")) << statusText(0);
}

// A value the limits refuse for two units at once, from All Channels: the log
// lists each with its channel and its whole message, none cut off.
TEST_F(Failures, ARefusalIsLoggedWithItsChannelAndItsWholeMessage) {
    startSim();
    openWindow();
    _frame->setLimits(Limits::parse(SIM_LIMITS, "limits.conf"));
    connectThroughTheDialog();
    ASSERT_TRUE(waitForField(ROW_LCT, 7, "0.000")) << fieldText(ROW_LCT, 7);
    typeInto(cell(0, ROW_LCT, ALL_CHANNELS), "2.5");
    const std::string refused3 =
        "Channel 3: Laser Current Target 2.500 A is above the limit 2.000 A; nothing sent";
    const std::string refused7 =
        "Channel 7: Laser Current Target 2.500 A is above the limit 1.500 A; nothing sent";
    ASSERT_TRUE(waitFor([&] { return messageField() == refused3 + "; " + refused7; }))
        << messageField();
    FailureLogView* view = openFailureLog();
    ASSERT_NE(view, nullptr);
    const wxListCtrl* table = view->table();
    ASSERT_GE(table->GetItemCount(), 2);
    const long last = table->GetItemCount() - 1;
    const std::pair<long, std::string> rows[] = {{last - 1, refused3}, {last, refused7}};
    for (const auto& [row, message] : rows) {
        SCOPED_TRACE(message);
        EXPECT_EQ(table->GetItemText(row, FailureLogView::ADDRESS).utf8_string(),
                  message.substr(std::string("Channel ").size(), 1));
        EXPECT_EQ(table->GetItemText(row, FailureLogView::MESSAGE).utf8_string(), message);
        EXPECT_GE(table->GetColumnWidth(FailureLogView::MESSAGE),
                  table->GetTextExtent(wxString::FromUTF8(message)).x)
            << "the message is cut off";
    }
}

// Polling hands its results to observers on its own thread; one that throws
// ends the thread with an error the pass does not expect (the link's own
// errors never end it). The window hears of it by an event.
class ThrowsAtAddress : public MeasurementObserver {
  public:
    explicit ThrowsAtAddress(int address) : _address(address) {}
    void observeMeasurement(const Observation& observation) override {
        const auto* batch = std::get_if<MeasurementBatch>(&observation);
        if (!batch) return;
        for (const auto& measurement : *batch)
            if (measurement && measurement->address == _address)
                throw std::runtime_error("the observer gave up");
    }

  private:
    const int _address;
};

TEST_F(Failures, APollingThreadThatEndsIsShownWithTheAddressItPolled) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    ThrowsAtAddress observer(5);
    MeasureThread& polling = _frame->connection()->watcher().get_thread(0);
    polling.registerObserver(&observer);
    expectShownAndLogged("5", "Polling ended: the observer gave up");
    // The thread has ended and calls no observer any more.
    polling.unregisterObserver(&observer);
}

}  // namespace
}  // namespace kalvix::test
