// Remote writes taken by the panel while it holds the bus: a real commander
// publishes to a real mosquitto, the window (on the X display, connected to
// the in-process simulator through its port dialog) checks and sends them as
// the headless gateway would, and the simulator's traffic log shows what
// reached the wire. The answers, the audit lines and the grid are checked.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/remote/publishing.h"
#include "sim_window_fixture.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_commander.h"
#include "support/shared_writes.h"
#include "support/sim_ramp.h"
#include "support/sim_traffic.h"

namespace kalvix::test {
namespace {

using namespace std::chrono_literals;
using sim::SimValue;

const std::string ROOT = "kalvix/v1/bench-2/";
const std::string REPLIES = "test/replies/ops-1";

// Unit 3 takes a current and its laser switch from others, on too while its
// checks hold; unit 7 nothing.
constexpr const char* REMOTE_LIMITS = R"([address 3]
laser_current_max = 2
tec_window = 0.2
settle_time = 1
remote_write = LCT, L
remote_laser_on = yes

[address 7]
laser_current_max = 2
)";

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RemoteWriteWindow : public SimWindowTest {
  protected:
    // Connected under `limits` with an audit log, publishing to a broker of
    // its own; returns once a commander's publish reaches the panel.
    void connectPublishing(const std::string& limits) {
        KALVIX_SKIP_WITHOUT_MOSQUITTO();
        _broker = std::make_unique<MosquittoBroker>();
        _watcher = std::make_unique<MqttSubscriber>(_broker->port(), ROOT + "#");
        _commander = std::make_unique<MqttCommander>(_broker->port(), REPLIES);
        MqttSettings settings;
        settings.host = "127.0.0.1";
        settings.port = _broker->port();
        settings.gateway = "bench-2";
        settings.clientId = "panel-bench-2";
        _mqtt = settings;
        _auditFile = _dir + "/audit.log";
        ASSERT_NO_FATAL_FAILURE(SimWindowTest::connect(limits, SafetySettings{}, _auditFile));
        // The panel subscribed before it published a state: the broker
        // handles a client's requests in order.
        ASSERT_TRUE(waitFor(
            [&] { return _watcher->waitFor(ROOT + "7/state", "\"stale\":false", 0ms).has_value(); },
            60000));
    }

    // The answer to a command published now, while the window handles its events.
    std::string ask(const std::string& unitCommand, const std::string& payload,
                    const std::string& correlation) {
        CommandOptions options;
        options.responseTopic = REPLIES;
        options.correlation = correlation;
        options.client = "ops-1";
        _commander->publish(ROOT + unitCommand, payload, options);
        std::optional<CommandReply> reply;
        EXPECT_TRUE(waitFor(
            [&] { return (reply = _commander->waitForReply(correlation, 0ms)).has_value(); },
            60000))
            << "no answer to " << unitCommand << " " << payload;
        return reply ? reply->payload : std::string();
    }

    // The lines that set a value of unit `address` or switch its laser.
    std::vector<std::string> writesTo(int address) const {
        const std::string prefix = "0" + std::to_string(address);
        std::vector<std::string> lines;
        for (const std::string& line : commandLines(received())) {
            if (line.rfind(prefix, 0) != 0 || line.rfind(prefix + "GM", 0) == 0) continue;
            const bool value = line.find_first_of("0123456789.", 4) < line.size() - 1;
            if (value || line == prefix + "LR\r" || line == prefix + "LS\r") lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> auditLines() const {
        std::vector<std::string> read;
        std::ifstream in(_auditFile);
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    }

    std::unique_ptr<MosquittoBroker> _broker;
    std::unique_ptr<MqttSubscriber> _watcher;
    std::unique_ptr<MqttCommander> _commander;
    std::string _auditFile;
};

TEST_F(RemoteWriteWindow, TheGatewaysChecksHoldAndAnAllowedWriteGoesOutOnceWithItsReadBack) {
    ASSERT_NO_FATAL_FAILURE(connectPublishing(REMOTE_LIMITS));
    if (IsSkipped()) return;
    struct Case {
        std::string topic;
        std::string payload;
        std::string code;
    };
    const std::vector<Case> refusals{
        {"7/set/LCT", "1000", "not-allowed"},   {"3/set/LCT", "2500", "limit"},
        {"3/set/LCT", "lots", "bad-value"},     {"3/set/LCA", "1", "unknown-command"},
        {"12/set/LCT", "1000", "unknown-unit"},
    };
    for (const Case& c : refusals) {
        const std::string reply = ask(c.topic, c.payload, c.topic + c.payload);
        EXPECT_TRUE(holds(reply, R"({"ok":false,"code":")" + c.code + "\"")) << reply;
    }
    // With its interlock open the unit's laser stays off, and the commander
    // learns why.
    _bus->setValue(3, "GS", std::int64_t{0});
    ASSERT_TRUE(waitFor([&] {
        return _frame->unitWatches()
                   .of(3)
                   .check(Check::InterlockClosed, UnitWatches::now())
                   .state == CheckState::Fails;
    }));
    const std::string notReady = ask("3/set/L", "1", "open");
    EXPECT_TRUE(holds(notReady, R"("code":"not-ready")")) << notReady;
    EXPECT_TRUE(holds(notReady, "interlock: open or unknown")) << notReady;
    EXPECT_EQ(writesTo(3), std::vector<std::string>{});
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});

