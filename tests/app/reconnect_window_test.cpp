// File > Reconnect automatically on the main window: a kalvix-sim process
// vanishes as an unplugged adapter does, and a new one serves the same by-id
// link again. The menu is driven with real keys.
#include <wx/config.h>
#include <wx/uiaction.h>

#include <filesystem>

#include "app/session/reconnect.h"
#include "support/pty_pair.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

class ReconnectWindow : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        wxConfigBase::Get()->DeleteEntry(Reconnector::CONFIG_KEY);
    }
    // File > Reconnect automatically, through the menu's mnemonics.
    void toggleReconnect() {
        const bool before = _frame->reconnector().enabled();
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator keys;
        keys.Char('f', wxMOD_ALT);
        // The menu takes the keys once it is open, which the frame then is no
        // longer the active window for.
        waitFor([this] { return !_frame->IsActive(); }, 2000);
        keys.Char('r');
        ASSERT_TRUE(waitFor([&] { return _frame->reconnector().enabled() != before; }))
            << "the menu item did not toggle";
    }
    // A connected window with reconnecting on whose bus vanished: it tries.
    void reconnectingAfterALoss() {
        startSim();
        ASSERT_NO_FATAL_FAILURE(openWindow());
        ASSERT_NO_FATAL_FAILURE(toggleReconnect());
        ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
        _sim->vanish();
        ASSERT_TRUE(waitForStatus("Reconnecting...")) << statusText(0);
    }
    // The bytes the simulator received since `from`.
    std::string receivedSince(std::size_t from) const {
        const std::string all = _sim->received();
        return all.size() > from ? all.substr(from) : std::string();
    }
};

TEST_F(ReconnectWindow, TheSamePortIsOpenedAgainAndPollingGoesOn) {
    startSim();
    openWindow();
    EXPECT_FALSE(_frame->reconnector().enabled()) << "on by default";
    toggleReconnect();
    EXPECT_TRUE(wxConfigBase::Get()->ReadBool(Reconnector::CONFIG_KEY, false)) << "not remembered";
    connectThroughTheDialog();

    // An unplugged adapter's by-id link goes with it.
    std::filesystem::remove(_byIdDir + "/usb-kalvix-sim");
    _sim->vanish();
    ASSERT_TRUE(waitForStatus("Reconnecting...")) << statusText(0);
    EXPECT_FALSE(_frame->connectButton()->IsShown());
    EXPECT_TRUE(_frame->disconnectButton()->IsShown());

    // The adapter comes back under its stable link, as another device node:
    // the window follows the link. Its old node meanwhile belongs to another
    // program's terminal (the kernel hands out the lowest free number), which
    // must not be taken for the bus.
    const PtyPair otherTerminal;
    const std::size_t seen = _sim->received().size();
    startSim();
    ASSERT_TRUE(waitForStatus("Connected", 30000)) << statusText(0);
    EXPECT_EQ(_frame->connection()->port(), _sim->port());
    EXPECT_TRUE(_frame->channelsLines()->IsEnabled());
    ASSERT_TRUE(waitFor([&] { return receivedSince(seen).find("20LCA\r") != std::string::npos; }))
        << "no polling on the new bus: " << receivedSince(seen).size()
        << " bytes: " << receivedSince(seen).substr(0, 300);
    EXPECT_EQ(_dialogs.seen().size(), 1u) << "only the port dialog, no error box";
}

TEST_F(ReconnectWindow, DisconnectEndsTheTryingAndTheChoiceIsRemembered) {
    ASSERT_NO_FATAL_FAILURE(reconnectingAfterALoss());

    click(_frame->disconnectButton());
    ASSERT_TRUE(waitForStatus("Disconnected")) << statusText(0);
    EXPECT_TRUE(_frame->connectButton()->IsShown());
    EXPECT_FALSE(_frame->reconnector().active());
    // The port is back, but nobody asked for it any more.
    startSim();
    EXPECT_FALSE(
        waitFor([this] { return _frame->connection() != nullptr; }, 3 * Reconnector::RETRY_MS));

    // A new window shows the choice as it was left.
    _frame->Destroy();
    ASSERT_TRUE(waitFor([this] { return !_frame; }));
    openWindow();
    EXPECT_TRUE(_frame->reconnector().enabled());
}

// Turning the choice off while trying ends the trying as Disconnect does:
// the same texts and buttons, and no further try.
TEST_F(ReconnectWindow, TurningItOffWhileTryingLeavesItDisconnected) {
    ASSERT_NO_FATAL_FAILURE(reconnectingAfterALoss());

    toggleReconnect();
    ASSERT_TRUE(waitForStatus("Disconnected")) << statusText(0);
    EXPECT_TRUE(_frame->connectButton()->IsShown());
    EXPECT_TRUE(_frame->connectButton()->IsEnabled());
    EXPECT_FALSE(_frame->disconnectButton()->IsShown());
    EXPECT_FALSE(_frame->defaultSettingsButton()->IsEnabled());
    EXPECT_FALSE(_frame->channelsLines()->IsEnabled());
    EXPECT_FALSE(_frame->reconnector().active());
    startSim();
    EXPECT_FALSE(
        waitFor([this] { return _frame->connection() != nullptr; }, 3 * Reconnector::RETRY_MS));
}

}  // namespace
}  // namespace kalvix::test
