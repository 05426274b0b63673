/*
 * Pins the exact text produced for packed values, framed command lines, quoted bytes and
 * measurements. Packing expectations sit in one table that two tests run: once in the process's
 * current locale and once under a German one, where a decimal comma would break the wire form. The
 * framing, quoting and measurement tests compare whole strings, so a change to a single character
 * of the output shows up here.
 */
#include "link/framing.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "link/measurement.h"
#include "support/locale_scope.h"

namespace kalvix {
namespace {

struct PackCase {
    ParamValue value;
    const char* packed;
};

// Integers are clamped to 0..65535, so -1 packs as "0" and 65536 as "65535". Doubles are not
// clamped but stay within nine characters, sign included: 77777.77777 keeps three decimals, its
// negative only two, and -100000000.0, ten characters long, turns into "-1e+08".
const PackCase PACK_CASES[] = {
    {true, "R"},
    {false, "S"},
    {std::int64_t{10000}, "10000"},
    {std::int64_t{-1}, "0"},
    {std::int64_t{65536}, "65535"},
    {std::int64_t{1000000000}, "65535"},
    {std::int64_t{0}, "0"},
    {1.0, "1"},
    {1.5, "1.5"},
    {100000000.0, "100000000"},
    {1000000000.0, "1e+09"},
    {-10000000.0, "-10000000"},
    {-100000000.0, "-1e+08"},
    {77777.77777, "77777.778"},
    {-77777.77777, "-77777.78"},
    {0.0001, "0.0001"},
    {0.00001, "1e-05"},
    {1500.0, "1500"},
    {0.1, "0.1"},
};

// Runs the table in the current locale.
void expectPackTable() {
    for (const auto& c : PACK_CASES) {
        EXPECT_EQ(pack(c.value), c.packed) << "case " << c.packed;
    }
}

TEST(Packing, ValuesTakeTheirWireForm) { expectPackTable(); }

// The German locale for one test, restored afterwards.
class GermanLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed assertion here keeps the test body from running.
        if (!_german.active()) GTEST_SKIP() << "de_DE.UTF-8 not generated";
        char comma[16];
        std::snprintf(comma, sizeof comma, "%g", 1.5);
        // Proves that the C library really formats with a comma; without this check the test could
        // pass in a locale that changes nothing.
        ASSERT_STREQ(comma, "1,5") << "the locale should write a decimal comma";
    }

    test::LocaleScope _german{"de_DE.UTF-8"};
};

TEST_F(GermanLocale, PackingAndFramingIgnoreTheLocale) {
    expectPackTable();
    EXPECT_EQ(build_command_string("LCT", 1.5, 3), "03LCT1.5\r");
    EXPECT_EQ(literal(ReplyValue(1.5)), "1.5");
}

struct FrameCase {
    const char* name;
    std::optional<ParamValue> value;
    Address address;
    const char* line;
};

TEST(Framing, AddressNameValueAndCr) {
    // An absent address drops the prefix, whereas address 0 is still written as "00". An absent
    // value adds nothing between the name and the CR.
    const FrameCase cases[] = {
        {"LCT", 1.5, 3, "03LCT1.5\r"},
        {"GD", std::nullopt, 0, "00GD\r"},
        {"GMS", std::int64_t{8}, std::nullopt, "GMS8\r"},
        {"L", true, 12, "12LR\r"},
        {"lct", 1e9, 7, "07lct1e+09\r"},
        {"LCA", std::nullopt, std::nullopt, "LCA\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_command_string(c.name, c.value, c.address), c.line);
    EXPECT_EQ(build_command_string(*cmds::all().at("LCT"), 1.5, 3), "03LCT1.5\r");
}

// Single quotes are the default; double quotes take over when the text holds only a single quote,
// and with both kinds present the single one is escaped.
TEST(Diagnostics, QuotedFormEscapesLikeTheOperatorsExpect) {
    EXPECT_EQ(quotedBytes("03LCX1.5\r"), "'03LCX1.5\\r'");
    EXPECT_EQ(quotedBytes("a'b"), "\"a'b\"");
    EXPECT_EQ(quotedBytes("a'b\""), "'a\\'b\"'");
    EXPECT_EQ(quotedBytes(std::string("\x1b\xaa\\\n\t", 5)), "'\\x1b\\xaa\\\\\\n\\t'");
}

TEST(Measurement, TextAndMapForms) {
    const Measurement set("LCT", 1.5, ReplyValue(1.5), 3, 12.5);
    EXPECT_EQ(set.toString(), "<Measurement|cmd:LCT(1.5),value:1.5(float),address:3,time:12.5>");
    const Measurement read("GS", std::nullopt, ReplyValue(std::int64_t{1}), std::nullopt, 2.0);
    EXPECT_EQ(read.toString(), "<Measurement|cmd:GS,value:1(int),address:None,time:2.0>");
    const Measurement text("GVN", std::nullopt, ReplyValue(std::string("x\r")), 1, 1.0);
    EXPECT_EQ(text.toString(), "<Measurement|cmd:GVN,value:'x\\r'(str),address:1,time:1.0>");
    const auto map = Measurement("L", true, ReplyValue(false), 4, 3.0).dict();
    EXPECT_EQ(map.at("command"), "L");
    EXPECT_EQ(map.at("parameter"), "True");
    EXPECT_EQ(map.at("value"), "False");
    EXPECT_EQ(map.at("address"), "4");
    EXPECT_EQ(map.at("time"), "3.0");

    // Without a time argument the constructor stamps the current time, so it must fall between two
    // clock readings, ends included.
    const double before = secondsSinceEpoch();
    const Measurement now("GE", std::nullopt, std::nullopt, 1);
    EXPECT_GE(now.time, before);
    EXPECT_LE(now.time, secondsSinceEpoch());
}

}  // namespace
}  // namespace kalvix
