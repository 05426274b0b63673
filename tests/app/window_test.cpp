// The main window end to end: a kalvix-sim process on a pty, the window
// driven with real clicks and keys on a real X display, and the bytes checked
// in the simulator's traffic log.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>

#include "app/window/command_line.h"
#include "app/window/localisation.h"
#include "app/window/port_dialog.h"
#include "link/comm.h"
#include "support/ser2net.h"
#include "support/sim_traffic.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// No connection of this process holds the port.
void expectUnregistered(const std::string& port) {
    const auto used = Comm::usedPorts();
    EXPECT_EQ(std::find(used.begin(), used.end(), port), used.end()) << port << " still registered";
}

// No connection holds the port, and another program can take it.
void expectReleased(const std::string& port) {
    expectUnregistered(port);
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << port;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << port << " still locked";
    ::close(fd);
}

class Window : public WindowTest {
  protected:
    void closeWithAltF4() {
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator().Char(WXK_F4, wxMOD_ALT);
    }
};

TEST_F(Window, StartsDisconnectedWithItsWatchList) {
    openWindow();
    EXPECT_EQ(statusText(0), "Disconnected");
    EXPECT_EQ(statusText(1), "");
    EXPECT_EQ(statusText(2), "version 0.2");
    EXPECT_TRUE(_frame->connectButton()->IsShown());
    EXPECT_TRUE(_frame->connectButton()->IsEnabled());
    EXPECT_FALSE(_frame->disconnectButton()->IsShown());
    EXPECT_FALSE(_frame->defaultSettingsButton()->IsEnabled());
    EXPECT_FALSE(_frame->channelsLines()->IsEnabled());
    const wxMenuBar* menus = _frame->GetMenuBar();
    ASSERT_EQ(menus->GetMenuCount(), 3u);
    EXPECT_EQ(menus->GetMenuLabelText(0), "File");
    EXPECT_EQ(menus->GetMenuLabelText(1), "View");
    EXPECT_EQ(menus->GetMenuLabelText(2), "Help");

    const std::vector<WatchItem> items = _frame->get_watcher_commands();
    ASSERT_EQ(items.size(), 380u);
    const auto entry = [&](std::size_t i) { return std::get<WatchEntry>(items.at(i)); };
    EXPECT_EQ(entry(0).command, "1TA");
    EXPECT_EQ(entry(0).address, 1);
    EXPECT_EQ(entry(18).command, "PP");
    EXPECT_EQ(entry(18).address, 1);
    EXPECT_EQ(entry(19).command, "1TA");
    EXPECT_EQ(entry(19).address, 2);
    EXPECT_EQ(entry(379).command, "PP");
    EXPECT_EQ(entry(379).address, 20);
}

// Events as the connection and the grid post them, without a connection.
TEST_F(Window, EventsWithoutEffectLeaveTheWindowAsItIs) {
    openWindow();
    const std::string before = fieldText(ROW_1TA, 3);
    const MeasurementPayload payloads[] = {MeasurementBatch{},
                                           MeasurementBatch{std::nullopt, std::nullopt}};
    for (const MeasurementPayload& payload : payloads)
        wxPostEvent(_frame.get(), MeasurementEvent(payload));
    // A measurement that does reach a field shows that the others were handled.
    wxPostEvent(_frame.get(), MeasurementEvent(Measurement("1TA", std::nullopt, 31.5, 4)));
    ASSERT_TRUE(waitForField(ROW_1TA, 4, "31.50"));
    EXPECT_EQ(fieldText(ROW_1TA, 3), before);

    wxPostEvent(_frame->channelsLines(), DriverFieldWasModifiedEvent(nullptr, true));
    ASSERT_TRUE(waitFor([this] { return !statusText(1).empty(); }));
    EXPECT_EQ(statusText(1), "Value changed, press ENTER to apply, ESC to reset");
    wxPostEvent(_frame->channelsLines(), DriverFieldWasModifiedEvent(nullptr, false));
    EXPECT_TRUE(waitFor([this] { return statusText(1).empty(); }));

    // A repeated "not connected" changes nothing.
    wxPostEvent(_frame.get(), ConnectionStateChangedEvent(false));
    wxPostEvent(_frame.get(), MeasurementEvent(Measurement("1TA", std::nullopt, 20.0, 4)));
    ASSERT_TRUE(waitForField(ROW_1TA, 4, "20.00"));
    EXPECT_EQ(statusText(0), "Disconnected");
    EXPECT_TRUE(_frame->connectButton()->IsShown());
    EXPECT_TRUE(_frame->connectButton()->IsEnabled());
    EXPECT_FALSE(_frame->disconnectButton()->IsShown());
    EXPECT_FALSE(_frame->channelsLines()->IsEnabled());
}

