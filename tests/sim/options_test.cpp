// The LIST syntax and the fault option syntax.
#include <gtest/gtest.h>

#include "sim/simulator.h"

namespace kalvix::sim {
namespace {

// Ranges include both ends, blanks around numbers are ignored, and the result is sorted without
// duplicates: "7, 3 ,3" gives 3 and 7.
TEST(AddressListTest, ParsesRangesAndSets) {
    const std::pair<const char*, std::vector<int>> good[] = {
        {"3", {3}},
        {"3,7", {3, 7}},
        {"7, 3 ,3", {3, 7}},
        {"1-4,9", {1, 2, 3, 4, 9}},
        {"18-20", {18, 19, 20}},
    };
    for (const auto& [text, expected] : good) {
        EXPECT_EQ(parseAddressList(text), expected) << text;
    }
    EXPECT_EQ(parseAddressList("1-20").size(), 20u);
    // A single bad part refuses the whole list: a trailing comma, a reversed or open range, or a
    // range such as 1-100 whose end is too high.
    for (const char* bad : {"", "x", "3,", "5-3", "1-", "-4", "100", "1-100", "2.5"}) {
        EXPECT_THROW(parseAddressList(bad), std::invalid_argument) << bad;
    }
}

TEST(FaultOptionTest, ParsesAddressesKindAndSettings) {
    FaultOption byCount = parseFaultOption("3:no-echo:count=2");
    EXPECT_EQ(byCount.addresses, std::vector<int>{3});
    EXPECT_EQ(byCount.faultSpec.kind, FaultKind::NoEcho);
    // Giving a count leaves the rate at 0, so the fault strikes by number and not by chance.
    EXPECT_EQ(byCount.faultSpec.count, 2);
    EXPECT_EQ(byCount.faultSpec.rate, 0.0);

    FaultOption byRate = parseFaultOption("1-3:wrong-checksum:rate=0.1");
    EXPECT_EQ(byRate.addresses, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(byRate.faultSpec.rate, 0.1);

    FaultOption late = parseFaultOption("*:late-reply:delay=300");
    // The star leaves the address list unset rather than filling in each address. With neither
    // count nor rate given, the count is 1.
    EXPECT_FALSE(late.addresses);
    EXPECT_EQ(late.faultSpec.count, 1);
    EXPECT_EQ(late.faultSpec.delay, std::chrono::milliseconds(300));

    FaultOption vanish = parseFaultOption("single:vanish:after=5");
    EXPECT_TRUE(vanish.single);
    EXPECT_EQ(vanish.faultSpec.kind, FaultKind::Vanish);
    EXPECT_EQ(vanish.faultSpec.after, 5);

    FaultOption stream = parseFaultOption("4:stream:after=2:gap=50:fill=0a");
    EXPECT_EQ(stream.faultSpec.kind, FaultKind::Stream);
    EXPECT_EQ(stream.faultSpec.after, 2);
    EXPECT_EQ(stream.faultSpec.gap, std::chrono::milliseconds(50));
    // The fill byte is read as hexadecimal, so "0a" is 10; left out, it is 0xFF.
    EXPECT_EQ(stream.faultSpec.fill, 0x0A);
    EXPECT_EQ(parseFaultOption("4:stream").faultSpec.fill, 0xFF);

    // A fill needs two hex digits, a rate may not exceed 1, a gap may not be negative, and a
    // setting needs both a known name and a value.
    for (const char* bad :
         {"3:stream:fill=1", "3:stream:fill=xyz", "3:stream:gap=-1", "3", "3:nonsense", "x:no-echo",
          "3:no-echo:count", "3:no-echo:size=2", "3:no-echo:rate=2", "3:no-echo:count=z"}) {
        EXPECT_THROW(parseFaultOption(bad), std::invalid_argument) << bad;
    }
}

// Names must survive the round trip through both functions. The list is written by hand, so a new
// kind is covered only once it is added here.
TEST(FaultOptionTest, EveryKindHasAName) {
    for (FaultKind kind :
         {FaultKind::NoEcho, FaultKind::PartialEcho, FaultKind::WrongEcho,
          FaultKind::GarbageBeforeEcho, FaultKind::WrongChecksum, FaultKind::InvalidBool,
          FaultKind::ShortReply, FaultKind::LateReply, FaultKind::StopAnswering, FaultKind::Vanish,
          FaultKind::IgnoreProbes, FaultKind::Stream}) {
        EXPECT_EQ(faultKindFromName(faultKindName(kind)), kind);
    }
}

}  // namespace
}  // namespace kalvix::sim
