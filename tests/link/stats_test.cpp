/*
 * Checks the per-address command counters: their printed table, their error sum, their reset,
 * counting from two threads, and the median and 95th percentile of reply times. Each test feeds
 * its own CommErrorStats through the counting calls and then compares a printout, a getter's map
 * or an AddressStats row. Printouts pass through a temporary file, and the expected text is put
 * together from padded captions and fixed columns. An address may be absent (std::nullopt), which
 * is counted but gets no column.
 */
#include "link/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kalvix {
namespace {

// Everything print_stats writes, through a temporary file.
std::string printout(CommErrorStats& stats) {
    std::FILE* file = std::tmpfile();
    stats.print_stats(file);
    // A stream opened for update must be repositioned between writing and reading; this also goes
    // back to the start of the printout.
    std::rewind(file);
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string pad(std::string caption) {
    // Taking the larger of the two sizes means resize only ever grows the text: "retried" gets 18
    // blanks, while a caption of 25 or more characters stays whole.
    caption.resize(std::max<std::size_t>(caption.size(), 25), ' ');
    return caption;
}

// The pieces one after the other. Appended to one string rather than chained
// with operator+ on temporaries: GCC 12 at -O2 reports a false -Warray-bounds
// in the inlined moves of such chains.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text.append(piece);
    return text;
}

TEST(CommErrorStats, EmptyPrintout) {
    CommErrorStats stats;
    // Without a sent command there are no address columns, so the rule is just the 25 characters
    // of the caption column. The captions keep their trailing blanks.
    EXPECT_EQ(printout(stats),
              joined({std::string(25, ' '), "\n", std::string(25, '-'), "\n",
                      pad("sent commands:"), "\n", pad("timed out:"), "\n",
                      pad("echo differed:"), "\n", pad("checksum wrong:"), "\n", pad("retried"),
                      "\n\n"}));
}

// The broadcast is counted under address 0, so the columns are 0, 1 and 2 in ascending order,
// whatever the order of sending. Each column is 9 wide, which makes the rule 25 + 3 * 9 = 52
// dashes.
TEST(CommErrorStats, PrintoutColumnsAreSentAndBroadcastAddresses) {
    CommErrorStats stats;
    stats.command_was_sent(2);
    stats.command_was_sent(1);
    stats.command_was_sent(1);
    stats.command_was_broadcasted();
    stats.command_timed_out(2);
    stats.command_timed_out(std::nullopt);  // a module probe's extra count: no column
    stats.command_retried(1);
    stats.command_checksum_wrong(9);  // no column either

    const std::string expected = joined(
        {std::string(25, ' '), "        0        1        2\n", std::string(52, '-'), "\n",
         pad("sent commands:"), "        1        2        1\n", pad("timed out:"),
         "        0        0        1\n", pad("echo differed:"), "        0        0        0\n",
         pad("checksum wrong:"), "        0        0        0\n", pad("retried"),
         "        0        1        0\n\n"});
    EXPECT_EQ(printout(stats), expected);
    EXPECT_EQ(stats.get_num_commands_sent().at(0), 1u);
}

// Two time-outs, one differing echo and three wrong checksums make 6. The four retries and the one
// sent command must not add to it, and an address never seen gives 0.
TEST(CommErrorStats, CommErrorsSumTimeoutsEchoesAndChecksums) {
    CommErrorStats stats;
    for (int i = 0; i < 2; ++i) stats.command_timed_out(5);
    stats.command_echo_differed(5);
    for (int i = 0; i < 3; ++i) stats.command_checksum_wrong(5);
    for (int i = 0; i < 4; ++i) stats.command_retried(5);
    stats.command_was_sent(5);
    EXPECT_EQ(stats.get_num_comm_errors(5), 6u);
    EXPECT_EQ(stats.get_num_comm_errors(6), 0u);
    stats.clear();
    EXPECT_EQ(stats.get_num_comm_errors(5), 0u);
    EXPECT_TRUE(stats.get_num_commands_retried().empty());
}

TEST(CommErrorStats, LongCaptionIsNotCut) {
    std::FILE* file = std::tmpfile();
    // The columns come from the address list and the values from the map, so address 1, missing in
    // the map, prints as 0. The caption is 5 over the usual width and pushes the columns right
    // instead of being cut.
    CommErrorStats::print_stat_line(std::string(30, 'c'), {1, 7}, CountMap{{7, 42}}, file);
    std::rewind(file);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    EXPECT_EQ(std::string(line), joined({std::string(30, 'c'), "        0       42\n"}));
}

TEST(CommErrorStats, CountsFromTwoThreadsAreNotLost) {
    CommErrorStats stats;
    constexpr int PER_THREAD = 20000;
    // Each thread has an address of its own but both also count under std::nullopt. That shared
    // entry must reach 40000; an unguarded increment would tend to fall short.
    auto count = [&stats](int address) {
        for (int i = 0; i < PER_THREAD; ++i) {
            stats.command_was_sent(address);
            stats.command_timed_out(std::nullopt);
        }
    };
    std::thread a(count, 1);
    std::thread b(count, 2);
    // Both threads must have ended before the totals are read, or the counts would still be
    // moving.
    a.join();
    b.join();
    EXPECT_EQ(stats.get_num_commands_sent().at(1), static_cast<std::uint64_t>(PER_THREAD));
    EXPECT_EQ(stats.get_num_commands_timed_out().at(std::nullopt),
              static_cast<std::uint64_t>(2 * PER_THREAD));
}

// Times of answered exchanges, in milliseconds, fed in shuffled order; the
// window keeps the newest EXCHANGE_WINDOW of them.
struct PercentileCase {
    const char* what;
    int first;  // the times are first, first+1, ..., last milliseconds
    int last;
    double median;
    double p95;
};

// The nearest rank is the share of the count, rounded up: for 20 times, rank 10 is the median and
// rank 19 the p95. Of 1 to 150 only 51 to 150 remain, so ranks 50 and 95 give 100 and 145.
TEST(CommErrorStats, MedianAndP95AreNearestRanksOverTheNewestHundredTimes) {
    const PercentileCase cases[] = {
        {"one time", 7, 7, 7, 7},
        {"two times: the lower is the median", 1, 2, 1, 2},
        {"twenty times", 1, 20, 10, 19},
        {"exactly the window", 1, 100, 50, 95},
        {"the oldest fifty fall out", 1, 150, 100, 145},
    };
    for (const PercentileCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> times;
        for (int ms = c.first; ms <= c.last; ++ms) times.push_back(ms);
        // Shuffled within each window's worth, so only the oldest drop out.
        for (std::size_t start = 0; start < times.size(); start += 50) {
            const auto end = times.begin() + std::min(times.size(), start + 50);
            // Runs of 50 are reversed in place: 1 to 150 is fed as 50 to 1, 100 to 51, 150 to 101.
            // The order inside the window is thus not sorted, yet the oldest fifty are still 1 to
            // 50.
            std::reverse(times.begin() + start, end);
        }
        CommErrorStats stats;
        // If addresses shared one window, this slow reply would become the p95 of the first case,
        // 500 instead of 7.
        stats.commandAnswered(2, std::chrono::milliseconds(500));  // another address
        for (int ms : times) stats.commandAnswered(4, std::chrono::milliseconds(ms));
        const AddressStats row = stats.getAddressStats(4);
        ASSERT_TRUE(row.medianSeconds.has_value());
        ASSERT_TRUE(row.p95Seconds.has_value());
        EXPECT_DOUBLE_EQ(*row.medianSeconds * 1000, c.median);
        EXPECT_DOUBLE_EQ(*row.p95Seconds * 1000, c.p95);
    }
}

TEST(CommErrorStats, TimeSinceTheLastGoodReplyAndResetComeFromOneSnapshot) {
    CommErrorStats stats;
    // An address without a good reply has empty values, not zeros that could pass for an instant
    // answer.
    EXPECT_FALSE(stats.getAddressStats(4).secondsSinceGoodReply.has_value());
    EXPECT_FALSE(stats.getAddressStats(4).medianSeconds.has_value());

    stats.command_was_sent(4);
    stats.commandAnswered(4, std::chrono::milliseconds(3));
    // Handing in a time 5 s ahead avoids sleeping. It is taken after the reply was counted, so the
    // age is at least 5 s; the bound of 6 leaves a second for a slow run.
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const AddressStats row = stats.getAddressStats(4, later);
    ASSERT_TRUE(row.secondsSinceGoodReply.has_value());
    EXPECT_GE(*row.secondsSinceGoodReply, 5.0);
    EXPECT_LT(*row.secondsSinceGoodReply, 6.0);
    EXPECT_EQ(row.sent, 1u);

    stats.clear();
    const AddressStats reset = stats.getAddressStats(4);
    EXPECT_EQ(reset.sent, 0u);
    EXPECT_FALSE(reset.medianSeconds.has_value());
    EXPECT_FALSE(reset.secondsSinceGoodReply.has_value());
}

}  // namespace
}  // namespace kalvix