// The port dialog with nothing to list, as on a PC whose ports have no by-id
// link: it says so in the list's place and offers the typed line. Anything
// else is closed with Escape; null when it was not the port dialog.
PortDialog* expectNoPortNote(wxDialog* dialog) {
    auto* ports = dynamic_cast<PortDialog*>(dialog);
    if (!ports) {
        ADD_FAILURE() << "not the port dialog: " << dialog->GetTitle().utf8_string();
        pressEscape(dialog);
        return nullptr;
    }
    EXPECT_FALSE(ports->portList()->IsShown());
    EXPECT_TRUE(ports->noPortNote()->IsShown());
    EXPECT_EQ(ports->noPortNote()->GetLabel(), "No serial port found");
    EXPECT_TRUE(ports->addressEntry()->IsShown());
    return ports;
}

TEST_F(Window, NoPortAndACancelledDialogLeaveItDisconnected) {
    openWindow();
    _dialogs.expect({[](wxDialog* dialog) {
        if (expectNoPortNote(dialog)) pressEscape(dialog);
    }});
    click(_frame->connectButton());
    ASSERT_EQ(_dialogs.seen().size(), 1u);
    EXPECT_EQ(_dialogs.seen()[0].caption, "Connect");
    EXPECT_TRUE(waitFor([this] { return _frame->connectButton()->IsEnabled(); }));

    startSim();
    _dialogs.expect({pressEscape});
    click(_frame->connectButton());
    ASSERT_EQ(_dialogs.seen().size(), 2u);
    EXPECT_EQ(_dialogs.seen()[1].caption, "Connect");
    EXPECT_TRUE(waitFor([this] { return _frame->connectButton()->IsEnabled(); }));
    EXPECT_EQ(statusText(0), "Disconnected");
    EXPECT_EQ(_frame->connection(), nullptr);
}

// A port the listing cannot see is typed and connects: with an empty list the
// typed line has the focus, and Enter there connects.
TEST_F(Window, WithNoPortListedATypedPortConnects) {
    startSim();
    openWindow([] { return std::vector<std::string>{}; });
    _dialogs.expect({[&](wxDialog* dialog) {
        PortDialog* ports = expectNoPortNote(dialog);
        if (!ports) return;
        ASSERT_TRUE(waitFor([ports] { return wxWindow::FindFocus() == ports->addressEntry(); }))
            << describeFocus();
        ASSERT_TRUE(typeText(ports->addressEntry(), _sim->port())) << describeFocus();
        EXPECT_EQ(ports->addressEntry()->GetValue().utf8_string(), _sim->port());
        pressReturn(dialog);
    }});
    click(_frame->connectButton());
    ASSERT_TRUE(waitForStatus(_("Connected"))) << statusText(0);
    ASSERT_NE(_frame->connection(), nullptr);
    EXPECT_EQ(_frame->connection()->port(), _sim->port());
    EXPECT_TRUE(waitForField(ROW_1TA, 20, "25.00")) << fieldText(ROW_1TA, 20);
}

