// The main window under a limits file, against a kalvix-sim process: a value
// beyond a unit's limit, typed into a channel, into the All Channels column
// or read from a settings file, is named in the status bar or a message box,
// and not one byte of it reaches the bus.
#include <wx/uiaction.h>

#include <fstream>

#include "app/settings/settings_files.h"
#include "formats/limits.h"
#include "support/sim_limits.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

class LimitsWindow : public WindowTest {
  protected:
    // `zero`: how the fields show 0.000 in the interface's language.
    void connectUnderLimits(const std::string& zero = "0.000") {
        startSim();
        openWindow();
        _frame->setLimits(Limits::parse(SIM_LIMITS, "limits.conf"));
        connectThroughTheDialog();
        // The static model's targets are 0: the fields show them once polled.
        ASSERT_TRUE(waitForField(ROW_LCT, 7, zero)) << fieldText(ROW_LCT, 7);
    }
    bool waitForMessage(const wxString& text) {
        return waitFor([&] { return _frame->statusBar()->GetStatusText(1) == text; });
    }
    // Sends an allowed value and waits until the simulator has it: every
    // value typed before it has been sent, or refused, by then.
    void sendMarker() {
        typeInto(field(ROW_LCT, 3), "1.25");
        ASSERT_TRUE(_sim->waitForReceived("03LCT1250\r"));
    }
};

TEST_F(LimitsWindow, ChannelAndAllChannelsValuesBeyondALimitAreRefused) {
    connectUnderLimits();
    struct Case {
        int address;  // 0: the All Channels column
        const char* typed;
        const char* status;
        const char* refusedLine;
    };
    const Case cases[] = {
        {3, "2.5",
         "Channel 3: Laser Current Target 2.500 A is above the limit 2.000 A; nothing sent",
         "03LCT2500\r"},
        {7, "1.6",
         "Channel 7: Laser Current Target 1.600 A is above the limit 1.500 A; nothing sent",
         "07LCT1600\r"},
        {0, "1.8",
         "Channel 7: Laser Current Target 1.800 A is above the limit 1.500 A; nothing sent",
         "00LCT1800\r"},
        // Every unit that refuses is named, not the first only.
        {0, "2.5",
         "Channel 3: Laser Current Target 2.500 A is above the limit 2.000 A; nothing sent; "
         "Channel 7: Laser Current Target 2.500 A is above the limit 1.500 A; nothing sent",
         "00LCT2500\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typeInto(c.address ? field(ROW_LCT, c.address) : cell(0, ROW_LCT, ALL_CHANNELS), c.typed);
        EXPECT_TRUE(waitForMessage(c.status)) << statusText(1);
        // The field shows what the unit reports again.
        if (c.address) {
            EXPECT_TRUE(waitForField(ROW_LCT, c.address, "0.000")) << fieldText(ROW_LCT, c.address);
        }
        sendMarker();
        EXPECT_EQ(_sim->received().find(c.refusedLine), std::string::npos);
    }
    // Within the limits, the values go out.
    typeInto(field(ROW_LCT, 7), "1.5");
    EXPECT_TRUE(_sim->waitForReceived("07LCT1500\r"));
}

TEST_F(LimitsWindow, ARefusalReadsInGerman) {
    GermanScope german;
    connectUnderLimits("0,000");
    typeInto(field(ROW_LCT, 3), "2,5");
    EXPECT_TRUE(waitForMessage(
        wxString::FromUTF8("Kanal 3: Laserstrom Soll 2,500 A liegt über der Grenze 2,000 A; "
                           "nichts gesendet")))
        << statusText(1);
}

TEST_F(LimitsWindow, ASettingsFileWithAValueBeyondALimitSendsNothing) {
    const std::string file = _dir + "/over.settings";
    std::ofstream(file) << "[address 3]\nLCT = 1000.0\n[address 7]\nLCT = 1000.0\nLCB = 200.0\n"
                           "[address 9]\nLCT = 3000.0\n";
    connectUnderLimits();
    _frame->settingsFiles().setFileChooser([file](wxWindow*, bool) { return wxString(file); });
    _dialogs.expect({pressReturn});
    ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
    wxUIActionSimulator().Char('o', wxMOD_CONTROL);
    // The port dialog came first.
    ASSERT_TRUE(waitFor([this] { return _dialogs.seen().size() == 2; }));
    const DialogSeen& box = _dialogs.seen().back();
    EXPECT_EQ(box.caption, "Apply Settings");
    EXPECT_EQ(box.message,
              "The settings file is beyond the limits; nothing was sent.\n"
              "Channel 7: Laser Bias Current 0.200 A is above the limit 0.100 A; nothing sent");
    sendMarker();
    EXPECT_EQ(_sim->received().find("LCT1000\r"), std::string::npos);
}

}  // namespace
}  // namespace kalvix::test
