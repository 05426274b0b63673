// The built kalvix as a user runs it from a shell without a display: help,
// usage errors, --print-config and a configuration file it cannot parse all
// end before any window would open.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"

namespace kalvix {
namespace {

using test::ProcessResult;

// Runs kalvix in `folder` without a display.
ProcessResult runKalvix(const std::vector<std::string>& args, const std::string& folder = "/") {
    return test::runProgram("/usr/bin/env", [&] {
        std::vector<std::string> argv{"-u", "DISPLAY", "-u",       "WAYLAND_DISPLAY",
                                      "-C", folder,    KALVIX_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }());
}

class InFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kalvix-invocation-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(_dir); }
    // Arguments, and the one line kalvix ends with on standard error.
    struct RefusedStart {
        std::vector<std::string> args;
        std::string err;
    };
    // Each ends with its line and status 1, before any window.
    void expectEachEndsBeforeAnyWindow(const std::vector<RefusedStart>& cases) const {
        for (const RefusedStart& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.args));
            const ProcessResult result = runKalvix(c.args, _dir);
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.out, "");
        }
    }
    void writeConfig(const std::string& text) {
        std::ofstream(std::filesystem::path(_dir) / "ventaro.conf", std::ios::binary) << text;
    }
    std::string _dir;
};

TEST(Invocation, HelpListsTheOptionsOnStandardOutput) {
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        const ProcessResult result = runKalvix({option});
        EXPECT_EQ(result.exitStatus, 0);
        for (const char* text : {"--lang", "language to be used for the application", "--port",
                                 "--print-config", "--limits", "--audit-log"})
            EXPECT_NE(result.out.find(text), std::string::npos) << text;
        EXPECT_EQ(result.err, "");
    }
}

TEST(Invocation, AnyOtherArgumentIsAUsageErrorWithStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"stray"}, {"-l"}, {"--port"}, {"-q", "--port", "sim"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult result = runKalvix(args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find("Usage: kalvix"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(InFolder, PrintConfigShowsTheFileOfTheWorkingDirectory) {
    writeConfig("[communication]\r\nport = 20 # too high, kept as written\r\nbaudrate = 19200\r\n");
    const ProcessResult result = runKalvix({"--print-config"}, _dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out,
              "{\"communication\":{\"port\":\"20\",\"baudrate\":19200},\"keylayouts\":{},"
              "\"measurethreads\":{},\"watchlists\":{}}\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(InFolder, AFileThatCannotBeParsedEndsWithItsLineBeforeAnyWindow) {
    writeConfig("[communication]\nport = 1\n[[[deep]]]\n");
    const std::string line =
        "ventaro.conf:3: section 'deep' at depth 3 has no section at depth 2 above it\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--print-config"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult result = runKalvix(args, _dir);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, line);
        EXPECT_EQ(result.out, "");
    }
}

// A limits file named on the command line or in ventaro.conf that cannot be
// used ends the panel before any window, as a configuration file does; the
// command line's wins over the configuration's.
TEST_F(InFolder, ALimitsFileThatCannotBeUsedEndsWithItsLineBeforeAnyWindow) {
    const auto write = [this](const std::string& name, const std::string& text) {
        std::ofstream(std::filesystem::path(_dir) / name) << text;
    };
    write("typo.conf", "[address 3]\nlaser_curent_max = 2\n");
    write("high.conf", "[address 3]\n\nlaser_current_max = 100001\n");
    writeConfig("[safety]\nlimits = typo.conf\n");
    const std::vector<RefusedStart> cases = {
        {{}, "typo.conf:2: unknown limit 'laser_curent_max'\n"},
        {{"--limits", "high.conf"},
         "high.conf:3: laser_current_max 100001 is beyond what Laser Current Target takes "
         "(0.000 A to 100000.000 A)\n"},
        {{"--limits", "missing.conf"}, "missing.conf: cannot be read: No such file or directory\n"},
    };
    expectEachEndsBeforeAnyWindow(cases);
}

// An audit log that cannot be opened ends the panel before any window, as a
// limits file does: a panel that cannot record its writes must not make any.
// The command line's file is the one tried, over ventaro.conf's.
TEST_F(InFolder, AnAuditLogThatCannotBeOpenedEndsWithItsLineBeforeAnyWindow) {
    writeConfig("[safety]\naudit_log = gone/audit.jsonl\n");
    const std::vector<RefusedStart> cases = {
        {{}, "audit log gone/audit.jsonl: cannot be opened: No such file or directory\n"},
        {{"--audit-log", "."}, "audit log .: cannot be opened: Is a directory\n"},
    };
    expectEachEndsBeforeAnyWindow(cases);
}

// A [safety] switch that reads as neither yes nor no ends the panel before
// any window: a switch meant on must never silently stay off.
TEST_F(InFolder, ASafetySwitchThatIsNoneEndsWithItsLineBeforeAnyWindow) {
    writeConfig("[safety]\nconfirm_laser_on = yess\n");
    const ProcessResult result = runKalvix({}, _dir);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "ventaro.conf:2: [safety] confirm_laser_on must be yes or no, not 'yess'\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace kalvix
