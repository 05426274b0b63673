// The bus-health rows on a simulated bus: each fault shows in the row of the
// unit it struck and nowhere else, a lost unit reads "lost", and a reset
// starts every row afresh.
#include "driver/bus_health.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "support/sim_bus.h"

namespace kalvix::test {
namespace {

using sim::FaultKind;
using sim::FaultSpec;

// Units at 1 to 6; address 7 is probed and stays empty.
class BusHealthTest : public ::testing::Test {
  protected:
    // One LCA exchange, with retry, at every unit; failures are expected where
    // a fault was set.
    void exchangeWithEveryUnit() {
        for (int address = 1; address <= 6; ++address) {
            try {
                bus.drivers.sendCmd("LCA", {}, address, true);
            } catch (const SerialError&) {
            } catch (const KalvixError&) {
            }
        }
    }
    // The cells of one address's line of the printed table.
    std::vector<std::string> printedRow(int address) const {
        std::istringstream table(formatBusHealthTable(busHealth(bus.drivers)));
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream cells(line);
            std::vector<std::string> row{std::istream_iterator<std::string>(cells), {}};
            if (!row.empty() && row.front() == std::to_string(address)) return row;
        }
        return {};
    }
    BusAddressHealth row(int address) const { return busHealth(bus.drivers).at(address - 1); }

    void SetUp() override { bus.drivers.get_stats().clear(); }  // detection's exchanges

    SimBus bus{sim::SimConfig::bus(addressRange(1, 6)), addressRange(1, 7)};
};

struct FaultCase {
    FaultKind kind;
    std::uint64_t AddressStats::*counter;
};

TEST_F(BusHealthTest, AFaultOnUnitFourShowsInRowFourAlone) {
    const FaultCase cases[] = {
        {FaultKind::WrongChecksum, &AddressStats::checksumWrong},
        {FaultKind::NoEcho, &AddressStats::timedOut},
        {FaultKind::WrongEcho, &AddressStats::echoDiffered},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(sim::faultKindName(c.kind));
        bus.drivers.get_stats().clear();
        // Both attempts fail: two sends, each failure counted as retried.
        bus.simulator.setFault(4, FaultSpec::byCount(c.kind, 2));
        exchangeWithEveryUnit();
        bus.simulator.clearFaults(4);

        const std::vector<BusAddressHealth> rows = busHealth(bus.drivers);
        ASSERT_EQ(rows.size(), 7u);
        for (const BusAddressHealth& r : rows) {
            SCOPED_TRACE("row " + std::to_string(r.address.value_or(-1)));
            const bool struck = r.address == 4;
            const bool empty = r.address == 7;
            EXPECT_EQ(r.link.*c.counter, struck ? 2u : 0u);
            EXPECT_EQ(r.link.retried, struck ? 2u : 0u);
            EXPECT_EQ(r.link.sent, empty ? 0u : struck ? 2u : 1u);
            EXPECT_EQ(r.link.timedOut + r.link.checksumWrong + r.link.echoDiffered,
                      struck ? 2u : 0u);
            // The struck unit got no good reply since the reset; the others did.
            EXPECT_EQ(r.link.medianSeconds.has_value(), !struck && !empty);
            EXPECT_EQ(r.link.secondsSinceGoodReply.has_value(), !struck && !empty);
            EXPECT_STREQ(healthStateName(r), empty ? "absent" : "healthy");
        }
    }
}

TEST(BusHealthTimes, AnExchangeTakesAtLeastItsWireTime) {
    // At 115200 baud an LCA exchange puts 18 bytes on the wire (86.8 us each)
    // and waits twice 1 ms for stray input: it cannot take less than 3.5 ms.
    sim::SimConfig config = sim::SimConfig::bus({3});
    config.paceBaud = 115200;
    SimBus bus{config, std::vector<int>{3}};
    for (int i = 0; i < 10; ++i) bus.drivers.sendCmd("LCA", {}, 3, true);
    const AddressStats stats = busHealth(bus.drivers).at(0).link;
    ASSERT_TRUE(stats.medianSeconds && stats.p95Seconds && stats.secondsSinceGoodReply);
    EXPECT_GT(*stats.medianSeconds, 0.0035);
    EXPECT_GE(*stats.p95Seconds, *stats.medianSeconds);
    EXPECT_GE(*stats.secondsSinceGoodReply, 0.0);
}

TEST_F(BusHealthTest, FiveTimeOutsShowTheUnitLostAndResetClearsItsCounters) {
    bus.simulator.setFault(4, FaultSpec::afterLines(FaultKind::StopAnswering, 0));
    for (int i = 0; i < DriverHealth::MAX_CONNECTION_ERRORS; ++i) {
        EXPECT_THROW(bus.drivers.sendCmd("LCA", {}, 4, false), SerialTimeoutError);
    }
    EXPECT_STREQ(healthStateName(row(4)), "lost");
    EXPECT_EQ(row(4).link.timedOut, 5u);
    EXPECT_STREQ(healthStateName(row(3)), "healthy");

    const std::vector<std::string> lost = printedRow(4);
    ASSERT_EQ(lost.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lost.begin(), lost.begin() + 4),
              (std::vector<std::string>{"4", "lost", "5", "5"}));
    EXPECT_EQ(lost[7], "-") << "no good reply since the reset: no median";
    EXPECT_EQ(printedRow(7),
              (std::vector<std::string>{"7", "absent", "0", "0", "0", "0", "0", "-", "-", "-"}));

    bus.drivers.get_stats().clear();
    EXPECT_EQ(row(4).link.timedOut, 0u);
    EXPECT_EQ(row(4).link.sent, 0u);
    EXPECT_STREQ(healthStateName(row(4)), "lost") << "a reset clears counters, not health";
}

}  // namespace
}  // namespace kalvix::test
