// The panel's audit log, end to end: the window on the X display against the
// in-process simulator, driven with real keys and clicks. Every way the panel
// writes on the operator's behalf leaves one line, with the unit's value
// before and, after the next pass, its read-back; a line that cannot be
// written is shown to the operator while the write still goes out.
#include <wx/uiaction.h>

#include <fstream>
#include <functional>

#include "app/settings/settings_files.h"
#include "app/settings/settings_review.h"
#include "sim_window_fixture.h"

namespace kalvix::test {
namespace {

using sim::SimValue;

// Unit 3 ramps its current in 0.1 A steps, one every 0.25 s; unit 7 may not
// go beyond 1.5 A.
constexpr const char* AUDIT_LIMITS = R"([address 3]
ramp_step = 0.1
ramp_rate = 0.4

[address 7]
laser_current_max = 1.5
)";

// Whether `text` is `pattern`, where each '*' in the pattern stands for any text.
bool globMatches(const std::string& text, const std::string& pattern) {
    std::size_t at = 0;
    std::size_t from = 0;
    bool first = true;
    for (;;) {
        const std::size_t star = pattern.find('*', from);
        const std::string part =
            pattern.substr(from, star == std::string::npos ? star : star - from);
        if (star == std::string::npos) {
            // The last part ends the text.
            return text.size() >= at + part.size() &&
                   text.compare(text.size() - part.size(), part.size(), part) == 0 &&
                   (!first || text.size() == part.size());
        }
        const std::size_t found = text.find(part, at);
        if (found == std::string::npos || (first && found != 0)) return false;
        at = found + part.size();
        from = star + 1;
        first = false;
    }
}

class AuditWindow : public SimWindowTest {
  protected:
    void connectAuditing(const std::string& file) {
        SimWindowTest::connect(AUDIT_LIMITS, SafetySettings{}, file);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> read;
        std::ifstream in(_auditFile);
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    }
    // A line from its source on: the time, login name and host vary.
    static std::string fromSource(const std::string& line) {
        const std::size_t at = line.find("\"source\":");
        return at == std::string::npos ? line : line.substr(at);
    }
    // Applies a settings file through File > Apply settings... (Ctrl+O):
    // confirmed in its review, or, beyond the limits, its message box closed.
    void applySettings(const std::string& text, bool refused) {
        const std::string file = _dir + "/audit.settings";
        std::ofstream(file) << text;
        _frame->settingsFiles().setFileChooser([file](wxWindow*, bool) { return wxString(file); });
        bool answered = false;
        if (refused) {
            _dialogs.expect({[&](wxDialog* dialog) {
                pressReturn(dialog);
                answered = true;
            }});
        } else {
            _dialogs.expect({[&](wxDialog* dialog) {
                auto* review = dynamic_cast<SettingsReviewDialog*>(dialog);
                ASSERT_NE(review, nullptr) << "not the review";
                click(review->applyButton());
                EXPECT_TRUE(
                    waitFor([&] { return review->stage() == SettingsReviewDialog::Stage::Checked; },
                            20000));
                click(review->closeButton());
                answered = true;
            }});
        }
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator().Char('o', wxMOD_CONTROL);
        ASSERT_TRUE(waitFor([&] { return answered && !_frame->settingsFiles().review(); }, 30000));
    }

