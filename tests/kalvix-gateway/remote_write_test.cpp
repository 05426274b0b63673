// Remote writes through kalvix-gateway: a real commander publishes commands
// with MQTT 5 properties to a real mosquitto, the gateway serves them on a
// simulated bus, and the simulator's traffic log shows what reached the wire.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"
#include "remote_writes.h"
#include "support/mqtt_commander.h"
#include "support/shared_writes.h"
#include "support/sim_ramp.h"
#include "support/sim_traffic.h"

namespace kalvix::gateway {
namespace {

using fixture::GatewayTest;
using fixture::PATIENCE;
using fixture::ROOT;
using kalvix::test::CommandOptions;
using kalvix::test::MqttCommander;

const std::string REPLIES = "test/replies/";

// Unit 3 takes a current and the laser's off switch from others; unit 7
// nothing.
constexpr const char* REMOTE_LIMITS = R"([address 3]
laser_current_max = 2
remote_write = LCT, L

[address 7]
laser_current_max = 2
)";

class RemoteWriteTest : public GatewayTest {
  protected:
    void SetUp() override {
        GatewayTest::SetUp();
        if (IsSkipped()) return;
        _commander = std::make_unique<MqttCommander>(_broker->port(), REPLIES + "#");
    }

    // With the limits above and an audit log, both units answering.
    void startWithLimits() {
        startGateway(
            {"--limits", _folder.write("limits.conf", REMOTE_LIMITS), "--audit-log", auditLog()});
        awaitBothUnits(*_watcher);
    }

    std::string auditLog() const { return (_folder / "audit.log").string(); }

    // A command as a well-behaved commander sends it, answered on its own
    // reply topic under `correlation`.
    CommandOptions asked(const std::string& correlation) const {
        CommandOptions options;
        options.responseTopic = REPLIES + "ops-1";
        options.correlation = correlation;
        options.client = "ops-1";
        return options;
    }

    // The reply's payload to the command with `correlation`; fails the test
    // when none comes.
    std::string replyTo(const std::string& correlation) {
        const auto reply = _commander->waitForReply(correlation, PATIENCE);
        EXPECT_TRUE(reply) << "no reply to " << correlation;
        if (!reply) return {};
        EXPECT_EQ(reply->topic, REPLIES + "ops-1");
        return reply->payload;
    }

    // The lines that set a value of unit `address` or switch its laser:
    // digits after the command, or LR/LS; the polls' module reads (GMS, GMC
    // with the module's number) aside.
    std::vector<std::string> writesTo(int address) const {
        const std::string prefix = (address < 10 ? "0" : "") + std::to_string(address);
        std::vector<std::string> lines;
        for (const std::string& line : kalvix::test::commandLines(_sim->log().received())) {
            if (line.rfind(prefix, 0) != 0 || line.rfind(prefix + "GM", 0) == 0) continue;
            const bool value = line.find_first_of("0123456789.", 4) < line.size() - 1;
            if (value || line == prefix + "LR\r" || line == prefix + "LS\r") lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> auditLines() const {
        std::ifstream in(auditLog());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<MqttCommander> _commander;
};

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(RemoteWriteTest, WithoutALimitsFileEveryWriteIsRefused) {
    startGateway();
    awaitBothUnits(*_watcher);
    _commander->publish(ROOT + "3/set/LCT", "1500", asked("default"));
    const std::string reply = replyTo("default");
    EXPECT_TRUE(holds(reply, R"("ok":false,"code":"not-allowed")")) << reply;
    EXPECT_TRUE(holds(reply, R"("readback":null)")) << reply;
    const auto event = _watcher->waitFor(ROOT + "3/event", "\"event\":\"refused\"", PATIENCE);
    ASSERT_TRUE(event);
    EXPECT_TRUE(holds(event->payload, R"("command":"LCT","code":"not-allowed")")) << event->payload;
    EXPECT_TRUE(holds(event->payload, R"("commander":"ops-1")")) << event->payload;

    // The broker does not say who published: a commander that does not name
    // itself is unknown.
    CommandOptions anonymous = asked("anonymous");
    anonymous.client.clear();
    _commander->publish(ROOT + "7/set/L", "0", anonymous);
    EXPECT_TRUE(holds(replyTo("anonymous"), R"("code":"not-allowed")"));
    ASSERT_TRUE(_watcher->waitFor(ROOT + "7/event", R"("commander":"unknown")", PATIENCE));
    EXPECT_EQ(writesTo(3), std::vector<std::string>{});
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});
}

TEST_F(RemoteWriteTest, AnAllowedWriteGoesOutOnceAndIsAnsweredWithTheValueReadBack) {
    startWithLimits();
    _commander->publish(ROOT + "3/set/LCT", " 1500.0 ", asked("lct"));
    const std::string reply = replyTo("lct");
    EXPECT_EQ(reply, R"({"ok":true,"code":"ok","message":"sent","readback":1500.0})");
    EXPECT_EQ(writesTo(3), std::vector<std::string>{"03LCT1500\r"});
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});
    const auto value = _sim->value(3, "LCT");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, sim::SimValue{1500.0});

    // Recorded with whom it came from and the gateway as the source.
    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 1u);
    for (const char* part :
         {R"("source":"gateway","commander":"ops-1","address":3,)", R"("command":"LCT",)",
          R"("requested":1500.0,"decision":"sent",)", R"("readBack":1500.0})"})
        EXPECT_TRUE(holds(lines[0], part)) << part << " in " << lines[0];
}