TEST_F(Window, APortThatCannotBeOpenedShowsTheErrorThenReturnsToDisconnected) {
    const std::string missing = _dir + "/no-such-port";
    ASSERT_EQ(::symlink(missing.c_str(), (_byIdDir + "/usb-gone").c_str()), 0);
    openWindow();
    // Pick the port, then close the error box.
    _dialogs.expect({pressReturn, pressReturn});
    click(_frame->connectButton());
    ASSERT_TRUE(waitFor([this] { return _dialogs.seen().size() == 2; }));
    EXPECT_EQ(_dialogs.seen()[1].caption, "Error");
    EXPECT_NE(_dialogs.seen()[1].message.find(missing), std::string::npos)
        << _dialogs.seen()[1].message;
    ASSERT_TRUE(waitForStatus("Disconnected")) << statusText(0);
    EXPECT_TRUE(waitFor([this] {
        return _frame->connectButton()->IsShown() && _frame->connectButton()->IsEnabled();
    }));
    EXPECT_EQ(_frame->connection(), nullptr);
}

TEST_F(Window, ShowsTheValuesAndSendsWhatTheOperatorEdits) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    EXPECT_EQ(_dialogs.seen().at(0).caption, "Connect");
    EXPECT_TRUE(_frame->disconnectButton()->IsShown());
    EXPECT_FALSE(_frame->connectButton()->IsShown());
    EXPECT_TRUE(_frame->defaultSettingsButton()->IsEnabled());
    EXPECT_TRUE(_frame->channelsLines()->IsEnabled());

    // The simulator's values with the rows' factors and formats.
    EXPECT_TRUE(waitForField(ROW_1TA, 1, "25.00")) << fieldText(ROW_1TA, 1);
    EXPECT_TRUE(waitForField(ROW_1TA, 20, "25.00")) << fieldText(ROW_1TA, 20);
    EXPECT_TRUE(waitForField(ROW_1TT, 11, "25.00")) << fieldText(ROW_1TT, 11);
    EXPECT_EQ(fieldText(ROW_LCA, 3), "0.000");
    EXPECT_EQ(fieldText(ROW_GE, 3), "0");

    typeInto(field(ROW_LCT, 3), "1.5");
    EXPECT_TRUE(_sim->waitForReceived("03LCT1500\r"));
    EXPECT_TRUE(waitForField(ROW_LCT, 3, "1.500")) << fieldText(ROW_LCT, 3);

    typeInto(cell(0, ROW_LCT, ALL_CHANNELS), "0.5");
    EXPECT_TRUE(_sim->waitForReceived("00LCT500\r"));

    click(field(ROW_L, 12));
    EXPECT_TRUE(_sim->waitForReceived("12LR\r"));
}

// Each ON and OFF of the All Channels column goes to every unit at once, as one
// line to address 0 and nothing else, and every channel shows the new state
// after the next pass.
TEST_F(Window, AllChannelsOnAndOffReachEveryUnit) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    const Channels& first = *_frame->channelsLines()->channels().front();
    ASSERT_NE(first.allChannels(), nullptr);
    auto shownState = [this](const std::string& command, int address) -> std::optional<bool> {
        const DriverFieldLine* line = _frame->channelsLines()->group(address)->line(command);
        auto* toggle = dynamic_cast<ToggleButtonDriverField*>(line->getField(address));
        if (!toggle) return std::nullopt;
        return toggle->button()->GetValue();
    };
    auto everyChannelShows = [&](const std::string& command, bool on) {
        for (int address : busAddresses())
            if (shownState(command, address) != on) return false;
        return true;
    };

    std::vector<std::string> expected;
    for (const std::string command : {"L", "PL", "LMDX", "LMDI", "LMAX", "LG"}) {
        SCOPED_TRACE(command);
        auto* field =
            dynamic_cast<LaserOnOffButtonDriverField*>(first.allChannels()->field(command));
        ASSERT_NE(field, nullptr);
        for (const bool on : {true, false}) {
            const std::string line = "00" + command + (on ? "R" : "S") + "\r";
            expected.push_back(line);
            click(on ? static_cast<wxWindow*>(field->onButton()) : field->offButton());
            EXPECT_TRUE(_sim->waitForReceived(line)) << line;
            EXPECT_TRUE(waitFor([&] { return everyChannelShows(command, on); }, 20000))
                << "channel 20 shows " << shownState(command, 20).value_or(!on);
        }
    }
    std::vector<std::string> broadcasts;
    for (const std::string& line : commandLines(_sim->received()))
        if (line.rfind("00", 0) == 0) broadcasts.push_back(line);
    EXPECT_EQ(broadcasts, expected);
    EXPECT_EQ(statusText(1), "");
}

