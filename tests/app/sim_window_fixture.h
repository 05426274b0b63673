#pragma once
// The main window on the in-process simulator, for tests that change a
// unit's state behind the panel's back (an interlock opening, an error code)
// and read the simulator's own traffic log: units at 3 and 7, static model
// (at their temperature target, no error, interlock closed, current target
// 0), with a limits file, [safety] switches and an audit log of the test's
// choosing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/floatspin.h"
#include "formats/audit_log.h"
#include "formats/config.h"
#include "formats/limits.h"
#include "sim/simulator.h"
#include "support/sim_limits.h"
#include "support/sim_traffic.h"
#include "window_fixture.h"

namespace kalvix::test {

class SimWindowTest : public WindowTest {
  protected:
    void TearDown() override {
        WindowTest::TearDown();
        _bus.reset();
    }

    // `auditLog`: a file the panel records its writes in, from this connect.
    void connect(const std::string& limits, const SafetySettings& safety,
                 const std::string& auditLog = "") {
        _bus = std::make_unique<sim::Simulator>(sim::SimConfig::bus(_units));
        const std::string port = _bus->slavePath();
        ASSERT_NO_FATAL_FAILURE(openWindow([port] { return std::vector<std::string>{port}; }));
        _frame->setLimits(Limits::parse(limits, "limits.conf"));
        _frame->setSafety(safety);
        if (!auditLog.empty()) _frame->setAuditLog(std::make_unique<AuditLog>(auditLog));
        if (_mqtt) _frame->publishTo(*_mqtt);
        ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
        // "0,000" under a German locale.
        ASSERT_TRUE(waitForField(ROW_LCT, 7, decimalDisplayText(0.0, 3).utf8_string()));
    }

    std::string received() const { return _bus->log().received(); }
    // Runs the event loop meanwhile: the panel sends from it.
    bool waitForReceived(const std::string& sequence) const {
        return waitFor([&] { return received().find(sequence) != std::string::npos; }, 30000);
    }
    // A value typed into channel 7 and seen on the wire: whatever the panel
    // sent before it is on the wire too.
    void sendMarker(const std::string& typed, const std::string& line) {
        typeInto(field(ROW_LCT, 7), typed);
        ASSERT_TRUE(waitForReceived(line));
    }

    // The All Channels cell of the laser row: its OFF (0) or ON (1) button.
    wxWindow* allChannelsButton(int which) const {
        const auto& channels = *_frame->channelsLines()->channels()[0];
        wxGBSizerItem* item =
            channels.channelSizer()->FindItemAtPosition(wxGBPosition(ROW_L, ALL_CHANNELS));
        return item->GetSizer()->GetItem(static_cast<std::size_t>(which))->GetWindow();
    }

    std::unique_ptr<sim::Simulator> _bus;
    // The units on the bus; a test may add some before connect().
    std::vector<int> _units{3, 7};
    // Where the window publishes from its connect on; nowhere when none.
    std::optional<MqttSettings> _mqtt;
};

}  // namespace kalvix::test