    std::string _auditFile;
};

TEST_F(AuditWindow, EveryWriteOfThePanelLeavesOneLineWithItsReadBack) {
    _auditFile = _dir + "/audit.jsonl";
    ASSERT_NO_FATAL_FAILURE(connectAuditing(_auditFile));
    struct Case {
        const char* what;
        std::function<void()> act;
        // The line from "source" on; '*' stands for any text.
        const char* line;
    };
    const Case cases[] = {
        {"a channel's field", [this] { typeInto(field(ROW_LCT, 7), "1.2"); },
         R"("source":"panel","address":7,"serial":1007,"command":"LCT","before":0.0,)"
         R"("requested":1200.0,"decision":"sent","readBack":1200.0})"},
        {"a value beyond the limits", [this] { typeInto(field(ROW_LCT, 7), "1.6"); },
         R"("source":"panel","address":7,"serial":1007,"command":"LCT","before":1200.0,)"
         R"("requested":1600.0,"decision":"refused",)"
         R"("reason":"Laser Current Target 1.600 A is above the limit 1.500 A","readBack":null})"},
        {"a channel's laser on", [this] { click(field(ROW_L, 3)); },
         R"("source":"panel","address":3,"serial":1003,"command":"L","before":false,)"
         R"("requested":true,"decision":"sent","readBack":true})"},
        // One line for the ramp, none per step; its read-back after its end.
        {"a current ramp", [this] { typeInto(field(ROW_LCT, 3), "0.5"); },
         R"("source":"panel","address":3,"serial":1003,"command":"LCT","before":0.0,)"
         R"("requested":500.0,"decision":"sent","readBack":500.0})"},
        {"a channel's laser off", [this] { click(field(ROW_L, 3)); },
         R"("source":"panel","address":3,"serial":1003,"command":"L","before":true,)"
         R"("requested":false,"decision":"sent","readBack":false})"},
        {"a ramp the interlock stops",
         [this] {
             // Its laser on again, behind the panel's back; the open
             // interlock switches it off.
             _bus->setValue(3, "L", SimValue{true});
             typeInto(field(ROW_LCT, 3), "1.5");
             ASSERT_TRUE(waitFor(
                 [this] { return std::get<double>(*_bus->value(3, "LCT")) >= 700.0; }, 30000));
             _bus->setValue(3, "GS", SimValue{std::int64_t{0}});
             ASSERT_TRUE(waitFor([this] { return !_frame->currentRamps().running(3); }, 30000));
             _bus->setValue(3, "GS", SimValue{std::int64_t{1}});
             _bus->setValue(3, "GE", SimValue{std::int64_t{0}});
         },
         R"("source":"panel","address":3,"serial":1003,"command":"LCT","before":500.0,)"
         R"("requested":1500.0,"decision":"stopped",)"
         R"("reason":"current ramp stopped at * A: the interlock is open","readBack":*.0})"},
        // Every unit at once has no one read-back.
        {"All Channels", [this] { typeInto(cell(0, ROW_PP, ALL_CHANNELS), "8"); },
         R"("source":"panel","address":0,"serial":null,"command":"PP","before":null,)"
         R"("requested":8,"decision":"sent","readBack":null})"},
        {"All Channels' laser on", [this] { click(allChannelsButton(1)); },
         R"("source":"panel","address":0,"serial":null,"command":"L","before":null,)"
         R"("requested":true,"decision":"sent","readBack":null})"},
        {"All Channels' laser off", [this] { click(allChannelsButton(0)); },
         R"("source":"panel","address":0,"serial":null,"command":"L","before":null,)"
         R"("requested":false,"decision":"sent","readBack":null})"},
        {"a settings file",
         [this] {
             // Once the grid shows what All Channels set, so does the line's "before".
             ASSERT_TRUE(waitForField(ROW_PP, 7, "8")) << fieldText(ROW_PP, 7);
             applySettings("[address 7]\nPP = 5\n", false);
         },
         R"("source":"panel","address":7,"serial":1007,"command":"PP","before":8,)"
         R"("requested":5,"decision":"sent","readBack":5})"},
        {"a settings file beyond the limits",
         [this] { applySettings("[address 7]\nLCT = 1800.0\n", true); },
         R"("source":"panel","address":7,"serial":1007,"command":"LCT","before":1200.0,)"
         R"("requested":1800.0,"decision":"refused",)"
         R"("reason":"Laser Current Target 1.800 A is above the limit 1.500 A","readBack":null})"},
        {"Restore Default Settings",
         [this] {
             _dialogs.expect({pressAltY});
             click(_frame->defaultSettingsButton());
         },
         R"("source":"panel","address":0,"serial":null,"command":"GD","before":null,)"
         R"("requested":null,"decision":"sent","readBack":null})"},
    };
    std::size_t written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.act());
        ++written;
        ASSERT_TRUE(waitFor([&] { return lines().size() >= written; }, 30000)) << "no line for it";
        const std::string line = fromSource(lines()[written - 1]);
        EXPECT_TRUE(globMatches(line, c.line)) << line;
    }
    // A line still waiting for its read-back is written when the operator
    // disconnects: with none, never lost.
    typeInto(field(ROW_LCT, 7), "1.3");
    click(_frame->disconnectButton());
    ASSERT_TRUE(waitForStatus(_("Disconnected"))) << statusText(0);
    ASSERT_TRUE(waitFor([&] { return lines().size() > written; }, 30000));
    EXPECT_TRUE(globMatches(fromSource(lines()[written]),
                            R"("source":"panel","address":7,"serial":1007,"command":"LCT",)"
                            R"("before":*,"requested":1300.0,"decision":"sent","readBack":*})"))
        << lines()[written];
    // The serial numbers came from the identities read at connect.
    EXPECT_NE(received().find("07GVN"), std::string::npos);
    // One line per write, and none besides.
    EXPECT_EQ(lines().size(), written + 1);
    for (const std::string& line : lines())
        EXPECT_TRUE(globMatches(line, R"({"time":"*Z","user":"*","host":"*","source":"panel",*})"))
            << line;
}

// Without a log the panel asks the units nothing more: their identities
// (read above, where the lines carry serial numbers) are left unread.
TEST_F(AuditWindow, WithoutALogNoIdentityIsRead) {
    ASSERT_NO_FATAL_FAILURE(SimWindowTest::connect(AUDIT_LIMITS, SafetySettings{}));
    sendMarker("1.2", "07LCT1200\r");
    EXPECT_EQ(received().find("GVN"), std::string::npos);
    EXPECT_EQ(_frame->failures().log().entries().size(), 0u);
}

TEST_F(AuditWindow, ALineThatCannotBeWrittenIsShownAndTheWriteStillGoesOut) {
    // Every write to /dev/full fails as on a full disk.
    ASSERT_NO_FATAL_FAILURE(connectAuditing("/dev/full"));
    const std::size_t failures = _frame->failures().log().entries().size();
    typeInto(field(ROW_LCT, 7), "1.2");
    EXPECT_TRUE(waitForReceived("07LCT1200\r"));
    const std::string shown =
        "The audit log cannot be written: audit log /dev/full: a line cannot be written: "
        "No space left on device";
    EXPECT_TRUE(waitFor([&] { return statusText(1) == shown; })) << statusText(1);
    const auto& entries = _frame->failures().log().entries();
    ASSERT_EQ(entries.size(), failures + 1);
    EXPECT_EQ(entries.back().message, shown);
}

}  // namespace
}  // namespace kalvix::test
