// kalvixctl save and apply against the simulator: the round trip of a bus's
// set-up through a settings file, and files that must send nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ctl_files_fixture.h"
#include "formats/settings_file.h"
#include "sim/simulator.h"
#include "support/sim_traffic.h"
#include "support/temp_folder.h"

namespace kalvix::ctl::test {
namespace {

using sim::SimValue;
using Args = std::vector<std::string>;

// Adds to the shared fixture a view of the simulator's log that leaves queries out, so a test can
// tell reading a unit from changing it.
class CtlSettingsTest : public CtlFilesTest {
  protected:
    CtlSettingsTest() : CtlFilesTest("kalvix-settings") {}

    // The lines that carry a value (digits after the command), in order;
    // the switch to binary replies aside.
    std::vector<std::string> valueLines() const {
        // The search starts at index 4 to pass over the address and a digit that opens a command,
        // as in "031TT". In "03LCT1500\r" it finds the 1 at index 5, before the final "\r", and
        // the line is kept. In "03LCT\r" it finds nothing, and npos is never below size() - 1, so
        // the query is dropped.
        std::vector<std::string> lines;
        for (const std::string& line : kalvix::test::commandLines(_sim.log().received()))
            if (line.find("GMS") == std::string::npos &&
                line.find_first_of("0123456789.", 4) < line.size() - 1)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(CtlSettingsTest, SavedSettingsComeBackAfterAChangeAndAnApply) {
    _sim.setValue(3, "LCT", SimValue{1500.0});
    _sim.setValue(3, "PL", SimValue{true});
    _sim.setValue(7, "PP", SimValue{std::int64_t{5}});
    _sim.setValue(7, "LMW", SimValue{250.5});
    _sim.setValue(7, "L", SimValue{true});
    const std::string file = (_folder / "bench.settings").string();

    const CtlResult save = ctl({"save", file});
    ASSERT_EQ(save.exitStatus, 0) << save.err;
    const auto saved = readSettingsFile(file);
    // One entry for each setting field of each of the two units, changed or not.
    EXPECT_EQ(saved.size(), 2 * settingFields().size());
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[address 3]\nLCT = 1500.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LMW = 250.5\n"), std::string::npos) << text;
    // The leading newline ties the match to the whole name; without it a "PL =" line would match
    // as well.
    EXPECT_EQ(text.find("\nL ="), std::string::npos) << "the laser's on state was saved";

    _sim.setValue(3, "LCT", SimValue{100.0});
    _sim.setValue(7, "PP", SimValue{std::int64_t{9}});
    // The laser was on when the file was saved. Switched off here, it would show up below if apply
    // restored it.
    _sim.setValue(7, "L", SimValue{false});

    // Without --yes: the differences, and not one value sent.
    _sim.log().clear();
    // The log was cleared first, so what save sent does not count here.
    const CtlResult dry = ctl({"apply", file});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    EXPECT_EQ(dry.out, "3 LCT: 100.0 -> 1500.0\n7 PP: 9 -> 5\n");
    EXPECT_EQ(valueLines(), std::vector<std::string>{});
    EXPECT_EQ(_sim.value(3, "LCT"), SimValue{100.0});

    _sim.log().clear();
    const CtlResult apply = ctl({"apply", file, "--yes"});
    EXPECT_EQ(apply.exitStatus, 0) << apply.err;
    EXPECT_EQ(apply.out, dry.out);
    // Addressed, in address order, only what differed.
    EXPECT_EQ(valueLines(), (std::vector<std::string>{"03LCT1500\r", "07PP5\r"}));
    EXPECT_EQ(_sim.value(3, "LCT"), SimValue{1500.0});
    EXPECT_EQ(_sim.value(7, "PP"), SimValue{std::int64_t{5}});
    EXPECT_EQ(_sim.value(7, "L"), SimValue{false}) << "a settings file switched a laser on";

    // A second dry run compares the file with the units again, so empty output confirms that both
    // values arrived.
    EXPECT_EQ(ctl({"apply", file}).out, "") << "nothing differs any more";
}

TEST_F(CtlSettingsTest, AFileForAMissingUnitAppliesTheRestAndFails) {
    const std::string file =
        write("missing.settings", "[address 3]\nPP = 4\n[address 5]\nPP = 4\n");
    const CtlResult apply = ctl({"apply", file, "--yes"});
    EXPECT_EQ(apply.exitStatus, 1);
    // Unit 5 has no current value to show, so a dash stands in its place. Unit 3's change still
    // goes out, though the run ends with status 1.
    EXPECT_EQ(apply.out, "3 PP: 16 -> 4\n5 PP: - -> 4\n");
    EXPECT_NE(apply.err.find("no unit at address 5"), std::string::npos) << apply.err;
    EXPECT_EQ(_sim.value(3, "PP"), SimValue{std::int64_t{4}});
}

// The reasons themselves are the driver layer's table; here what matters is
// that a refused file never reaches the line.
TEST_F(CtlSettingsTest, ARefusedFileSendsNoByte) {
    // Each pair is a file's text and the message expected after its path. The first two begin with
    // a valid PP line, so a tool that applied line by line would already have sent something.
    const std::vector<std::pair<std::string, std::string>> files{
        {"[address 3]\nPP = 4\nFOO = 1\n", ":3: unknown command 'FOO'"},
        {"[address 3]\nPP = 4\n[address 21]\nPP = 4\n",
         ":3: address 21 is not a bus address (1 to 20)"},
        {"[address 3]\nLCT = 1,5\n", ":2: LCT takes one value, not a list"},
    };
    for (const auto& [text, reason] : files) {
        SCOPED_TRACE(text);
        _sim.log().clear();
        const std::string file = write("bad.settings", text);
        const CtlResult apply = ctl({"apply", file, "--yes"});
        // A refused file gives 2, unlike the 1 for a unit that does not answer.
        EXPECT_EQ(apply.exitStatus, 2);
        EXPECT_EQ(apply.out, "");
        EXPECT_EQ(apply.err, "kalvixctl: " + file + reason + "\n");
        // The whole log is checked, not valueLines(), which would hide queries: the file must be
        // refused before even a detection starts.
        EXPECT_EQ(_sim.log().received(), "");
    }
}

}  // namespace
}  // namespace kalvix::ctl::test
