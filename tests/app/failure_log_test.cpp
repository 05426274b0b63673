// The failure log keeps the newest entries and counts every one, so that a
// view can tell how many are new even after the oldest were dropped.
#include "app/logs/failure_log.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvix {
namespace {

Failure failure(int index) {
    return Failure{std::chrono::system_clock::time_point{},
                   index % 3 == 0 ? std::nullopt : std::optional<int>(index % 20 + 1),
                   "failure " + std::to_string(index)};
}

TEST(FailureLog, KeepsTheNewestEntriesInOrderAndCountsThemAll) {
    FailureLog log;
    const std::size_t added = FailureLog::CAPACITY + 25;
    for (std::size_t i = 0; i < added; ++i) {
        log.add(failure(static_cast<int>(i)));
        ASSERT_EQ(log.total(), i + 1);
        ASSERT_EQ(log.entries().size(), std::min(i + 1, FailureLog::CAPACITY));
        ASSERT_EQ(log.entries().back().message, "failure " + std::to_string(i));
    }
    EXPECT_EQ(log.entries().front().message, "failure 25");
    EXPECT_EQ(log.entries().front().address, failure(25).address);
    EXPECT_EQ(log.entries()[2].address, std::nullopt) << "entry 27 has no address";
}

}  // namespace
}  // namespace kalvix
