// Settings files: what a file may hold, the text it is written as, and how a
// file compares with what the channels report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/settings_file.h"
#include "support/locale_scope.h"

namespace kalvix {
namespace {

// Every refusal names the line to blame and says why; none lets a value through.
TEST(SettingsFile, EachBadLineIsRefusedWithItsLineAndReason) {
    struct Case {
        const char* what;
        std::string text;
        int line;
        std::string reason;  // a part of the reason
    };
    const std::vector<Case> cases{
        {"unknown command", "[address 3]\nLCT = 1.0\nXYZ = 1\n", 3, "unknown command 'XYZ'"},
        {"the laser's on state", "[address 3]\nL = true\n", 2, "'L' is no setting"},
        {"a reading, no setting", "[address 3]\nLCA = 1.0\n", 2, "'LCA' is no setting"},
        {"address 0", "[address 3]\nPP = 1\n[address 0]\nPP = 1\n", 3,
         "address 0 is not a bus address (1 to 20)"},
        {"address 21", "[address 21]\nPP = 1\n", 1, "address 21 is not a bus address"},
        {"address twice", "[address 3]\nPP = 1\n[address 03]\nPP = 2\n", 3,
         "address 3 has two sections"},
        {"no address section", "[channel 3]\nPP = 1\n", 1, "is no address section"},
        {"key before any section", "# settings\nPP = 1\n", 2, "before the first [address N]"},
        {"nested section", "[address 3]\n[[more]]\nPP = 1\n", 2, "inside an address section"},
        {"bool with a number", "[address 3]\nLG = 2\n", 2,
         "LG takes a bool (true or false), not '2'"},
        {"int with a fraction", "[address 3]\nPP = 1.5\n", 2, "PP takes an integer, not '1.5'"},
        {"float with a comma", "[address 3]\nLCT = \"1,5\"\n", 2,
         "LCT takes a decimal number with a point, not '1,5'"},
        {"float with a word", "[address 3]\n1TT = warm\n", 2, "1TT takes a decimal number"},
        {"a list", "[address 3]\nLCT = 1, 2\n", 2, "LCT takes one value, not a list"},
        {"negative float", "[address 3]\nLCT = -1.0\n", 2,
         "LCT = -1.0 is out of range (0.0 to 100000000.0)"},
        {"float above the field", "[address 3]\n1TT = 100000.5\n", 2,
         "1TT = 100000.5 is out of range"},
        {"float beyond single precision", "[address 3]\nLMW = 1e39\n", 2, "out of range"},
        {"int above the field", "[address 3]\nPP = 65535\n", 2,
         "PP = 65535 is out of range (0 to 65534)"},
        {"negative int", "[address 3]\nLMDIC = -1\n", 2, "LMDIC = -1 is out of range"},
        {"set twice", "[address 3]\nLCT = 1.0\nlct = 2.0\n", 3, "LCT is set twice for address 3"},
        {"garbage line", "[address 3]\nPP = 1\nthis is no setting\n", 3,
         "not a key, a section or a comment"},
        {"broken section", "[address 3\nPP = 1\n", 1, "without closing bracket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parseSettings(c.text, "lab.settings");
            // ADD_FAILURE does not leave the test, so a text that is wrongly accepted is reported
            // and the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const SettingsFileError& error) {
            EXPECT_EQ(error.line(), c.line);
            // Only a part is looked for, as a reason may go on, for example with the permitted
            // range.
            EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
            // rfind with position 0 matches only at the very start, so the whole message has to
            // begin with the name passed to parseSettings and the line, such as "lab.settings:3:
            // ".
            EXPECT_EQ(
                std::string(error.what()).rfind("lab.settings:" + std::to_string(c.line) + ": ", 0),
                0u)
                << error.what();
        }
    }
}

TEST(SettingsFile, ValuesComeSortedByAddressAndFieldWithTheirLines) {
    const auto values = parseSettings(
        "# lab 2\n[address 7]\nPL = on\nLCT = 1500\n\n[Address 2]   # first channel\n"
        "  PP = 16\n  lmdic = 0\n  1TT = 25.5\n",
        "f");
    // The loop below indexes expected by the size of values, so a surplus value has to stop the
    // test here before it reads past the end.
    ASSERT_EQ(values.size(), 5u);
    // The command decides the type, not the look of the text: 1500 becomes a double for LCT, 16 an
    // integer for PP, and on a bool for PL. Keys come back in the table's spelling, lmdic as
    // LMDIC.
    const std::vector<std::tuple<int, std::string, ParamValue, int>> expected{
        {2, "1TT", 25.5, 9},
        {2, "PP", std::int64_t{16}, 7},
        {2, "LMDIC", std::int64_t{0}, 8},
        {7, "LCT", 1500.0, 4},
        {7, "PL", true, 3}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].address, std::get<0>(expected[i]));
        EXPECT_EQ(values[i].command, std::get<1>(expected[i]));
        EXPECT_EQ(values[i].value, std::get<2>(expected[i]));
        EXPECT_EQ(values[i].line, std::get<3>(expected[i]));
    }
}

