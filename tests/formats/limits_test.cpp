// The limits file: what a good file gives each unit, the line and reason a
// bad one is refused with, and which values a unit's limits refuse.
#include "formats/limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kalvix {
namespace {

// Shared by the lookup test and the check test. Currents are in amperes here, while Limits::check
// gets them in thousandths of that: 2.000 in the file is compared as 2000.0. Changing a number
// means changing the expected messages further down.
const std::string EXAMPLE = R"(# two units limited
[serial 104233]
laser_current_max = 2.000
bias_current_max = 0.1
temperature_min = 20
temperature_max = 30.5
tec_window = 0.2
settle_time = 5
ramp_step = 0.100
ramp_rate = 0.5
remote_write = lct, 1TT

[address 3]
laser_current_max = 1.5
)";

TEST(LimitsFile, AUnitIsFoundBySerialFirstThenByAddress) {
    const Limits limits = Limits::parse(EXAMPLE, "limits.conf");
    // Both sections match this unit, the first by serial and the second by address. The serial
    // wins, so the current limit is 2.0 and not the 1.5 of address 3.
    const UnitLimits* bySerial = limits.unit(104233, 3);
    ASSERT_NE(bySerial, nullptr);
    // The values stay in the units of the file. Exact comparison works because the same decimal
    // text gives the same double in the file and in the code.
    EXPECT_EQ(bySerial->laserCurrentMax, 2.0);
    EXPECT_EQ(bySerial->biasCurrentMax, 0.1);
    EXPECT_EQ(bySerial->temperatureMin, 20.0);
    EXPECT_EQ(bySerial->temperatureMax, 30.5);
    EXPECT_EQ(bySerial->tecWindow, 0.2);
    EXPECT_EQ(bySerial->settleTime, 5.0);
    EXPECT_EQ(bySerial->rampStep, 0.1);
    EXPECT_EQ(bySerial->rampRate, 0.5);
    // The file says lct; names are kept in capitals and in the order they are listed.
    EXPECT_EQ(bySerial->remoteWrite, (std::vector<std::string>{"LCT", "1TT"}));

    // No section has serial 555, so the address decides.
    const UnitLimits* byAddress = limits.unit(555, 3);
    ASSERT_NE(byAddress, nullptr);
    EXPECT_EQ(byAddress->laserCurrentMax, 1.5);
    // A limit that the section leaves out is empty, not zero, and nothing is filled in from the
    // other section.
    EXPECT_FALSE(byAddress->rampStep);
    EXPECT_TRUE(byAddress->remoteWrite.empty());
    // Compares pointers: both lookups must lead to the same entry inside limits, which therefore
    // has to outlive them.
    EXPECT_EQ(limits.unit(std::nullopt, 3), byAddress);

    // A unit without a section gives a null pointer, and so does one whose serial and address are
    // both unknown.
    EXPECT_EQ(limits.unit(555, 4), nullptr);
    EXPECT_EQ(limits.unit(std::nullopt, std::nullopt), nullptr);
    EXPECT_TRUE(Limits::parse("# nothing limited\n", "limits.conf").empty());
}

