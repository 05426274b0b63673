// One checked write on a real line to the simulator: sent at once, or ramped
// while the laser is on; stopped by the interlock; refused without a laser
// state; and the audit line and outcome every host gives for each.
#include "write/write_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/cmds.h"
#include "link/errors.h"
#include "support/sim_bus.h"
#include "support/sim_ramp.h"

namespace kalvix::test {
namespace {

constexpr int UNIT = 3;
const RampPace PACE{100.0, 2000.0};  // 0.1 A a step, 20 ms apart

WriteRequest target(double milliamps) {
    return {WriteOrigin::Program, UNIT, "LCT", ParamValue{milliamps}};
}

// Runs `job` to its end as a host that holds the bus does.
void runToEnd(WriteJob& job, Drivers& drivers) {
    job.start(drivers);
    while (job.ramping()) job.step(drivers, std::max(WriteJob::Clock::now(), job.due()));
}

sim::SimConfig oneUnit() {
    sim::SimConfig config;
    config.addresses = {UNIT};
    return config;
}

struct WriteJobTest : ::testing::Test {
    SimBus bus{oneUnit(), std::vector<int>{UNIT}};

    void setLaser(bool on, double targetMilliamps) {
        bus.simulator.setValue(UNIT, "LCT", targetMilliamps);
        bus.simulator.setValue(UNIT, "L", on);
    }
    std::vector<double> wire() const {
        std::vector<double> values;
        for (const WireStep& step : wireSteps(bus.simulator.log().entries(), UNIT))
            values.push_back(step.value);
        return values;
    }
};

TEST_F(WriteJobTest, EachWayToTheUnitSendsWhatItShouldAndSaysSo) {
    struct Case {
        const char* what;
        std::optional<RampPace> pace;
        bool laserOn;
        double goal;
        std::vector<double> wire;  // LCT values written, in order
        bool ramped;
    };
    const Case cases[] = {
        {"no ramp: at once", std::nullopt, true, 1350.0, {1350.0}, false},
        {"a ramp, laser off: at once", PACE, false, 1350.0, {1350.0}, false},
        {"a ramp, laser on: in steps", PACE, true, 1350.0, {1100.0, 1200.0, 1300.0, 1350.0}, true},
        {"a ramp, there already", PACE, true, 1000.0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setLaser(c.laserOn, 1000.0);
        bus.simulator.log().clear();
        WriteJob job(target(c.goal), c.pace, 4711, std::nullopt, false);
        runToEnd(job, bus.drivers);
        EXPECT_EQ(wire(), c.wire);
        EXPECT_EQ(job.ramp().has_value(), c.ramped);

        const WriteOutcome outcome = job.outcome(ReplyValue{c.goal});
        EXPECT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.message, "sent");
        const AuditEntry entry = job.auditEntry(outcome.readBack);
        EXPECT_EQ(entry.source, "program");
        EXPECT_EQ(entry.serial, 4711);
        EXPECT_TRUE(entry.sent);
        EXPECT_FALSE(entry.stopped);
        EXPECT_EQ(entry.requested, ParamValue{c.goal});
        // Before a ramp's target the unit's own is read; never the shown one.
        if (c.pace) {
            EXPECT_EQ(entry.before, ReplyValue{1000.0});
        }
    }
}

TEST_F(WriteJobTest, AnOpenInterlockStopsTheRampWhereItStands) {
    setLaser(true, 1000.0);
    WriteJob job(target(1500.0), PACE, std::nullopt, std::nullopt, false);
    job.start(bus.drivers);
    ASSERT_TRUE(job.step(bus.drivers, job.due()));
    ASSERT_TRUE(job.step(bus.drivers, job.due()));
    bus.simulator.setValue(UNIT, "GS", std::int64_t{0});
    EXPECT_FALSE(job.step(bus.drivers, job.due()));
    EXPECT_FALSE(job.ramping());
    EXPECT_EQ(wire().back(), 1200.0);

    const WriteOutcome outcome = job.outcome(ReplyValue{1200.0});
    EXPECT_EQ(outcome.code, write_code::STOPPED);
    EXPECT_EQ(outcome.message, "current ramp stopped at 1.200 A: the interlock is open");
    const AuditEntry entry = job.auditEntry(outcome.readBack);
    EXPECT_TRUE(entry.sent);
    EXPECT_TRUE(entry.stopped);
    EXPECT_EQ(entry.reason, outcome.message);
    EXPECT_EQ(entry.requested, ParamValue{1500.0});
}

TEST_F(WriteJobTest, ALaterGoalTurnsARunningRampAndAStopEndsIt) {
    setLaser(true, 1000.0);
    WriteJob job(target(2000.0), PACE, std::nullopt, std::nullopt, false);
    job.start(bus.drivers);
    ASSERT_TRUE(job.step(bus.drivers, job.due()));
    job.retarget(1050.0);
    while (job.ramping()) job.step(bus.drivers, std::max(WriteJob::Clock::now(), job.due()));
    EXPECT_EQ(wire(), (std::vector<double>{1100.0, 1050.0}));
    EXPECT_TRUE(job.outcome(std::nullopt).ok());

    WriteJob lost(target(1500.0), PACE, std::nullopt, std::nullopt, false);
    lost.start(bus.drivers);
    ASSERT_TRUE(lost.ramping());
    lost.stop("the bus is lost");
    EXPECT_FALSE(lost.ramping());
    EXPECT_EQ(lost.outcome(std::nullopt).message,
              "current ramp stopped at 1.050 A: the bus is lost");
}

TEST_F(WriteJobTest, AUnitThatGivesNoLaserStateGetsNoTarget) {
    // Whether the link reports the silence or the job refuses, a unit that
    // cannot say whether its laser is on never gets a jump of its target.
    setLaser(true, 1000.0);
    bus.simulator.log().clear();
    bus.simulator.setFault(UNIT, sim::FaultSpec::afterLines(sim::FaultKind::StopAnswering, 0));
    WriteJob job(target(1500.0), PACE, std::nullopt, std::nullopt, false);
    try {
        job.start(bus.drivers);
        const auto refusal = job.refused();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code, write_code::BUS);
        EXPECT_EQ(refusal->message, "the unit at address 3 sent no laser state; nothing sent");
        EXPECT_FALSE(job.auditEntry(std::nullopt).sent);
    } catch (const LinkError&) {
    }
    EXPECT_FALSE(job.ramping());
    EXPECT_TRUE(wire().empty());
}

}  // namespace
}  // namespace kalvix::test
