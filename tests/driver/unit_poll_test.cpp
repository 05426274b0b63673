// One poll of one unit, as every host polls: a failed exchange ends that
// unit's part of the pass (its other commands stay off the wire), the next
// unit is polled in full, and the outcome says what failed.
#include "driver/unit_poll.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/driver_health.h"
#include "link/errors.h"
#include "support/sim_bus.h"

namespace kalvix::test {
namespace {

using sim::FaultKind;
using sim::FaultSpec;
using End = UnitPollOutcome::End;

const char* const POLLED[] = {"LCA", "LCT", "1TA", "GE"};

std::vector<CommandPtr> polledCommands() {
    std::vector<CommandPtr> commands;
    for (const char* name : POLLED) commands.push_back(cmds::all().at(name));
    return commands;
}

struct Polled {
    UnitPollOutcome outcome;
    std::vector<std::string> taken;  // the commands handed over, in order
};

// Polls `address`; `afterFirst` runs once the first command was handed over,
// so that a fault strikes the second exchange.
Polled poll(SimBus& bus, Address address, const std::function<void()>& afterFirst,
            const std::function<bool()>& stopRequested = [] { return false; }) {
    Polled polled;
    polled.outcome = pollUnit(
        polledCommands(), address,
        [&](const CommandPtr& command, Address at) {
            return bus.drivers.sendCmd(command, std::nullopt, at, false);
        },
        [&](const CommandPtr& command, const std::optional<Measurement>& value) {
            polled.taken.push_back(command->name() + (value ? "" : " (absent)"));
            if (polled.taken.size() == 1) afterFirst();
        },
        stopRequested);
    return polled;
}

TEST(UnitPoll, AFailedExchangeEndsTheUnitsPartOfThePassAndTheNextUnitIsPolledWhole) {
    struct Case {
        const char* what;
        std::function<void(SimBus&)> strike;  // on unit 3, before its second exchange
        bool portError;
        const char* failure;  // the start of the outcome's failure, "" for any
    };
    const Case cases[] = {
        {"a time-out",
         [](SimBus& bus) { bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 1)); },
         false, ""},
        {"a spoilt answer",
         [](SimBus& bus) {
             bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::WrongChecksum, 1));
         },
         false, ""},
        {"a unit known to be lost",
         [](SimBus& bus) {
             const int count = DriverHealth::MAX_CONNECTION_ERRORS;
             bus.simulator.setFault(3, FaultSpec::byCount(FaultKind::NoEcho, count));
             for (int i = 0; i < count; ++i)
                 EXPECT_THROW(bus.drivers.sendCmd("LCA", {}, 3, false), SerialTimeoutError);
         },
         false, "unit not connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus(sim::SimConfig::bus({3, 7}), std::vector<int>{3, 7});
        const Polled three = poll(bus, 3, [&] { c.strike(bus); });
        EXPECT_EQ(three.outcome.end, End::Failed);
        EXPECT_EQ(three.outcome.failure.rfind(c.failure, 0), 0u) << three.outcome.failure;
        EXPECT_FALSE(three.outcome.failure.empty());
        EXPECT_EQ(static_cast<bool>(three.outcome.portError), c.portError);
        EXPECT_EQ(three.taken, std::vector<std::string>{"LCA"});
        const Polled seven = poll(bus, 7, [] {});
        EXPECT_EQ(seven.outcome.end, End::Whole);
        EXPECT_EQ(seven.taken, std::vector<std::string>(std::begin(POLLED), std::end(POLLED)));
        // On the wire: unit 3's first command, at most its second (which
        // failed), never its third or fourth; then all of unit 7's.
        const std::string received = bus.received();
        EXPECT_EQ(received.find("031TA\r"), std::string::npos) << received;
        EXPECT_EQ(received.find("03GE\r"), std::string::npos) << received;
        for (const char* name : POLLED)
            EXPECT_NE(received.find("07" + std::string(name) + "\r"), std::string::npos) << name;
    }
}

TEST(UnitPoll, APortThatGoesEndsThePollAndAStopEndsItBeforeTheNextCommand) {
    {
        // The next exchange fails or reads as absent, as the link finds the
        // port closing; at the latest the one after finds the unit gone.
        SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
        const Polled polled = poll(bus, 3, [&] { bus.simulator.vanish(); });
        EXPECT_EQ(polled.outcome.end, End::Failed);
        ASSERT_LE(polled.taken.size(), 2u);
        if (polled.taken.size() == 2) {
            EXPECT_EQ(polled.taken[1], "LCT (absent)");
        }
    }
    {
        SimBus bus(sim::SimConfig::bus({3}), std::vector<int>{3});
        bool stop = false;
        const Polled polled = poll(bus, 3, [&] { stop = true; }, [&] { return stop; });
        EXPECT_EQ(polled.outcome.end, End::Stopped);
        EXPECT_EQ(polled.taken, std::vector<std::string>{"LCA"});
        EXPECT_EQ(bus.received().find("03LCT\r"), std::string::npos) << bus.received();
    }
}

}  // namespace
}  // namespace kalvix::test