// A send without a bus address would reach no unit: it is refused where the
// operator sees it, and nothing goes on the line.
TEST_F(Window, ASendWithoutAnAddressIsRefusedInTheStatusBar) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    wxPostEvent(_frame->channelsLines(), DriverFieldSendCommandEvent("L", true, std::nullopt));
    EXPECT_TRUE(waitFor([this] { return !statusText(1).empty(); })) << statusText(1);
    // It stays while the passes fill the fields, whose modified hint comes and goes.
    EXPECT_TRUE(waitForField(ROW_1TA, 20, "25.00")) << fieldText(ROW_1TA, 20);
    EXPECT_TRUE(waitForField(ROW_1TT, 20, "25.00")) << fieldText(ROW_1TT, 20);
    EXPECT_EQ(statusText(1), "Laser On not sent: the field has no bus address");
    // A send after it goes out and ends the message; the refused one never went.
    click(field(ROW_L, 12));
    ASSERT_TRUE(_sim->waitForReceived("12LR\r"));
    EXPECT_EQ(statusText(1), "");
    for (const std::string& line : commandLines(_sim->received()))
        EXPECT_NE(line.substr(0, 1), "L") << line;
}

// A port typed under the list wins over the list's choice: the window reaches
// the bus through a serial server across the network, and sends through it.
TEST_F(Window, ATypedNetworkPortConnectsThroughASerialServer) {
    KALVIX_SKIP_WITHOUT_SER2NET();
    startSim();
    Ser2net server(_sim->port());
    const std::string address = server.rfc2217Address();
    openWindow();
    _dialogs.expect({[&](wxDialog* dialog) {
        auto* ports = dynamic_cast<PortDialog*>(dialog);
        ASSERT_NE(ports, nullptr);
        // The list still offers the machine's port, chosen as before.
        ASSERT_EQ(ports->portList()->GetCount(), 1u);
        EXPECT_EQ(ports->portList()->GetSelection(), 0);
        click(ports->addressEntry());
        ASSERT_TRUE(waitFor([ports] { return wxWindow::FindFocus() == ports->addressEntry(); }))
            << describeFocus();
        // The X server's US keyboard gives ':' as a shifted ';'.
        for (char c : address) {
            const bool colon = c == ':';
            ASSERT_TRUE(pressKey(ports->addressEntry(), colon ? ';' : static_cast<unsigned char>(c),
                                 colon ? wxMOD_SHIFT : 0))
                << describeFocus();
        }
        EXPECT_EQ(ports->addressEntry()->GetValue().utf8_string(), address);
        pressReturn(dialog);
    }});
    click(_frame->connectButton());
    ASSERT_TRUE(waitForStatus(_("Connected"))) << statusText(0);
    ASSERT_NE(_frame->connection(), nullptr);
    EXPECT_EQ(_frame->connection()->port(), address);
    EXPECT_TRUE(waitForField(ROW_1TA, 20, "25.00")) << fieldText(ROW_1TA, 20);

    typeInto(field(ROW_LCT, 3), "1.5");
    EXPECT_TRUE(_sim->waitForReceived("03LCT1500\r"));
    EXPECT_TRUE(waitForField(ROW_LCT, 3, "1.500")) << fieldText(ROW_LCT, 3);

    click(_frame->disconnectButton());
    ASSERT_TRUE(waitForStatus(_("Disconnected"))) << statusText(0);
    // The connection is closed: the serial server takes a new client.
    expectUnregistered(address);
    auto again = createSerialPort(address, 115200, 0.1, 0.1);
    EXPECT_TRUE(waitFor([&again] {
        try {
            again->open();
        } catch (const SerialError&) {
        }
        return again->isOpen();
    }));
}