// Each refusal answers with its code and sends nothing; the write allowed
// after them shows the wire would have shown one.
TEST_F(RemoteWriteTest, EveryRefusalIsAnsweredAndRecordedAndLeavesTheWireUntouched) {
    startWithLimits();
    struct Case {
        const char* correlation;
        std::string topic;
        std::string payload;
        std::string code;
        std::string message = {};
        bool retain = false;
    };
    const std::vector<Case> cases{
        {"retained", "3/set/LCT", "1000", "retained", {}, true},
        {"not-listed", "3/set/LCB", "10", "not-allowed", "LCB may not be written remotely"},
        {"elsewhere", "7/set/LCT", "1000", "not-allowed"},
        {"beyond", "3/set/LCT", "2500", "limit",
         "Laser Current Target 2.500 A is above the limit 2.000 A"},
        {"not-a-number", "3/set/LCT", "lots", "bad-value"},
        {"out-of-range", "3/set/LCT", "-5", "bad-value"},
        {"laser-on", "3/set/L", "true", "not-allowed",
         "switching the laser on remotely is not allowed"},
        {"nobody", "12/set/LCT", "1000", "unknown-unit"},
        {"no-such-command", "3/set/XYZ", "1", "unknown-command"},
        {"read-only", "3/set/LCA", "1", "unknown-command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.correlation);
        CommandOptions options = asked(c.correlation);
        options.retain = c.retain;
        _commander->publish(ROOT + c.topic, c.payload, options);
        const std::string reply = replyTo(c.correlation);
        EXPECT_TRUE(holds(reply, R"({"ok":false,"code":")" + c.code + "\"")) << reply;
        if (!c.message.empty()) {
            EXPECT_TRUE(holds(reply, "\"message\":\"" + c.message + "\"")) << reply;
        }
    }
    // Without a response topic there is nobody to answer: the unit's events say it.
    CommandOptions unanswerable = asked("unanswerable");
    unanswerable.responseTopic.clear();
    _commander->publish(ROOT + "3/set/LCT", "1000", unanswerable);
    ASSERT_TRUE(_watcher->waitFor(ROOT + "3/event", "\"code\":\"no-response-topic\"", PATIENCE));

    EXPECT_EQ(writesTo(3), std::vector<std::string>{});
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});
    const auto refused = auditLines();
    EXPECT_EQ(refused.size(), cases.size() + 1);
    for (const std::string& line : refused) {
        EXPECT_TRUE(holds(line, R"("source":"gateway","commander":"ops-1",)")) << line;
        EXPECT_TRUE(holds(line, R"("decision":"refused")")) << line;
    }

    _commander->publish(ROOT + "3/set/L", "0", asked("laser-off"));
    EXPECT_TRUE(holds(replyTo("laser-off"), R"("ok":true)"));
    EXPECT_EQ(writesTo(3), std::vector<std::string>{"03LS\r"});
}