TEST(LimitsFile, ABadFileIsRefusedWithItsLineAndReason) {
    struct Case {
        const char* text;
        const char* what;
    };
    // A value is checked before its partner is looked for: settle_time = 0 on its own is refused
    // for the zero, not for the missing tec_window. When only one key of a pair is there, the line
    // is that of the key present. Numbers must be plain decimals, so inf and 1e3 are refused, and
    // so is 2,5 with its comma.
    const Case cases[] = {
        {"laser_current_max = 2\n", "limits.conf:1: 'laser_current_max' stands outside"},
        {"[unit 3]\n", "limits.conf:1: unknown section 'unit 3'"},
        {"[address 21]\n", "limits.conf:1: 'address 21' needs a bus address from 1 to 20"},
        {"[address 0]\n", "limits.conf:1: 'address 0' needs a bus address"},
        {"[serial abc]\n", "limits.conf:1: 'serial abc' needs a serial number"},
        {"[address 3]\nlaser_curent_max = 2\n", "limits.conf:2: unknown limit 'laser_curent_max'"},
        {"[address 3]\nlaser_current_max = 2,5\n", "limits.conf:2: laser_current_max is not a"},
        {"[address 3]\nlaser_current_max = inf\n", "limits.conf:2: laser_current_max is not a"},
        {"[address 3]\nlaser_current_max = 1e3\n", "limits.conf:2: laser_current_max is not a"},
        {"[address 3]\n\nlaser_current_max = 100000.5\n",
         "limits.conf:3: laser_current_max 100000.5 is beyond what Laser Current Target takes "
         "(0.000 A to 100000.000 A)"},
        {"[address 3]\nbias_current_max = -1\n", "limits.conf:2: bias_current_max -1 is beyond"},
        {"[address 3]\ntec_window = 0\nsettle_time = 5\n",
         "limits.conf:2: tec_window must be above 0"},
        {"[address 3]\nsettle_time = 0\n", "limits.conf:2: settle_time must be above 0"},
        {"[address 3]\ntemperature_min = 30\ntemperature_max = 20\n",
         "limits.conf:3: temperature_max is below temperature_min"},
        {"[address 3]\nramp_step = 0.1\n", "limits.conf:2: ramp_step and ramp_rate go together"},
        {"[address 3]\nsettle_time = 5\n", "limits.conf:2: tec_window and settle_time go together"},
        {"[address 3]\nremote_write = LCT, LCA\n",
         "limits.conf:2: 'LCA' is not a command that can be written"},
        {"[address 3]\nremote_write = L\nremote_laser_on = sure\n",
         "limits.conf:3: remote_laser_on is yes or no, not 'sure'"},
        {"[address 3]\nremote_write = LCT\nremote_laser_on = yes\n",
         "limits.conf:3: remote_laser_on needs L in remote_write"},
        {"[address 3]\n[[x]]\n", "limits.conf:2: a unit's section holds no sections"},
        {"[address 3]\n[address 3]\n", "limits.conf:2: duplicate section"},
        {"[address 3]\nramp_rate = 1\nramp_rate = 2\n", "limits.conf:3: duplicate key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)Limits::parse(c.text, "limits.conf");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigParseError& error) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the expected text. Rows may therefore leave out the end of a long
            // message.
            EXPECT_EQ(std::string(error.what()).rfind(c.what, 0), 0u) << error.what();
        }
    }
}

// Unlike ventaro.conf, whose absence means defaults, a limits file that was asked for must exist;
// otherwise units would run without their limits unnoticed.
TEST(LimitsFile, AMissingFileIsRefusedWithItsName) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "kalvix-no-such-limits.conf";
    try {
        (void)Limits::read(path);
        FAIL() << "accepted";
    } catch (const ConfigParseError& error) {
        // The error carries the full path as it was given, not just the file's name.
        EXPECT_EQ(error.file(), path.string());
        EXPECT_NE(std::string(error.what()).find("cannot be read"), std::string::npos);
    }
}