TEST_F(Window, RestoringDefaultsAsksFirst) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    // No sends nothing: after Yes there is exactly one restore on the line.
    _dialogs.expect({pressReturn});
    click(_frame->defaultSettingsButton());
    ASSERT_EQ(_dialogs.seen().size(), 2u) << "the port dialog and the question";
    EXPECT_EQ(_dialogs.seen()[1].caption, "Reset Default Values");
    EXPECT_EQ(_dialogs.seen()[1].message,
              "Do you really want to reset all device settings to their default values?");
    _dialogs.expect({pressAltY});
    click(_frame->defaultSettingsButton());
    EXPECT_TRUE(_sim->waitForReceived("00GD\r"));
    EXPECT_EQ(occurrences(_sim->received(), "00GD"), 1u);
}

TEST_F(Window, DisconnectAndCloseReleaseThePort) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    click(_frame->disconnectButton());
    ASSERT_TRUE(waitForStatus("Disconnected"));
    EXPECT_TRUE(_frame->connectButton()->IsShown());
    EXPECT_FALSE(_frame->channelsLines()->IsEnabled());
    expectReleased(_sim->port());

    // Quit from the File menu's shortcut closes the window as its close box does.
    connectThroughTheDialog();
    ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
    wxUIActionSimulator().Char('q', wxMOD_CONTROL);
    ASSERT_TRUE(waitFor([this] { return !_frame; })) << "the window did not close";
    expectReleased(_sim->port());
}

TEST_F(Window, ASimulatorThatVanishesLeavesItDisconnectedWithoutABox) {
    startSim();
    openWindow();
    connectThroughTheDialog();
    _sim->vanish();
    ASSERT_TRUE(waitForStatus("Disconnected")) << statusText(0);
    EXPECT_EQ(_dialogs.seen().size(), 1u) << "only the port dialog";
    EXPECT_TRUE(_frame->connectButton()->IsEnabled());
}

TEST_F(Window, ClosingWhileConnectingCutsTheDetectionShort) {
    // No unit at 1-20: detecting takes some 6 s of silent probes.
    startSim({"--addresses", "30"});
    openWindow();
    _dialogs.expect({pressReturn});
    click(_frame->connectButton());
    ASSERT_EQ(statusText(0), "Connecting...");
    ASSERT_TRUE(waitFor([this] { return busProbes(_sim->received()) >= 3; }));

    const auto closed = std::chrono::steady_clock::now();
    closeWithAltF4();
    ASSERT_TRUE(waitFor([this] { return !_frame; }, 5000)) << "the window did not close";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    RecordProperty("close_seconds", std::to_string(seconds));
    EXPECT_LT(busProbes(_sim->received()), 20u * 3u / 2u) << "the detection ran on";
    expectReleased(_sim->port());
}

TEST_F(Window, GermanShowsGermanLabelsAndADecimalComma) {
    GermanScope german;
    startSim();
    openWindow();
    EXPECT_EQ(_frame->connectButton()->GetLabel(), wxString::FromUTF8("Verbinden"));
    EXPECT_EQ(_frame->GetMenuBar()->GetMenuLabelText(0), "Datei");
    EXPECT_EQ(cellText(cell(0, ROW_LCA, 0)), "Laserstrom (Ist)");
    connectThroughTheDialog();
    typeInto(field(ROW_LCT, 5), "1,5");
    EXPECT_TRUE(_sim->waitForReceived("05LCT1500\r"));
    click(field(ROW_L, 5));
    EXPECT_TRUE(_sim->waitForReceived("05LR\r"));
    EXPECT_TRUE(waitForField(ROW_LCA, 5, "1,500")) << fieldText(ROW_LCA, 5);
    // The question before a restore speaks German too, in the button's own
    // words; Return takes its default, Nein.
    _dialogs.expect({pressReturn});
    click(_frame->defaultSettingsButton());
    ASSERT_EQ(_dialogs.seen().size(), 2u) << "the port dialog and the question";
    EXPECT_EQ(_dialogs.seen()[1].caption,
              wxString::FromUTF8("Standardeinstellungen wiederherstellen"));
    EXPECT_EQ(_dialogs.seen()[1].message,
              wxString::FromUTF8("Sollen alle Geräte ihre Standardeinstellungen wiederherstellen?"));
}

}  // namespace
}  // namespace kalvix::test
