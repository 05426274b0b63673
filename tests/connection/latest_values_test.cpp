// The store between the polling threads and the window: newest value per
// cell, the two marks, the single wake and the listener. No toolkit.
#include "connection/latest_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kalvix {
namespace {

Measurement at(int address, const std::string& command, double value, double time = 1.0) {
    return Measurement(command, std::nullopt, value, address, time);
}

std::vector<std::pair<int, double>> cellsOf(const std::vector<Measurement>& taken) {
    std::vector<std::pair<int, double>> cells;
    for (const Measurement& measurement : taken)
        cells.emplace_back(*measurement.address, std::get<double>(*measurement.value));
    return cells;
}

TEST(LatestValues, KeepsTheNewestValuePerCellInTheOrderOfFirstArrival) {
    LatestValues store;
    EXPECT_TRUE(store.put(at(2, "LCA", 1.0))) << "the first value wakes the reader";
    EXPECT_FALSE(store.put(at(1, "LCA", 5.0))) << "one wake until the reader takes";
    EXPECT_FALSE(
        store.put(LatestValues::Batch{at(2, "LCA", 3.0), std::nullopt, at(2, "1TA", 9.0)}));
    EXPECT_EQ(store.pendingArrivals(), 3u);

    const std::vector<Measurement> arrivals = store.takeArrivals();
    EXPECT_EQ(cellsOf(arrivals),
              (std::vector<std::pair<int, double>>{{2, 3.0}, {1, 5.0}, {2, 9.0}}));
    EXPECT_EQ(arrivals[2].command, "1TA");
    EXPECT_EQ(store.pendingArrivals(), 0u);
    EXPECT_TRUE(store.put(at(1, "LCA", 5.0))) << "after a take the next value wakes again";
}

TEST(LatestValues, ChangedMarksOnlyValuesThatDifferFromWhatWasHandedOut) {
    LatestValues store;
    store.put(LatestValues::Batch{at(1, "LCA", 1.0), at(2, "LCA", 2.0)});
    EXPECT_EQ(cellsOf(store.takeChanged()),
              (std::vector<std::pair<int, double>>{{1, 1.0}, {2, 2.0}}));

    // A repeat is an arrival but no change; a value that comes and goes back
    // before the reader looks leaves the cell as the reader last saw it.
    store.put(LatestValues::Batch{at(1, "LCA", 1.0), at(2, "LCA", 7.0)});
    store.put(at(2, "LCA", 2.0));
    store.put(at(1, "LCA", 4.0));
    EXPECT_EQ(store.pendingArrivals(), 2u);
    const std::vector<Measurement> changed = store.takeChanged();
    // Cell 2 changed and changed back: handed out again with its shown value,
    // which costs a setter that finds nothing to do.
    EXPECT_EQ(cellsOf(changed), (std::vector<std::pair<int, double>>{{2, 2.0}, {1, 4.0}}));
    EXPECT_EQ(store.pendingChanges(), 0u);
    EXPECT_EQ(store.pendingArrivals(), 2u) << "the two lists are taken apart";

    // A value that disappears (no reply value) is a change.
    store.put(Measurement("LCA", std::nullopt, std::nullopt, 1, 2.0));
    ASSERT_EQ(store.takeChanged().size(), 1u);

    store.clear();
    EXPECT_EQ(store.cells(), 0u);
    EXPECT_TRUE(store.put(at(1, "LCA", 4.0))) << "a clear ends a wake that was lost";
    EXPECT_EQ(store.takeChanged().size(), 1u) << "after a clear every cell is new";
}

// After an operator's send, the cells of its command are handed out again
// unchanged: at one address, or at every address for a broadcast.
TEST(LatestValues, ShowAgainHandsCellsOutAgainUnchanged) {
    LatestValues store;
    store.put(LatestValues::Batch{at(1, "LCT", 1.0), at(2, "LCT", 2.0), at(2, "LCA", 3.0)});
    store.takeChanged();
    store.showAgain(2, "LCT");
    store.showAgain(2, "LCT");
    store.showAgain(5, "LCT");  // no such cell
    EXPECT_EQ(cellsOf(store.takeChanged()), (std::vector<std::pair<int, double>>{{2, 2.0}}));
    store.showAgain(0, "LCT");
    EXPECT_EQ(cellsOf(store.takeChanged()),
              (std::vector<std::pair<int, double>>{{1, 1.0}, {2, 2.0}}));
    EXPECT_TRUE(store.takeChanged().empty());
}

TEST(LatestValues, TheListenerSeesEveryBatchInFullUntilRemoved) {
    LatestValues store;
    std::vector<std::size_t> sizes;
    store.setListener([&](const LatestValues::Batch& batch) { sizes.push_back(batch.size()); });
    store.put(LatestValues::Batch{at(1, "LCA", 1.0), std::nullopt});
    store.put(at(1, "LCA", 2.0));
    store.put(LatestValues::Batch{});
    store.setListener({});
    store.put(at(1, "LCA", 3.0));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 0}));
}

// Writers that never stop against a reader that takes rarely: what waits is
// bounded by the cells, whatever the writers did, and the reader ends with
// each writer's last value.
TEST(LatestValues, PendingStaysBoundedByTheCellsUnderConcurrentWriters) {
    LatestValues store;
    constexpr int WRITERS = 4, COMMANDS = 19, ROUNDS = 2000;
    std::atomic<int> wakes{0};
    std::atomic<std::size_t> largest{0};
    std::vector<std::thread> writers;
    for (int writer = 1; writer <= WRITERS; ++writer) {
        writers.emplace_back([&, writer] {
            for (int round = 1; round <= ROUNDS; ++round) {
                LatestValues::Batch batch;
                for (int command = 0; command < COMMANDS; ++command)
                    batch.push_back(at(writer, std::string("C") + std::to_string(command), round));
                if (store.put(batch)) ++wakes;
                const std::size_t pending = store.pendingArrivals();
                std::size_t seen = largest.load();
                while (pending > seen && !largest.compare_exchange_weak(seen, pending)) {
                }
            }
        });
    }
    int takes = 0;
    for (int i = 0; i < 50; ++i, ++takes) store.takeArrivals();
    for (std::thread& writer : writers) writer.join();

    EXPECT_LE(largest.load(), static_cast<std::size_t>(WRITERS * COMMANDS));
    EXPECT_LE(store.pendingChanges(), static_cast<std::size_t>(WRITERS * COMMANDS));
    EXPECT_LE(wakes.load(), takes + 1) << "one wake per take at most";
    const std::vector<Measurement> last = store.takeChanged();
    ASSERT_EQ(last.size(), static_cast<std::size_t>(WRITERS * COMMANDS));
    for (const Measurement& measurement : last)
        EXPECT_EQ(std::get<double>(*measurement.value), ROUNDS) << measurement.toString();
}

}  // namespace
}  // namespace kalvix