    const std::string set = ask("3/set/LCT", "1500", "set");
    EXPECT_TRUE(holds(set, R"({"ok":true,"code":"ok","message":"sent","readback":1500)")) << set;
    EXPECT_EQ(writesTo(3), std::vector<std::string>{"03LCT1500\r"});
    EXPECT_TRUE(waitForField(ROW_LCT, 3, "1.500")) << fieldText(ROW_LCT, 3);

    _bus->setValue(3, "GS", std::int64_t{1});
    ASSERT_TRUE(
        waitFor([&] { return _frame->unitWatches().of(3).ready(UnitWatches::now()); }, 30000));
    const std::string on = ask("3/set/L", "1", "on");
    EXPECT_TRUE(holds(on, R"({"ok":true,"code":"ok","message":"sent","readback":true)")) << on;
    EXPECT_EQ(writesTo(3), (std::vector<std::string>{"03LCT1500\r", "03LR\r"}));
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});

    // One line per command, each naming who asked, in the order answered.
    const std::vector<std::string> lines = auditLines();
    ASSERT_EQ(lines.size(), refusals.size() + 3);
    for (const std::string& line : lines)
        EXPECT_TRUE(
            holds(line, R"("source":"gateway","commander":"ops-1","client":"panel-bench-2")"))
            << line;
    EXPECT_TRUE(holds(lines[refusals.size()], R"("decision":"refused")"));
    EXPECT_TRUE(holds(lines[refusals.size() + 1], R"("command":"LCT")"));
    EXPECT_TRUE(holds(lines[refusals.size() + 1], R"("readBack":1500)"));
    EXPECT_TRUE(holds(lines.back(), R"("decision":"sent")"));
    for (const std::string code : {"not-allowed", "limit", "not-ready"})
        EXPECT_TRUE(
            _watcher->waitFor(ROOT + (code == std::string("not-allowed") ? "7" : "3") + "/event",
                              "\"code\":\"" + std::string(code) + "\"", 0ms))
            << code;
}

// The same refusals, word for word, as kalvix-gateway and kalvixctl give them.
TEST_F(RemoteWriteWindow, EachRefusalIsWordedAsEveryHostWordsIt) {
    ASSERT_NO_FATAL_FAILURE(connectPublishing(SHARED_WRITE_LIMITS));
    if (IsSkipped()) return;
    for (const SharedWrite& write : sharedWrites()) {
        SCOPED_TRACE(write.what);
        EXPECT_EQ(ask(std::to_string(write.address) + "/set/" + write.command, write.payload,
                      write.what),
                  sharedRefusalReply(write));
    }
    EXPECT_EQ(writesTo(3), std::vector<std::string>{});
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});
}

// A target for a unit with a ramp goes out in steps, as the operator's does,
// and the answer waits for the ramp's end.
TEST_F(RemoteWriteWindow, ATargetForAUnitWithARampIsRampedAndAnsweredAtItsEnd) {
    ASSERT_NO_FATAL_FAILURE(
        connectPublishing("[address 3]\nramp_step = 0.1\nramp_rate = 0.5\nremote_write = LCT\n"));
    if (IsSkipped()) return;
    _bus->setValue(3, "LCT", SimValue{1000.0});
    _bus->setValue(3, "L", SimValue{true});
    ASSERT_TRUE(waitForField(ROW_LCT, 3, "1.000")) << fieldText(ROW_LCT, 3);
    _bus->log().clear();

    const std::string reply = ask("3/set/LCT", "1350", "ramp");
    EXPECT_TRUE(holds(reply, R"({"ok":true,"code":"ok","message":"sent","readback":1350)"))
        << reply;
    std::vector<double> targets;
    for (const WireStep& step : wireSteps(_bus->log().entries(), 3)) targets.push_back(step.value);
    EXPECT_EQ(targets, (std::vector<double>{1100.0, 1200.0, 1300.0, 1350.0}));
    const std::vector<std::string> lines = auditLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(holds(lines[0], R"("source":"gateway","commander":"ops-1")")) << lines[0];
    EXPECT_TRUE(holds(lines[0], R"("command":"LCT","before":1000)")) << lines[0];
}

}  // namespace
}  // namespace kalvix::test
