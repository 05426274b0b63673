// The quantity table: each row agrees with the command vocabulary and with
// itself, and settings files take exactly the ranges it gives.
#include "driver/quantities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "formats/settings_file.h"
#include "link/cmds.h"

namespace kalvix {
namespace {

// A step past either end of a range: one for integers, half a device unit
// for decimals, finer than any row's digits can show.
double stepBeyond(ValueType type) { return type == ValueType::Int ? 1.0 : 0.5; }

TEST(Quantities, EachRowAgreesWithTheVocabularyAndWithItself) {
    std::set<std::string_view> commands;
    std::set<int> filePlaces;
    for (const Quantity& row : quantities()) {
        SCOPED_TRACE(std::string(row.command));
        EXPECT_TRUE(commands.insert(row.command).second) << "a second row";
        EXPECT_TRUE(quantity(toUpperAscii(row.command)) == &row);

        const CommandPtr command = cmds::all().get(row.command);
        ASSERT_TRUE(command) << "not in the command vocabulary";
        EXPECT_EQ(command->name(), row.command) << "spelt otherwise than the vocabulary";
        EXPECT_EQ(command->typ(), std::optional(row.type));
        EXPECT_EQ(command->writeable(), row.writable);
        EXPECT_TRUE(command->state()) << "an action is no quantity";
        EXPECT_FALSE(row.label.empty());

        EXPECT_GT(row.factor, 0.0);
        const bool decimal = row.type == ValueType::Float;
        EXPECT_EQ(row.digits.has_value(), decimal) << "digits belong to decimals";
        EXPECT_EQ(!row.unit.empty(), decimal) << "the decimals are the rows in a unit";
        EXPECT_TRUE(row.type == ValueType::Float || row.factor == 1.0)
            << "a factor would turn a count or a flag into a fraction";

        const bool numberToSet = row.writable && row.type != ValueType::Bool;
        EXPECT_EQ(row.range.has_value(), numberToSet) << "a range is what an entry control takes";
        if (row.range) {
            EXPECT_LE(row.range->lowest, row.range->highest);
            const QuantityRange device = *deviceRange(row);
            EXPECT_DOUBLE_EQ(device.lowest, row.range->lowest * row.factor);
            EXPECT_DOUBLE_EQ(device.highest, row.range->highest * row.factor);
            EXPECT_TRUE(inDeviceRange(row, device.lowest));
            EXPECT_TRUE(inDeviceRange(row, device.highest));
            EXPECT_FALSE(inDeviceRange(row, device.lowest - stepBeyond(row.type)));
            EXPECT_FALSE(inDeviceRange(row, device.highest + stepBeyond(row.type)));
            EXPECT_FALSE(inDeviceRange(row, std::nan("")));
        }
        if (row.broadcast) {
            EXPECT_TRUE(row.writable) << "All Channels only sets";
        }
        if (row.savedAt > 0) {
            EXPECT_TRUE(row.writable) << "a file is applied by setting its values";
            EXPECT_TRUE(filePlaces.insert(row.savedAt).second) << "two rows share a file place";
        }
        if (row.statusBit) {
            EXPECT_EQ(row.type, ValueType::Int) << "a bit of a status word";
        }
    }
    // The laser's on state is no setting: applying a file never switches it on.
    ASSERT_TRUE(quantity("L"));
    EXPECT_EQ(quantity("L")->savedAt, 0);
    // File places run 1, 2, ... without a gap.
    EXPECT_EQ(filePlaces.empty() ? 0 : *filePlaces.rbegin(), static_cast<int>(filePlaces.size()));
    EXPECT_EQ(quantity("XYZ"), nullptr);
}

// The file takes each saved row's range in device units, both ends, and
// refuses a step beyond either, naming the range.
TEST(Quantities, SettingsFilesTakeExactlyTheTableRanges) {
    std::size_t saved = 0;
    for (const Quantity& row : quantities()) {
        if (row.savedAt == 0) continue;
        ++saved;
        SCOPED_TRACE(std::string(row.command));
        const SettingField* field = settingField(row.command);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->savedAt, row.savedAt);
        const auto range = deviceRange(row);
        if (!range) continue;
        const std::string key = "[address 3]\n" + std::string(row.command) + " = ";
        for (double inside : {range->lowest, range->highest})
            EXPECT_NO_THROW(parseSettings(key + deviceNumberText(inside, row.type) + "\n", "f"));
        for (double outside :
             {range->lowest - stepBeyond(row.type), range->highest + stepBeyond(row.type)}) {
            const std::string text = deviceNumberText(outside, row.type);
            try {
                parseSettings(key + text + "\n", "f");
                ADD_FAILURE() << text << " accepted";
            } catch (const SettingsFileError& error) {
                EXPECT_EQ(error.reason(), std::string(row.command) + " = " + text +
                                              " is out of range (" + deviceRangeText(row) + ")");
            }
        }
    }
    EXPECT_EQ(settingFields().size(), saved) << "a file holds the saved rows and nothing else";
}

}  // namespace
}  // namespace kalvix
