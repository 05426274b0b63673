#include "link/stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace kalvix {
namespace {

// Everything print_stats writes, through a temporary file.
std::string printout(CommErrorStats& stats) {
    std::FILE* file = std::tmpfile();
    stats.print_stats(file);
    std::rewind(file);
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string pad(const std::string& caption) {
    return caption + std::string(25 - caption.size(), ' ');
}

TEST(CommErrorStats, EmptyPrintout) {
    CommErrorStats stats;
    EXPECT_EQ(printout(stats), std::string(25, ' ') + "\n" + std::string(25, '-') + "\n" +
                                   pad("sent commands:") + "\n" + pad("timed out:") + "\n" +
                                   pad("echo differed:") + "\n" + pad("checksum wrong:") + "\n" +
                                   pad("retried") + "\n\n");
}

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

    const std::string expected =
        std::string(25, ' ') + "        0        1        2\n" + std::string(52, '-') + "\n" +
        pad("sent commands:") + "        1        2        1\n" + pad("timed out:") +
        "        0        0        1\n" + pad("echo differed:") + "        0        0        0\n" +
        pad("checksum wrong:") + "        0        0        0\n" + pad("retried") +
        "        0        1        0\n\n";
    EXPECT_EQ(printout(stats), expected);
    EXPECT_EQ(stats.get_num_commands_sent().at(0), 1u);
}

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
    CommErrorStats::print_stat_line(std::string(30, 'c'), {1, 7}, CountMap{{7, 42}}, file);
    std::rewind(file);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    EXPECT_EQ(std::string(line), std::string(30, 'c') + "        0       42\n");
}

TEST(CommErrorStats, CountsFromTwoThreadsAreNotLost) {
    CommErrorStats stats;
    constexpr int PER_THREAD = 20000;
    auto count = [&stats](int address) {
        for (int i = 0; i < PER_THREAD; ++i) {
            stats.command_was_sent(address);
            stats.command_timed_out(std::nullopt);
        }
    };
    std::thread a(count, 1);
    std::thread b(count, 2);
    a.join();
    b.join();
    EXPECT_EQ(stats.get_num_commands_sent().at(1), static_cast<std::uint64_t>(PER_THREAD));
    EXPECT_EQ(stats.get_num_commands_timed_out().at(std::nullopt),
              static_cast<std::uint64_t>(2 * PER_THREAD));
}

}  // namespace
}  // namespace kalvix
