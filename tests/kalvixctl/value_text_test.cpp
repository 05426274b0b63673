// Values on the command line and in the output, under the German locale too:
// a comma never becomes the decimal separator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/record_writer.h"
#include "formats/value_text.h"
#include "support/locale_scope.h"

namespace kalvix::ctl {
namespace {

// A missing locale is a fatal failure in SetUp, which makes gtest skip the test body. Without that
// check the cases could pass under the default locale and prove nothing about commas.
class CtlGermanLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_german.active()) << "de_DE.UTF-8 missing: run scripts/setup.sh";
    }

    // Lives as long as the fixture object, which gtest builds anew for each test, so the locale is
    // already set when SetUp asks about it.
    kalvix::test::LocaleScope _german{"de_DE.UTF-8"};
};

struct ParseCase {
    ValueType type;
    const char* text;
    // Empty means that the text has to be refused.
    std::optional<ParamValue> expected;
};

// The edge cases set the rules. An Int is decimal with an optional plus and runs from 0 to 65535,
// so "65536" and "0x10" are refused. A Float is held as a double but has to fit single precision:
// 3.4e38 passes, 3.5e38 does not.
TEST_F(CtlGermanLocale, ValuesParseByTheirCommandsType) {
    const ParseCase cases[] = {
        {ValueType::Bool, "1", true},
        {ValueType::Bool, "0", false},
        {ValueType::Bool, "TRUE", true},
        {ValueType::Bool, "false", false},
        {ValueType::Bool, "on", true},
        {ValueType::Bool, "Off", false},
        {ValueType::Bool, "2", {}},
        {ValueType::Bool, "yes", {}},
        {ValueType::Bool, "", {}},
        {ValueType::Int, "1000", std::int64_t{1000}},
        {ValueType::Int, "+7", std::int64_t{7}},
        {ValueType::Int, "65535", std::int64_t{65535}},
        {ValueType::Int, "0", std::int64_t{0}},
        {ValueType::Int, "-1", {}},
        {ValueType::Int, "65536", {}},
        {ValueType::Int, "1.5", {}},
        {ValueType::Int, "0x10", {}},
        {ValueType::Int, "12a", {}},
        {ValueType::Int, "99999999999999999999", {}},
        {ValueType::Float, "1.5", 1.5},
        {ValueType::Float, "-2.5e3", -2500.0},
        {ValueType::Float, "1500", 1500.0},
        {ValueType::Float, ".5", 0.5},
        {ValueType::Float, "1,5", {}},
        {ValueType::Float, "nan", {}},
        {ValueType::Float, "inf", {}},
        {ValueType::Float, "1e999", {}},
        {ValueType::Float, "3.4e38", 3.4e38},
        {ValueType::Float, "-3.5e38", {}},
        {ValueType::Float, "3.5e38", {}},
        {ValueType::Float, "", {}},
        {ValueType::Float, "1.5 ", {}},
        {ValueType::Str, "text", {}},
    };
    for (const auto& c : cases) {
        // A non-fatal check, so one wrong case does not hide the rest; the message names the type
        // and the text because the loop shares one line.
        EXPECT_EQ(parseValue(c.type, c.text), c.expected)
            << typeName(c.type) << " '" << c.text << "'";
    }
}

// Plain notation reaches down to 0.0001 and up to 1000000000000000.0; 0.00001 and 1e16 already
// take an exponent. Either form keeps a digit after the point, so a whole number still reads as a
// float.
TEST_F(CtlGermanLocale, FloatsPrintShortestWithADecimalPoint) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {1500.0, "1500.0"},
        {100000.0, "100000.0"},
        {-2.5, "-2.5"},
        {-0.0, "-0.0"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {0.0001, "0.0001"},
        {0.00001, "1.0e-05"},
        {1e16, "1.0e+16"},
        {1.5e20, "1.5e+20"},
        {1e15, "1000000000000000.0"},
        {static_cast<double>(3.4028235e38f), "3.4028234663852886e+38"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(formatFloat(value), text);
        // Shortest must not lose anything. 0.1f widened to double needs all of
        // 0.10000000149011612, since "0.1" would read back as a different double.
        EXPECT_EQ(parseValue(ValueType::Float, formatFloat(value)), ParamValue{value})
            << "does not read back: " << text;
    }
    EXPECT_EQ(formatValue(ReplyValue{true}), "true");
    EXPECT_EQ(formatValue(ReplyValue{std::int64_t{65535}}), "65535");
    EXPECT_EQ(formatValue(ReplyValue{std::string("Serial Number: 1003")}), "Serial Number: 1003");
}

TEST(CtlRecordWriterTest, CsvAndJsonLinesCarryTypedValues) {
    // 2026-01-02T03:04:05.678Z
    const double time = 1767323045.678;
    std::ostringstream csv;
    RecordWriter csvWriter(RecordFormat::Csv, csv);
    std::ostringstream json;
    RecordWriter jsonWriter(RecordFormat::Jsonl, json);
    csvWriter.writeHeader();
    jsonWriter.writeHeader();
    // One record feeds both writers, so any difference between the two outputs comes from the
    // format alone.
    const auto writeBoth = [&](std::optional<int> address, const char* command,
                               const ReplyValue& value) {
        Record record;
        record.time = time;
        record.address = address;
        record.command = command;
        record.value = value;
        csvWriter.write(record);
        jsonWriter.write(record);
    };
    writeBoth(3, "LCA", 1500.0);
    writeBoth(3, "L", true);
    // A record without an address has to keep its column: the CSV field stays empty and the JSON
    // member becomes null.
    writeBoth(std::nullopt, "GE", std::int64_t{4});
    writeBoth(7, "GD", std::string("a \"b\", c"));
    // Units write code page 850 (0x81 is u-umlaut); records are UTF-8.
    writeBoth(7, "GD",
              std::string("\x81"
                          "ber\x1b"));
    // Only the field with a comma and quotes gets quoted, and ESC passes through raw. The literals
    // are split before "ber" because a hex escape would take b and e as further digits.
    EXPECT_EQ(csv.str(),
              "time,address,command,value\n"
              "2026-01-02T03:04:05.678Z,3,LCA,1500.0\n"
              "2026-01-02T03:04:05.678Z,3,L,true\n"
              "2026-01-02T03:04:05.678Z,,GE,4\n"
              "2026-01-02T03:04:05.678Z,7,GD,\"a \"\"b\"\", c\"\n"
              "2026-01-02T03:04:05.678Z,7,GD,\xC3\xBC"
              "ber\x1b\n");
    EXPECT_EQ(
        json.str(),
        "{\"time\":\"2026-01-02T03:04:05.678Z\",\"address\":3,\"command\":\"LCA\",\"value\":1500.0}"
        "\n"
        "{\"time\":\"2026-01-02T03:04:05.678Z\",\"address\":3,\"command\":\"L\",\"value\":true}\n"
        "{\"time\":\"2026-01-02T03:04:05.678Z\",\"address\":null,\"command\":\"GE\",\"value\":4}\n"
        "{\"time\":\"2026-01-02T03:04:05.678Z\",\"address\":7,\"command\":\"GD\",\"value\":\"a "
        "\\\"b\\\", c\"}\n"
        "{\"time\":\"2026-01-02T03:04:05.678Z\",\"address\":7,\"command\":\"GD\",\"value\":"
        "\"\xC3\xBC"
        "ber\\u001b\"}\n");
}

}  // namespace
}  // namespace kalvix::ctl
