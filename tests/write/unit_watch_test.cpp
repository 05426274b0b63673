// A unit's readings judged for switching its laser on and for alarms: each
// condition from a stream of timestamped readings, the TEC hold over time,
// and which alarm causes are new.
#include "write/unit_watch.h"

#include <gtest/gtest.h>

#include <utility>

namespace kalvix {
namespace {

const WatchLimits LIMITS{.tecWindow = 0.2, .settleTime = 5.0, .laserCurrentMax = 1.5};

// A unit that reads well: no error, interlock closed, at its target, 1.2 A.
void feedHealthy(UnitWatch& watch, double at, double temperature = 25.0) {
    watch.observe("L", ReplyValue{false}, at);
    watch.observe("GE", ReplyValue{std::int64_t{0}}, at);
    watch.observe("GS", ReplyValue{std::int64_t{1}}, at);
    watch.observe("LCT", ReplyValue{1200.0}, at);
    watch.observe("1TT", ReplyValue{25.0}, at);
    watch.observe("1TA", ReplyValue{temperature}, at);
}

CheckState stateOf(const UnitWatch& watch, Check check, double now) {
    return watch.check(check, now).state;
}

TEST(UnitWatch, NothingHoldsBeforeTheFirstReading) {
    const UnitWatch watch(LIMITS);
    for (Check check : ALL_CHECKS) EXPECT_EQ(stateOf(watch, check, 100.0), CheckState::Fails);
    EXPECT_FALSE(watch.ready(100.0));
}

TEST(UnitWatch, EachConditionFailsOnItsOwnReading) {
    struct Case {
        const char* what;
        const char* command;
        ReplyValue value;
        Check fails;
    };
    const Case cases[] = {
        {"an error code", "GE", ReplyValue{std::int64_t{4}}, Check::NoError},
        {"an open interlock", "GS", ReplyValue{std::int64_t{0}}, Check::InterlockClosed},
        {"other status bits, interlock open", "GS", ReplyValue{std::int64_t{6}},
         Check::InterlockClosed},
        {"a current target above the limit", "LCT", ReplyValue{1500.5}, Check::CurrentWithinLimit},
        {"a temperature outside the window", "1TA", ReplyValue{25.3}, Check::TemperatureSettled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitWatch watch(LIMITS);
        feedHealthy(watch, 0.0);
        feedHealthy(watch, 6.0);
        ASSERT_TRUE(watch.ready(6.0));
        watch.observe(c.command, c.value, 6.5);
        for (Check check : ALL_CHECKS)
            EXPECT_EQ(stateOf(watch, check, 6.5),
                      check == c.fails ? CheckState::Fails : CheckState::Holds);
        EXPECT_FALSE(watch.ready(6.5));
    }
}

TEST(UnitWatch, TheLimitItselfIsWithinIt) {
    UnitWatch watch(LIMITS);
    feedHealthy(watch, 0.0);
    watch.observe("LCT", ReplyValue{1500.0}, 0.0);
    EXPECT_EQ(stateOf(watch, Check::CurrentWithinLimit, 0.0), CheckState::Holds);
    EXPECT_EQ(watch.check(Check::CurrentWithinLimit, 0.0).value, 1.5);
}

TEST(UnitWatch, TheTemperatureMustHoldForTheSettleTime) {
    UnitWatch watch(LIMITS);
    feedHealthy(watch, 0.0, 26.0);   // far off
    feedHealthy(watch, 1.0, 25.15);  // inside from here
    feedHealthy(watch, 3.0, 24.9);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 5.9), CheckState::Fails);
    EXPECT_NEAR(*watch.check(Check::TemperatureSettled, 5.9).value, 4.9, 1e-9);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 6.0), CheckState::Holds);
    // One reading outside starts the hold again.
    feedHealthy(watch, 7.0, 25.25);
    feedHealthy(watch, 8.0, 25.0);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 12.9), CheckState::Fails);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 13.0), CheckState::Holds);
    // A new target moves the window: the unit is off it until it follows.
    watch.observe("1TT", ReplyValue{30.0}, 14.0);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 20.0), CheckState::Fails);
}

TEST(UnitWatch, WithoutLimitsTheTecAndCurrentAreNotConfigured) {
    UnitWatch watch;
    feedHealthy(watch, 0.0, 40.0);
    watch.observe("LCT", ReplyValue{90000.0}, 0.0);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 0.0), CheckState::NotConfigured);
    EXPECT_EQ(stateOf(watch, Check::CurrentWithinLimit, 0.0), CheckState::NotConfigured);
    EXPECT_TRUE(watch.ready(0.0));
    // Far off its target, but without a window that is no alarm.
    EXPECT_TRUE(watch.alarmCauses(5.0).empty());
}

