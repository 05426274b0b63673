// The command line: what it accepts, and the usage errors that name the
// offending word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/quantities.h"
#include "formats/settings_file.h"
#include "invocation.h"

namespace kalvix::ctl {
namespace {

using Args = std::vector<std::string>;

// Each parse below checks a different command word, and the fields it does not set show their
// defaults. Commands are found whatever their case: "lct" resolves to the table entry named LCT,
// and "lca" to LCA.
TEST(CtlInvocationTest, ResolvesCommandsValuesAndOptions) {
    const Invocation set = parseInvocation(
        {"--port", "/dev/ttyUSB0", "--address", "3", "--stats", "set", "lct", "1.5"});
    EXPECT_EQ(set.action, Action::Set);
    EXPECT_EQ(set.port, "/dev/ttyUSB0");
    EXPECT_EQ(set.address, 3);
    EXPECT_TRUE(set.stats);
    // This stops the test on a wrong count, because the next line indexes the first element.
    ASSERT_EQ(set.commands.size(), 1u);
    EXPECT_EQ(set.commands[0]->name(), "LCT");
    EXPECT_EQ(set.value, ParamValue{1.5});

    // An option may carry its value after "=" or as the next word; "--port=sim" tries the joined
    // form and the other options the separate one.
    const Invocation poll = parseInvocation({"--port=sim", "poll", "--addresses", "7,3",
                                             "--commands", "lca,L", "--interval", "0.5", "--count",
                                             "2", "--format", "jsonl", "--baud", "9600"});
    EXPECT_EQ(poll.action, Action::Poll);
    // Addresses come back in ascending order whatever the order typed: "7,3" gives 3, 7. Commands
    // keep the order they were given in, as the two checks below show.
    EXPECT_EQ(poll.addresses, (std::vector<int>{3, 7}));
    ASSERT_EQ(poll.commands.size(), 2u);
    EXPECT_EQ(poll.commands[0]->name(), "LCA");
    EXPECT_EQ(poll.commands[1]->name(), "L");
    EXPECT_EQ(poll.poll.intervalSeconds, 0.5);
    EXPECT_EQ(poll.poll.passes, 2);
    EXPECT_EQ(poll.poll.format, RecordFormat::Jsonl);
    EXPECT_EQ(poll.baud, 9600);
    // Reconnecting is off unless asked for. The parse on the next line has no other option, so the
    // flag alone must turn it on.
    EXPECT_FALSE(poll.poll.reconnect);
    EXPECT_TRUE(parseInvocation({"poll", "--reconnect"}).poll.reconnect);

    const Invocation apply = parseInvocation({"apply", "--yes", "lab.settings"});
    EXPECT_EQ(apply.action, Action::Apply);
    EXPECT_EQ(apply.settingsFile, "lab.settings");
    EXPECT_TRUE(apply.yes);
    EXPECT_TRUE(apply.settings.empty()) << "the file is read later, by loadSettings";

    // The panel's 19 commands by default, a negative value is not an option,
    // and "--" lets a text line start with a dash.
    EXPECT_EQ(parseInvocation({"poll"}).commands.size(), 19u);
    EXPECT_EQ(parseInvocation({"--single", "set", "1TLL", "-1.5"}).value, ParamValue{-1.5});
    EXPECT_EQ(parseInvocation({"--single", "text", "--", "-x"}).line, "-x");
    // GD is broadcast without a value word, so the parsed value stays empty rather than holding
    // some default.
    EXPECT_FALSE(parseInvocation({"--single", "broadcast", "GD"}).value);
    // Help wins over the checks for a complete command: this "get" has neither a driver command
    // nor an address, both of which are errors without --help.
    EXPECT_EQ(parseInvocation({"get", "--help"}).action, Action::Help);
}

TEST(CtlInvocationTest, MistakesAreUsageErrorsNamingTheWord) {
    const std::pair<Args, std::string> cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--address", "3", "get", "XYZ"}, "unknown driver command 'XYZ'"},
        {{"--address", "3", "set", "LCT", "1,5"}, "bad value '1,5' for LCT (float)"},
        {{"--address", "3", "set", "L", "yes"}, "bad value 'yes' for L (bool)"},
        {{"--address", "3", "set", "PP", "1.5"}, "bad value '1.5' for PP (int)"},
        {{"--address", "3", "set", "LCA", "1.0"}, "LCA takes no value"},
        {{"--address", "3", "set", "LCT"}, "set: missing argument"},
        {{"--address", "3", "get"}, "get: missing argument"},
        {{"--address", "3", "info", "x"}, "info: unexpected argument 'x'"},
        {{"get", "LCA"}, "get needs --address N or --single"},
        {{"--address", "21", "get", "LCA"}, "bad address '21' (1 to 20)"},
        {{"--address", "3", "--single", "get", "LCA"}, "--address and --single exclude each other"},
        {{"--baud", "fast", "detect"}, "bad baud rate 'fast'"},
        {{"--port"}, "--port needs a value"},
        {{"--colour", "detect"}, "unknown option '--colour'"},
        {{"--addresses", "1-3", "detect"}, "unknown option '--addresses'"},
        {{"detect", "--addresses", "0-3"}, "address 0 in '0-3' is not between 1 and 20"},
        {{"detect", "--addresses", "3-"}, "bad address list '3-'"},
        {{"poll", "--commands", "LCA,,L"}, "unknown driver command ''"},
        {{"poll", "--interval", "0,1"}, "bad interval '0,1' (0 to 86400 seconds)"},
        {{"poll", "--count", "0"}, "bad count '0' (1 or more)"},
        {{"poll", "--format", "xml"}, "bad format 'xml' (csv or jsonl)"},
        {{"--stats=yes", "detect"}, "--stats takes no value"},
        {{"save"}, "save: missing argument"},
        {{"apply", "a", "b"}, "apply: unexpected argument 'b'"},
        {{"--address", "3", "save", "f"},
         "save works on the bus; it takes no --address or --single"},
        {{"--single", "apply", "f"}, "apply works on the bus; it takes no --address or --single"},
        {{"save", "f", "--yes"}, "unknown option '--yes'"},
        {{"apply", "f", "--yes=1"}, "--yes takes no value"},
        {{"detect", "--reconnect"}, "unknown option '--reconnect'"},
    };
    // A wrong outcome is recorded without leaving the loop, so one run reports every case that
    // fails. An exception other than UsageError is not caught here and ends the test as a failure.
    for (const auto& [args, message] : cases) {
        try {
            parseInvocation(args);
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(args);
        } catch (const UsageError& error) {
            // The whole message is compared, not just a part of it, so rewording an error means
            // changing its row above.
            EXPECT_EQ(error.what(), message) << ::testing::PrintToString(args);
        }
    }
}

// set and broadcast take a panel row's values within the quantity table's
// range, as settings files do: a value a step beyond either end is refused by
// both, naming the same range.
TEST(CtlInvocationTest, ValuesBeyondAPanelRowsRangeAreRefusedAsInSettingsFiles) {
    // Counts the rows that have a range, so that the check after the loop can tell a passing test
    // from one that skipped every row.
    int checked = 0;
    for (const Quantity& row : quantities()) {
        const auto range = deviceRange(row);
        if (!range) continue;
        ++checked;
        const std::string command(row.command);
        SCOPED_TRACE(command);
        // Both ends belong to the range: the lowest and the highest value must each be accepted by
        // set and by broadcast.
        for (double inside : {range->lowest, range->highest}) {
            const std::string text = deviceNumberText(inside, row.type);
            EXPECT_NO_THROW(parseInvocation({"--single", "set", command, text})) << text;
            EXPECT_NO_THROW(parseInvocation({"broadcast", command, text})) << text;
        }
        // An int row needs a whole step, since a fraction would be refused as a bad int before its
        // range mattered. With a highest value of 10, an int row tries 11 and any other row 10.5.
        const double step = row.type == ValueType::Int ? 1.0 : 0.5;
        for (double outside : {range->lowest - step, range->highest + step}) {
            const std::string text = deviceNumberText(outside, row.type);
            // Built from the same text that is passed on the command line, so the number in the
            // message must match what was typed digit for digit.
            const std::string reason =
                command + " = " + text + " is out of range (" + deviceRangeText(row) + ")";
            // Neither form names a unit address: --single stands in for it with set, and broadcast
            // needs none. The range is therefore the only thing left to refuse.
            for (const Args& args :
                 {Args{"--single", "set", command, text}, Args{"broadcast", command, text}}) {
                try {
                    parseInvocation(args);
                    ADD_FAILURE() << "accepted: " << ::testing::PrintToString(args);
                } catch (const UsageError& error) {
                    EXPECT_EQ(error.what(), reason);
                }
            }
            // Rows with savedAt 0 skip the settings file half. Both command line forms have
            // already been checked for them at this point.
            if (row.savedAt == 0) continue;
            try {
                // A minimal settings file: one section for address 3 holding the one value out of
                // range, with "f" as the file's name. Its reason must equal the command line's
                // whole message.
                parseSettings("[address 3]\n" + command + " = " + text + "\n", "f");
                ADD_FAILURE() << "the settings file accepted " << text;
            } catch (const SettingsFileError& error) {
                EXPECT_EQ(error.reason(), reason);
            }
        }
    }
    EXPECT_GT(checked, 0) << "no row has a range: the check would prove nothing";
}

}  // namespace
}  // namespace kalvix::ctl
