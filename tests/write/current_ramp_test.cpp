// The plan of a current ramp: which values go out, in what order and how far
// apart in time, and which polled values stop it. The wire and the timing on
// a real line are tested where the panel and kalvixctl run it.
#include "write/current_ramp.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvix {
namespace {

using Clock = CurrentRamp::Clock;
using std::chrono::milliseconds;

// Every value the ramp sends, one interval apart, until it is reached.
std::vector<double> stepsOf(CurrentRamp ramp) {
    std::vector<double> values;
    Clock::time_point now{};
    while (!ramp.reached() && values.size() < 100) {
        now = std::max(now, ramp.due());
        values.push_back(ramp.next());
        ramp.sent(values.back(), now);
    }
    return values;
}

TEST(CurrentRamp, StepsGoTowardsTheGoalAtMostAStepApart) {
    const RampPace pace{100.0, 500.0};  // 0.1 A at 0.5 A/s
    struct Case {
        const char* what;
        double from, goal;
        std::vector<double> steps;
    };
    const Case cases[] = {
        {"up, a smaller last step", 1000.0, 1450.0, {1100.0, 1200.0, 1300.0, 1400.0, 1450.0}},
        {"down", 1450.0, 1200.0, {1350.0, 1250.0, 1200.0}},
        {"less than a step", 1000.0, 1030.0, {1030.0}},
        {"whole steps, no extra one", 0.0, 300.0, {100.0, 200.0, 300.0}},
        {"there already", 800.0, 800.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CurrentRamp ramp(pace, c.from, c.goal);
        EXPECT_EQ(ramp.stepsPlanned(), static_cast<int>(c.steps.size()));
        EXPECT_EQ(stepsOf(ramp), c.steps);
    }
    // Steps of a tenth do not drift into an extra step however they add up.
    EXPECT_EQ(stepsOf(CurrentRamp({0.1, 1.0}, 0.0, 0.3)).size(), 3u);
}

TEST(CurrentRamp, TheFirstStepGoesAtOnceAndEachNextAFullIntervalLater) {
    const RampPace pace{100.0, 500.0};
    EXPECT_EQ(pace.interval(), milliseconds(200));
    CurrentRamp ramp(pace, 0.0, 250.0);
    const Clock::time_point start = Clock::now();
    EXPECT_LE(ramp.due(), start);
    ramp.sent(ramp.next(), start);
    EXPECT_EQ(ramp.due(), start + milliseconds(200));
    ramp.sent(ramp.next(), start + milliseconds(300));
    // The last step is half a step, and still waits a full interval.
    EXPECT_EQ(ramp.next(), 250.0);
    EXPECT_EQ(ramp.due(), start + milliseconds(500));
}

TEST(CurrentRamp, ANewGoalTurnsTheRampWhereItStands) {
    CurrentRamp ramp({100.0, 500.0}, 1000.0, 2000.0);
    const Clock::time_point start = Clock::now();
    ramp.sent(ramp.next(), start);
    ramp.sent(ramp.next(), start + milliseconds(200));
    ASSERT_EQ(ramp.last(), 1200.0);
    ramp.retarget(1050.0);
    EXPECT_EQ(ramp.stepsPlanned(), 4);
    // Not faster for the turn: the next step waits its interval as before.
    EXPECT_EQ(ramp.due(), start + milliseconds(400));
    EXPECT_EQ(stepsOf(ramp), (std::vector<double>{1100.0, 1050.0}));
}

TEST(CurrentRamp, AnOpenInterlockOrAnErrorCodeStopsIt) {
    struct Case {
        const char* command;
        ReplyValue value;
        std::optional<std::string> stop;
    };
    const Case cases[] = {
        {"GS", ReplyValue{std::int64_t{1}}, std::nullopt},
        {"GS", ReplyValue{std::int64_t{0}}, "the interlock is open"},
        {"GS", ReplyValue{std::int64_t{6}}, "the interlock is open"},
        {"GE", ReplyValue{std::int64_t{0}}, std::nullopt},
        {"GE", ReplyValue{std::int64_t{12}}, "error code 12"},
        {"LCA", ReplyValue{0.0}, std::nullopt},
        {"L", ReplyValue{false}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto stop = rampStopFor(c.command, c.value);
        EXPECT_EQ(stop ? std::optional(describeRampStop(*stop)) : std::nullopt, c.stop)
            << c.command;
    }
}

TEST(CurrentRamp, TheLimitsFileGivesThePaceInDeviceUnits) {
    const Limits limits = Limits::parse(
        "[address 3]\nramp_step = 0.05\nramp_rate = 0.25\n[address 4]\nlaser_current_max = 1\n",
        "limits.conf");
    const auto pace = rampPaceOf(limits.unit(std::nullopt, 3));
    ASSERT_TRUE(pace);
    EXPECT_DOUBLE_EQ(pace->step, 50.0);
    EXPECT_DOUBLE_EQ(pace->rate, 250.0);
    EXPECT_FALSE(rampPaceOf(limits.unit(std::nullopt, 4)));
    EXPECT_FALSE(rampPaceOf(nullptr));
}

}  // namespace
}  // namespace kalvix