TEST(UnitWatch, StaleOrOldValuesAreNotFreshAndRestartTheHold) {
    UnitWatch watch(LIMITS);
    feedHealthy(watch, 0.0);
    EXPECT_TRUE(watch.ready(5.0));
    // Too old, with nothing said about the unit.
    EXPECT_EQ(stateOf(watch, Check::Fresh, UnitWatch::MAX_VALUE_AGE_SECONDS + 0.5),
              CheckState::Fails);
    // Lost: every value-based check fails with it.
    watch.setStale(true);
    for (Check check : ALL_CHECKS) EXPECT_EQ(stateOf(watch, check, 5.0), CheckState::Fails);
    watch.setStale(false);
    feedHealthy(watch, 6.0);
    EXPECT_EQ(stateOf(watch, Check::Fresh, 6.0), CheckState::Holds);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 10.0), CheckState::Fails);
    EXPECT_EQ(stateOf(watch, Check::TemperatureSettled, 11.0), CheckState::Holds);
}

// Readings as they come off the bus are judged on the steady clock, so a step
// of the wall clock (NTP, a hand-set clock) changes no verdict: values an hour
// old by the wall clock but just read count as fresh and held, and values
// just stamped by a wall clock set back an hour, but read long ago, do not.
TEST(UnitWatch, AStepOfTheWallClockChangesNoVerdict) {
    const double steadyNow = steadySeconds();
    const double wallNow = secondsSinceEpoch();
    struct Case {
        const char* what;
        double wallOffset;    // of every reading's wall time from now
        double steadyOffset;  // of the readings' steady times from now
        bool ready;
    };
    const Case cases[] = {
        {"the wall clock stepped forward an hour since", -3600.0, 0.0, true},
        {"the wall clock stepped back an hour since", 3600.0, 0.0, true},
        {"read long ago, stamped now by a clock set back", 0.0,
         -10 * UnitWatch::MAX_VALUE_AGE_SECONDS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitWatch watch(LIMITS);
        // Held within the window for longer than the settle time.
        for (const double before : {*LIMITS.settleTime + 1.0, 0.0}) {
            const double wall = wallNow + c.wallOffset - before;
            const double steady = steadyNow + c.steadyOffset - before;
            for (const auto& [command, value] :
                 {std::pair<const char*, ReplyValue>{"L", false}, {"GE", std::int64_t{0}},
                  {"GS", std::int64_t{1}}, {"LCT", 1200.0}, {"1TT", 25.0}, {"1TA", 25.0}})
                watch.observe(Measurement(command, std::nullopt, value, 3, wall, steady));
        }
        EXPECT_EQ(watch.ready(steadySeconds()), c.ready);
        EXPECT_EQ(stateOf(watch, Check::Fresh, steadySeconds()),
                  c.ready ? CheckState::Holds : CheckState::Fails);
    }
}

TEST(UnitWatch, AlarmCausesAndWhenTheyAreNew) {
    UnitWatch watch(LIMITS);
    AlarmEdges edges;
    feedHealthy(watch, 0.0);
    EXPECT_TRUE(edges.rising(watch.alarmCauses(0.0)).empty());

    watch.observe("GS", ReplyValue{std::int64_t{0}}, 1.0);
    watch.observe("GE", ReplyValue{std::int64_t{3}}, 1.0);
    EXPECT_EQ(edges.rising(watch.alarmCauses(1.0)),
              (std::vector{AlarmCause::InterlockOpen, AlarmCause::ErrorCode}));
    EXPECT_TRUE(edges.rising(watch.alarmCauses(1.5)).empty()) << "still open: nothing new";

    // The temperature leaves the window: an alarm only after the settle time.
    feedHealthy(watch, 2.0, 26.0);
    EXPECT_TRUE(edges.rising(watch.alarmCauses(6.9)).empty());
    EXPECT_EQ(edges.rising(watch.alarmCauses(7.1)),
              std::vector{AlarmCause::TemperatureOutOfWindow});

    // Stale with the laser off: no alarm; with it on: one.
    feedHealthy(watch, 8.0);
    watch.setStale(true);
    EXPECT_TRUE(edges.rising(watch.alarmCauses(8.0)).empty());
    watch.setStale(false);
    watch.observe("L", ReplyValue{true}, 9.0);
    watch.setStale(true);
    EXPECT_EQ(edges.rising(watch.alarmCauses(9.0)), std::vector{AlarmCause::StaleWhileLaserOn});
    // Back, then lost again: new again.
    watch.setStale(false);
    watch.observe("L", ReplyValue{true}, 10.0);
    EXPECT_TRUE(edges.rising(watch.alarmCauses(10.0)).empty());
    watch.setStale(true);
    EXPECT_EQ(edges.rising(watch.alarmCauses(10.0)), std::vector{AlarmCause::StaleWhileLaserOn});
}

}  // namespace
}  // namespace kalvix
