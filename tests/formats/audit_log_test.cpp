// The audit log: the line of each kind of entry, lines appended to what the
// file holds, and failures that must reach the caller.
#include "formats/audit_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace kalvix {
namespace {

// Whole lines are compared, so the key order, the nulls and the way numbers are written are all
// held fixed. A change to one of them in auditLine shows up here.
TEST(AuditLog, EachEntryIsOneJsonLine) {
    struct Case {
        const char* what;
        AuditEntry entry;
        std::string line;
    };
    // The rows share this start because they use one time and the loop passes one user and host.
    // 1797394568.1234 seconds since 1970 is 04:16:08.123 UTC on 2026-12-16; the fourth decimal
    // does not reach the line.
    const std::string head =
        R"({"time":"2026-12-16T04:16:08.123Z","user":"ana","host":"lab-7","source":)";
    // The first rows fill AuditEntry by position, so a field inserted among its members would
    // shift their values; the last two rows name their fields. Commander, client, cause and reason
    // are left out of the line when empty, while serial, command, before, requested and readBack
    // are written as null when unset. The ramp row's last true turns the decision from "sent" into
    // "stopped".
    const Case cases[] = {
        {"sent, read back",
         {1797394568.1234, "kalvixctl", 3, 1003, "LCT", ReplyValue{1500.0}, ParamValue{2000.0},
          true, "", ReplyValue{2000.0}},
         head + R"("kalvixctl","address":3,"serial":1003,"command":"LCT","before":1500.0,)"
                R"("requested":2000.0,"decision":"sent","readBack":2000.0})"},
        {"refused, with its reason quoted",
         {1797394568.1234, "panel", 7, std::nullopt, "LCT", std::nullopt, ParamValue{2500.0}, false,
          "Laser Current Target 2.500 A is above the limit \"2\"", std::nullopt},
         head + R"("panel","address":7,"serial":null,"command":"LCT","before":null,)"
                R"("requested":2500.0,"decision":"refused",)"
                R"("reason":"Laser Current Target 2.500 A is above the limit \"2\"",)"
                R"("readBack":null})"},
        {"a switch to every unit",
         {1797394568.1234, "kalvixctl", 0, std::nullopt, "L", std::nullopt, ParamValue{false}, true,
          "", std::nullopt},
         head + R"("kalvixctl","address":0,"serial":null,"command":"L","before":null,)"
                R"("requested":false,"decision":"sent","readBack":null})"},
        {"a remote write names its commander and the gateway's client after the source",
         {1797394568.1234, "gateway", 3, 1003, "LCT", ReplyValue{1500.0}, ParamValue{2500.0}, false,
          "not-allowed", std::nullopt, "line-4 \"ops\"", "kalvix-gw-1"},
         head + R"("gateway","commander":"line-4 \"ops\"","client":"kalvix-gw-1","address":3,)"
                R"("serial":1003,"command":"LCT","before":1500.0,"requested":2500.0,)"
                R"("decision":"refused","reason":"not-allowed","readBack":null})"},
        {"a ramp that stopped short of its goal",
         {1797394568.1234, "panel", 3, 1003, "LCT", ReplyValue{0.0}, ParamValue{2000.0}, true,
          "current ramp stopped at 0.300 A: the interlock is open", ReplyValue{300.0}, "", "",
          true},
         head + R"("panel","address":3,"serial":1003,"command":"LCT","before":0.0,)"
                R"("requested":2000.0,"decision":"stopped",)"
                R"("reason":"current ramp stopped at 0.300 A: the interlock is open",)"
                R"("readBack":300.0})"},
        {"an alarm's laser off names its cause after the source",
         {.time = 1797394568.1234,
          .source = "alarm",
          .address = 3,
          .serial = 1003,
          .command = "L",
          .before = ReplyValue{true},
          .requested = ParamValue{false},
          .sent = true,
          .readBack = ReplyValue{false},
          .cause = "error code 7"},
         head + R"("alarm","cause":"error code 7","address":3,"serial":1003,"command":"L",)"
                R"("before":true,"requested":false,"decision":"sent","readBack":false})"},
        {"an acknowledgement: no command, no values",
         {.time = 1797394568.1234,
          .source = "panel",
          .address = 3,
          .serial = 1003,
          .cause = "interlock open",
          .acknowledged = true},
         head + R"("panel","cause":"interlock open","address":3,"serial":1003,"command":null,)"
                R"("before":null,"requested":null,"decision":"acknowledged","readBack":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // User and host are arguments, so the expected text does not depend on who runs the test
        // or on which machine.
        EXPECT_EQ(auditLine(c.entry, "ana", "lab-7"), c.line);
    }
}

// One line is there before the log opens and two are appended. A log that truncated the file on
// opening would leave two lines instead of three.
TEST(AuditLog, AppendsToWhatTheFileHolds) {
    const test::TempFolder folder("kalvix-audit");
    const std::string file = folder.write("audit.jsonl", "{\"earlier\":1}\n");
    {
        // The inner block ends the log's life before the file is read, so the lines counted below
        // do not hang on when the stream is closed.
        AuditLog log(file);
        // The value is held as an integer and must come out as 4, where a double would be written
        // as 4.0.
        const AuditEntry entry{.source = "kalvixctl",
                               .command = "PP",
                               .requested = ParamValue{std::int64_t{4}},
                               .sent = true};
        log.append(entry);
        log.append(entry);
    }
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Must stop the test when lines are missing, because lines[2] below would then read past the
    // end.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"earlier\":1}");
    // Only the middle of the line is compared, since the user and host ahead of it are not set by
    // this test.
    EXPECT_NE(lines[2].find(R"("command":"PP","before":null,"requested":4,"decision":"sent")"),
              std::string::npos)
        << lines[2];
}

// A folder that does not exist must fail in the constructor, before an entry is ever offered to
// the log.
TEST(AuditLog, FailuresReachTheCaller) {
    EXPECT_THROW(AuditLog("/nonexistent-folder/audit.jsonl"), AuditLogError);
    // Every write to /dev/full fails as a full disk does.
    AuditLog full("/dev/full");
    // Opening /dev/full succeeds and only the write fails. A buffered stream notices that when it
    // is flushed, so append has to push the line out and check the result before it returns.
    EXPECT_THROW(full.append(AuditEntry{}), AuditLogError);
}

}  // namespace
}  // namespace kalvix