// Others write only what the unit's section lists; the laser goes on only
// with its own key, while switching it off needs L alone.
TEST(LimitsRemoteWrite, AllowsOnlyTheListedCommandsAndLaserOnOnlyWithItsOwnKey) {
    // Address 3 may switch the laser off but not on, address 4 may do both, and address 5 has a
    // limit but no remote_write. The small l and the capital YES show that case does not matter in
    // either key.
    const Limits limits = Limits::parse(
        "[address 3]\nremote_write = LCT, L\n"
        "[address 4]\nremote_write = l\nremote_laser_on = YES\n"
        "[address 5]\nlaser_current_max = 1\n",
        "limits.conf");
    const UnitLimits* offOnly = limits.unit(std::nullopt, 3);
    const UnitLimits* onToo = limits.unit(std::nullopt, 4);
    const UnitLimits* none = limits.unit(std::nullopt, 5);
    // Stops the test if a section was not found, since the next lines dereference the pointers.
    ASSERT_TRUE(offOnly && onToo && none);
    EXPECT_FALSE(offOnly->remoteLaserOn);
    EXPECT_TRUE(onToo->remoteLaserOn);
    struct Case {
        const UnitLimits* limits;
        const char* command;
        ParamValue value;
        bool allowed;
    };
    // The type of the literal picks what ParamValue holds: 1500.0 is a number, and false or true
    // is a switch state. For L the state matters, so one unit gets both answers. A null pointer,
    // an empty list and an unknown command all mean no.
    const Case cases[] = {
        {offOnly, "LCT", 1500.0, true},  {offOnly, "lct", 1500.0, true},
        {offOnly, "LCB", 10.0, false},   {offOnly, "L", false, true},
        {offOnly, "L", true, false},     {onToo, "L", true, true},
        {onToo, "LCT", 1500.0, false},   {none, "LCT", 1500.0, false},
        {nullptr, "LCT", 1500.0, false}, {offOnly, "NOPE", 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.limits == onToo ? " at 4" : ""));
        EXPECT_EQ(Limits::allowsRemoteWrite(c.limits, c.command, c.value), c.allowed);
    }
}

TEST(LimitsCheck, RefusesBeyondTheLimitInDeviceUnitsAndAllowsTheLimitItself) {
    const Limits limits = Limits::parse(EXAMPLE, "limits.conf");
    // Found by serial alone, so this is the section with the temperature limits.
    const UnitLimits* unit = limits.unit(104233, std::nullopt);
    struct Case {
        const char* command;
        double deviceValue;
        std::optional<std::string> refusal;
    };
    // The value is converted before it is printed: 2001.0 gives 2.001 A, and 100.5 gives 0.1005 A,
    // shown as 0.101 A. Temperatures are not scaled. PP and L have no limit in the section and
    // pass. The degree sign is split from the C in the source because \xb0C would be read as one
    // longer hex number.
    const Case cases[] = {
        {"LCT", 2000.0, std::nullopt},
        {"LCT", 2001.0, "Laser Current Target 2.001 A is above the limit 2.000 A"},
        {"lct", 15000.0, "Laser Current Target 15.000 A is above the limit 2.000 A"},
        {"LCB", 100.0, std::nullopt},
        {"LCB", 100.5, "Laser Bias Current 0.101 A is above the limit 0.100 A"},
        {"1TT", 20.0, std::nullopt},
        {"1TT", 30.5, std::nullopt},
        {"1TT", 19.99,
         "Laser Temperature Target 19.99 \xc2\xb0"
         "C is below the limit 20.00 \xc2\xb0"
         "C"},
        {"1TT", 31.0,
         "Laser Temperature Target 31.00 \xc2\xb0"
         "C is above the limit 30.50 \xc2\xb0"
         "C"},
        {"PP", 65534.0, std::nullopt},
        {"L", 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.deviceValue));
        const auto refusal = Limits::check(unit, c.command, c.deviceValue);
        // An assertion rather than an expectation, so that *c.refusal below is not reached when
        // the row holds no text.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
        if (refusal) {
            EXPECT_EQ(describeRefusal(*refusal), *c.refusal);
        }
    }
    // A value typed as the limit passes after its trip through single precision.
    const Limits odd = Limits::parse("[address 1]\nlaser_current_max = 1.234567\n", "l.conf");
    // 1234.567 has no exact single-precision form; the nearest one is about 1234.567017, slightly
    // above the limit. A plain comparison in double precision would refuse the limit itself.
    EXPECT_FALSE(
        Limits::check(odd.unit(std::nullopt, 1), "LCT", static_cast<float>(1.234567 * 1000.0)));
    // Without a section there is nothing to compare with, so even 1e9 passes. For remote writes a
    // null pointer means the opposite: allowsRemoteWrite refuses.
    EXPECT_FALSE(Limits::check(nullptr, "LCT", 1e9));
}

}  // namespace
}  // namespace kalvix
