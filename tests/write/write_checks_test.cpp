// The checks before a write, as every host makes them: for each origin and
// request, the refusal code and message, or none; the order of the checks;
// and an unattended laser-on judged on the watch's own clock.
#include "write/write_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvix {
namespace {

// Unit 3 lets others write its current and switch its laser, on too; unit 5
// only its current; unit 7 nothing remotely.
constexpr const char* LIMITS_TEXT = R"([address 3]
laser_current_max = 2
tec_window = 0.2
settle_time = 5
remote_write = LCT, L
remote_laser_on = yes

[address 5]
laser_current_max = 2
remote_write = LCT, L

[address 7]
laser_current_max = 2
)";

// A unit whose checks hold from `at` on: read well, and held at its
// temperature target for longer than the settle time.
UnitWatch readyWatch(const UnitLimits* limits, double at) {
    UnitWatch watch(watchLimitsOf(limits));
    for (const double t : {at - 6.0, at}) {
        watch.observe("L", ReplyValue{false}, t);
        watch.observe("GE", ReplyValue{std::int64_t{0}}, t);
        watch.observe("GS", ReplyValue{std::int64_t{1}}, t);
        watch.observe("LCT", ReplyValue{1000.0}, t);
        watch.observe("1TT", ReplyValue{25.0}, t);
        watch.observe("1TA", ReplyValue{25.0}, t);
    }
    return watch;
}

TEST(WriteChecks, EachOriginMeetsTheChecksItsHostPromises) {
    const Limits limits = Limits::parse(LIMITS_TEXT, "limits.conf");
    struct Case {
        const char* what;
        WriteOrigin origin;
        int address;
        const char* command;
        ParamValue value;
        std::string_view code;  // empty: it may go
        const char* message;
    };
    const Case cases[] = {
        {"an operator's current within the limit", WriteOrigin::Operator, 7, "LCT", 1500.0, {}, ""},
        {"an operator's current beyond it", WriteOrigin::Operator, 7, "LCT", 2500.0,
         write_code::LIMIT, "Laser Current Target 2.500 A is above the limit 2.000 A"},
        {"kalvixctl beyond the limit", WriteOrigin::Kalvixctl, 3, "LCT", 2500.0, write_code::LIMIT,
         "Laser Current Target 2.500 A is above the limit 2.000 A"},
        {"kalvixctl to a unit without remote writes", WriteOrigin::Kalvixctl, 7, "LCT", 1500.0, {},
         ""},
        {"a commander to a unit that allows it", WriteOrigin::RemoteCommander, 3, "LCT", 1500.0, {},
         ""},
        {"a commander to a unit that allows nothing", WriteOrigin::RemoteCommander, 7, "LCT",
         1500.0, write_code::NOT_ALLOWED, "LCT may not be written remotely"},
        {"a commander's laser-on where only off is allowed", WriteOrigin::RemoteCommander, 5, "L",
         true, write_code::NOT_ALLOWED, "switching the laser on remotely is not allowed"},
        {"a commander's laser-off", WriteOrigin::RemoteCommander, 5, "L", false, {}, ""},
        // Allowed comes before the bounds: a command nobody may write says so.
        {"a commander beyond the limit where nothing is allowed", WriteOrigin::RemoteCommander, 7,
         "LCT", 2500.0, write_code::NOT_ALLOWED, "LCT may not be written remotely"},
        {"a commander beyond the limit", WriteOrigin::RemoteCommander, 3, "LCT", 2500.0,
         write_code::LIMIT, "Laser Current Target 2.500 A is above the limit 2.000 A"},
        {"a commander to a unit no limits name", WriteOrigin::RemoteCommander, 9, "LCT", 100.0,
         write_code::NOT_ALLOWED, "LCT may not be written remotely"},
        {"a program's current beyond the limit", WriteOrigin::Program, 3, "LCT", 2500.0,
         write_code::LIMIT, "Laser Current Target 2.500 A is above the limit 2.000 A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UnitLimits* unit = limits.unit(std::nullopt, c.address);
        const UnitWatch watch = readyWatch(unit, 100.0);
        const auto refusal =
            checkWrite({c.origin, c.address, c.command, c.value}, unit, &watch, 100.0);
        if (c.code.empty()) {
            EXPECT_FALSE(refusal) << refusal->code << ": " << refusal->message;
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->code, c.code);
        EXPECT_EQ(refusal->message, c.message);
    }
}

TEST(WriteChecks, AnUnattendedLaserOnNeedsEveryCheckToHold) {
    const Limits limits = Limits::parse(LIMITS_TEXT, "limits.conf");
    const UnitLimits* unit = limits.unit(std::nullopt, 3);
    const WriteRequest on{WriteOrigin::RemoteCommander, 3, "L", ParamValue{true}};

    UnitWatch watch = readyWatch(unit, 100.0);
    EXPECT_FALSE(checkWrite(on, unit, &watch, 100.0));

    // An open interlock names itself, and only itself.
    watch.observe("GS", ReplyValue{std::int64_t{0}}, 101.0);
    const auto open = checkWrite(on, unit, &watch, 101.0);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->code, write_code::NOT_READY);
    EXPECT_EQ(open->message,
              "a check before the laser goes on fails (interlock: open or unknown); nothing sent");

    // The same request by an operator or kalvixctl goes to its host's own
    // confirmation, which shows the checks: nothing refuses it here.
    for (const WriteOrigin attended : {WriteOrigin::Operator, WriteOrigin::Kalvixctl}) {
        WriteRequest byHand = on;
        byHand.origin = attended;
        EXPECT_FALSE(checkWrite(byHand, unit, &watch, 101.0));
    }

    // Without a watch nothing is known of the unit: a program may not
    // switch it on.
    const auto unknown =
        checkWrite({WriteOrigin::Program, 3, "L", ParamValue{true}}, unit, nullptr, 0.0);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, write_code::NOT_READY);
}

TEST(WriteChecks, ValuesAgeOnTheWatchsClockAlone) {
    // Readings taken at steady time 100 are judged at 105 (fresh) and 111
    // (stale), whatever a wall clock did meanwhile: the caller passes the
    // watch's own clock.
    const Limits limits = Limits::parse(LIMITS_TEXT, "limits.conf");
    const UnitLimits* unit = limits.unit(std::nullopt, 3);
    const WriteRequest on{WriteOrigin::RemoteCommander, 3, "L", ParamValue{true}};
    const UnitWatch watch = readyWatch(unit, 100.0);
    EXPECT_FALSE(checkWrite(on, unit, &watch, 105.0));
    const auto stale = checkWrite(on, unit, &watch, 100.0 + UnitWatch::MAX_VALUE_AGE_SECONDS + 1.0);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->code, write_code::NOT_READY);
    EXPECT_NE(stale->message.find("fresh"), std::string::npos) << stale->message;
}

}  // namespace
}  // namespace kalvix