// The text uses a decimal point under any locale, keeps floats as short as the
// drivers' single precision allows, and reads back to the same values.
TEST(SettingsFile, WrittenTextReadsBackUnderAGermanLocale) {
    test::LocaleScope german("de_DE.UTF-8");
    // Without the locale the numbers would get a point anyway and the test would prove nothing, so
    // it fails instead of passing idly.
    ASSERT_TRUE(german.active()) << "de_DE.UTF-8 is not generated";
    // 0.1 as a driver reports it: the float's exact value as a double.
    const std::vector<SettingValue> values{{4, "PL", false},
                                           {4, "LCT", static_cast<double>(0.1f)},
                                           {4, "PP", std::int64_t{16}},
                                           {1, "LMP", 100000000.0},
                                           {1, "LG", true},
                                           {1, "1TT", 25.25}};
    const std::string text = formatSettings(values);
    // Compared as a whole, this fixes the header, the blank line before each section and the
    // order. The widened float, about 0.1000000015, shortens to 0.1, while 100000000.0 is written
    // out without an exponent.
    EXPECT_EQ(text,
              "# Kalvix Control settings: targets and modes by bus address, in device units.\n"
              "\n[address 1]\n1TT = 25.25\nLMP = 100000000.0\nLG = true\n"
              "\n[address 4]\nLCT = 0.1\nPP = 16\nPL = false\n");
    const auto back = parseSettings(text, "f");
    ASSERT_EQ(back.size(), values.size());
    for (const SettingValue& value : back) {
        SCOPED_TRACE(value.command);
        // Looked up by address and command because formatSettings reordered the values, so
        // positions no longer correspond.
        const auto original = std::find_if(values.begin(), values.end(), [&](const auto& v) {
            return v.address == value.address && v.command == value.command;
        });
        ASSERT_NE(original, values.end());
        // Plain equality would fail for LCT: the text 0.1 reads back as the double nearest to 0.1,
        // not as the widened float it was written from.
        EXPECT_TRUE(sameSetting(original->value, value.value));
    }
}

// Writing keeps the rules of reading: L is no setting, address 0 lies outside 1 to 20, and PP
// takes no fraction. There is no file line to blame yet, hence std::invalid_argument and not
// SettingsFileError.
TEST(SettingsFile, WritingRefusesWhatAFileMayNotHold) {
    EXPECT_THROW(formatSettings({{3, "L", true}}), std::invalid_argument);
    EXPECT_THROW(formatSettings({{0, "PL", true}}), std::invalid_argument);
    EXPECT_THROW(formatSettings({{3, "PP", 1.5}}), std::invalid_argument);
}

TEST(SettingsFile, AFileThatCannotBeReadIsRefused) {
    const auto missing = std::filesystem::temp_directory_path() / "kalvix-no-such-settings";
    try {
        readSettingsFile(missing);
        ADD_FAILURE() << "accepted";
    } catch (const SettingsFileError& error) {
        EXPECT_EQ(error.line(), 0);
        EXPECT_NE(error.reason().find("cannot be read"), std::string::npos);
    }
}

// Only values that differ are listed; a float differs only beyond the
// precision the driver keeps, and an unknown value always differs.
TEST(SettingsFile, DifferencesListWhatTheChannelsReportOtherwise) {
    const auto file =
        parseSettings("[address 3]\nLCT = 0.1\nPP = 16\nLG = true\n[address 5]\nPP = 1\n", "f");
    // Of the four values in the file, LCT at 3 differs only by the rounding of a float and LG
    // agrees, which leaves PP at 3 and the unreported PP at 5.
    const auto differences = settingDifferences(
        file, [](int address, const std::string& command) -> std::optional<ParamValue> {
            if (address == 5) return std::nullopt;
            if (command == "LCT") return static_cast<double>(0.1f);
            if (command == "PP") return std::int64_t{15};
            return true;
        });
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0].address, 3);
    EXPECT_EQ(differences[0].command, "PP");
    // now is what the channel reports and wanted what the file holds; swapping them would turn 15
    // to 16 into 16 to 15.
    EXPECT_EQ(differences[0].now, ParamValue{std::int64_t{15}});
    EXPECT_EQ(differences[0].wanted, ParamValue{std::int64_t{16}});
    EXPECT_EQ(differences[1].address, 5);
    EXPECT_FALSE(differences[1].now.has_value());
}

}  // namespace
}  // namespace kalvix