// The same refusals, word for word, as the panel and kalvixctl give them.
TEST_F(RemoteWriteTest, EachRefusalIsWordedAsEveryHostWordsIt) {
    startGateway({"--limits", _folder.write("shared.conf", kalvix::test::SHARED_WRITE_LIMITS)});
    awaitBothUnits(*_watcher);
    for (const kalvix::test::SharedWrite& write : kalvix::test::sharedWrites()) {
        SCOPED_TRACE(write.what);
        _commander->publish(ROOT + std::to_string(write.address) + "/set/" + write.command,
                            write.payload, asked(write.what));
        EXPECT_EQ(replyTo(write.what), kalvix::test::sharedRefusalReply(write));
    }
    EXPECT_EQ(writesTo(3), std::vector<std::string>{});
    EXPECT_EQ(writesTo(7), std::vector<std::string>{});
}

TEST_F(RemoteWriteTest, ACommandThatExpiresWhileItsUnitIsAwayNeverRuns) {
    startWithLimits();
    _sim->setFault(3, sim::FaultSpec::afterLines(sim::FaultKind::StopAnswering, 0));
    ASSERT_TRUE(_watcher->waitFor(ROOT + "3/event", "\"event\":\"lost\"", PATIENCE));

    CommandOptions shortLived = asked("short-lived");
    shortLived.expirySeconds = 2;
    _commander->publish(ROOT + "3/set/LCT", "1500", shortLived);
    // One without an expiry interval does not wait for a unit that is away.
    _commander->publish(ROOT + "3/set/LCT", "1600", asked("impatient"));
    EXPECT_TRUE(holds(replyTo("impatient"), R"("ok":false,"code":"bus")"));
    EXPECT_TRUE(holds(replyTo("short-lived"), R"("ok":false,"code":"expired")"));

    _sim->clearFaults(3);
    ASSERT_TRUE(_watcher->waitFor(ROOT + "3/event", "\"event\":\"found\"", PATIENCE));
    ASSERT_TRUE(_watcher->waitFor(ROOT + "3/state", "\"stale\":false", PATIENCE));
    EXPECT_EQ(writesTo(3), std::vector<std::string>{});
}

TEST_F(RemoteWriteTest, ARetainedCommandFromBeforeTheStartNeverRuns) {
    CommandOptions early = asked("early");
    early.retain = true;
    _commander->publish(ROOT + "3/set/LCT", "1500", early);
    startWithLimits();
    // The gateway takes commands now: the retained one would have come first.
    _commander->publish(ROOT + "3/set/LCT", "1000", asked("now"));
    EXPECT_TRUE(holds(replyTo("now"), R"("ok":true)"));
    EXPECT_FALSE(_commander->waitForReply("early", std::chrono::milliseconds(0)));
    EXPECT_EQ(writesTo(3), std::vector<std::string>{"03LCT1000\r"});
}

