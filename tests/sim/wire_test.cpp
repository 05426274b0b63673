// Decoding command lines: the longest-name rule over the whole vocabulary.
#include "sim/wire.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/locale_scope.h"

namespace kalvix::sim::wire {
namespace {

TEST(ParseCommandTest, EveryNameWithAnyValueOfItsTypeDecodesToThatName) {
    const std::pair<ValueType, std::vector<std::pair<std::string, SimValue>>> samples[] = {
        {ValueType::Bool, {{"R", true}, {"S", false}}},
        {ValueType::Int,
         {{"0", std::int64_t{0}}, {"8", std::int64_t{8}}, {"65535", std::int64_t{65535}}}},
        {ValueType::Float,
         {{"1", 1.0},
          {"1.5", 1.5},
          {"-2.5", -2.5},
          {"0.001", 0.001},
          {"1E+09", 1e9},
          {"-1E-05", -1e-05}}},
    };
    int checked = 0;
    for (const auto& [name, command] : cmds::all()) {
        // Asserted because the type is dereferenced below to pick the samples.
        ASSERT_TRUE(command->typ());
        const auto plain = parseCommand(name);
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(plain->command->name(), name);
        EXPECT_FALSE(plain->value) << name;
        for (const auto& [type, values] : samples) {
            if (type != *command->typ()) continue;
            for (const auto& [text, value] : values) {
                const auto parsed = parseCommand(name + text);
                ASSERT_TRUE(parsed) << name << text;
                EXPECT_EQ(parsed->command->name(), name) << name << text;
                EXPECT_EQ(parsed->value, value) << name << text;
            }
        }
        ++checked;
    }
    // Pins the size of the vocabulary: adding or removing a command means changing this number.
    EXPECT_EQ(checked, 158);
}

TEST(ParseCommandTest, RejectsWhatNoNameFits) {
    // The value must suit the name's type in full: L takes R or S but not 1 or RR, GE takes no
    // minus sign, and LCT takes neither a decimal comma nor INF or NAN.
    for (const char* bad :
         {"", "XYZ", "LCTX", "LCT1,5", "LRR", "GE-1", "GEX", "LCTINF", "LCTNAN", "GD5", "L1"}) {
        EXPECT_FALSE(parseCommand(bad)) << bad;
    }
    // An int beyond 16 bits is held at the top of its range.
    EXPECT_EQ(parseCommand("PP70000")->value, SimValue{std::int64_t{65535}});
}

TEST(ParseCommandTest, IgnoresTheProcessLocale) {
    std::optional<ParsedCommand> parsed;
    {
        // German writes a decimal comma, so locale-dependent code would misread 1.5 or print
        // 1,500. The result is kept outside this block and checked once the scope has ended.
        const kalvix::test::LocaleScope german("de_DE.UTF-8");
        if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 is not generated";
        parsed = parseCommand("LCT1.5");
        EXPECT_EQ(valueText(SimValue{1.5}), "1.500");
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value, SimValue{1.5});
}

TEST(EncodeTest, ChecksumsStartFromTheSeed) {
    EXPECT_EQ(encodeInt(1000), std::string("\x03\xE8\x40"));
    // Out-of-range ints are held at the nearest limit, -5 at 0 and 70000 at 65535. Replies
    // containing zero bytes need the explicit length.
    EXPECT_EQ(encodeInt(-5), std::string("\x00\x00\x55", 3));
    EXPECT_EQ(encodeInt(70000), std::string("\xFF\xFF\x53"));
    EXPECT_EQ(encodeFloat(-2.5), std::string("\xC0\x20\x00\x00\x35", 5));
    EXPECT_EQ(encodeBool(true), "\xAA");
    EXPECT_EQ(encodeBool(false), "\x55");
}

}  // namespace
}  // namespace kalvix::sim::wire