// A laser switched on from afar has nobody at the unit: it goes on only
// while the unit's checks hold, here its interlock.
TEST_F(RemoteWriteTest, ALaserOnGoesOutOnlyWhileTheUnitsChecksHold) {
    startGateway(
        {"--limits",
         _folder.write("limits.conf", "[address 3]\nremote_write = L\nremote_laser_on = yes\n")});
    awaitBothUnits(*_watcher);
    // A state of unit 3 published after the first `seen` messages that holds `part`.
    const auto stateAfter = [this](std::size_t seen, const std::string& part) {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto all = _watcher->messages();
            for (std::size_t i = seen; i < all.size(); ++i)
                if (all[i].topic == ROOT + "3/state" && holds(all[i].payload, part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    _sim->setValue(3, "GS", std::int64_t{0});
    ASSERT_TRUE(stateAfter(0, "\"GS\":0"));
    _commander->publish(ROOT + "3/set/L", "1", asked("open"));
    const std::string refused = replyTo("open");
    EXPECT_TRUE(holds(refused, R"("code":"not-ready")")) << refused;
    EXPECT_TRUE(holds(refused, "interlock: open or unknown")) << refused;
    EXPECT_EQ(writesTo(3), std::vector<std::string>{});

    _sim->setValue(3, "GS", std::int64_t{1});
    ASSERT_TRUE(stateAfter(_watcher->messages().size(), "\"GS\":1"));
    _commander->publish(ROOT + "3/set/L", "1", asked("closed"));
    EXPECT_TRUE(holds(replyTo("closed"), R"("ok":true)"));
    EXPECT_EQ(writesTo(3), std::vector<std::string>{"03LR\r"});
}

// A target for a lasing unit with a ramp goes out in steps between the polls,
// and is answered once the ramp ended: with the read-back at its goal, or
// "stopped" where an error code ended it.
TEST_F(RemoteWriteTest, ATargetForAUnitWithARampGoesOutInStepsAndIsAnsweredAtTheEnd) {
    _sim->setValue(3, "LCT", sim::SimValue{1000.0});
    _sim->setValue(3, "L", sim::SimValue{true});
    startGateway({"--limits",
                  _folder.write("limits.conf",
                                "[address 3]\nramp_step = 0.1\nramp_rate = 0.5\n"
                                "remote_write = LCT\n"),
                  "--audit-log", auditLog()});
    awaitBothUnits(*_watcher);
    _sim->log().clear();

    _commander->publish(ROOT + "3/set/LCT", "1350", asked("ramp"));
    const std::string reply = replyTo("ramp");
    EXPECT_TRUE(holds(reply, R"({"ok":true,"code":"ok","message":"sent","readback":1350)"))
        << reply;
    const std::vector<kalvix::test::WireStep> steps =
        kalvix::test::wireSteps(_sim->log().entries(), 3);
    std::vector<double> values;
    for (const auto& step : steps) values.push_back(step.value);
    EXPECT_EQ(values, (std::vector<double>{1100.0, 1200.0, 1300.0, 1350.0}));
    // 0.1 A at 0.5 A/s: 0.2 s from one step to the next, on the wire.
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GE(steps[i].at - steps[i - 1].at, std::chrono::milliseconds(199)) << i;

    // With an error code at the unit the next ramp stops before its first step.
    _sim->setValue(3, "GE", std::int64_t{5});
    _commander->publish(ROOT + "3/set/LCT", "1800", asked("stopped"));
    const std::string stopped = replyTo("stopped");
    EXPECT_TRUE(holds(stopped, R"({"ok":false,"code":"stopped","message":"current ramp stopped )"
                               R"(at 1.350 A: error code 5")"))
        << stopped;
    EXPECT_EQ(_sim->value(3, "LCT"), sim::SimValue{1350.0});

    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(holds(lines[0], R"("command":"LCT","before":1000)")) << lines[0];
    EXPECT_TRUE(holds(lines[0], R"("decision":"sent")")) << lines[0];
    EXPECT_TRUE(holds(lines[1], R"("decision":"stopped")")) << lines[1];
}

// A commander faster than the bus fills the inbox only so far; what the
// polling thread took makes room again.
TEST(CommandInbox, HoldsAtMostItsBoundUntilTheCommandsAreTaken) {
    CommandInbox inbox;
    RemoteCommand command;
    command.unit = "3";
    command.command = "LCT";
    for (std::size_t i = 0; i < CommandInbox::MAX_WAITING; ++i)
        ASSERT_TRUE(inbox.put(command)) << i;
    EXPECT_FALSE(inbox.put(command));
    EXPECT_EQ(inbox.takeAll().size(), CommandInbox::MAX_WAITING);
    EXPECT_TRUE(inbox.put(command));
}

}  // namespace
}  // namespace kalvix::gateway
