// File > Save settings... and Apply settings... on the main window against a
// kalvix-sim process: the menu driven by its shortcuts, the review confirmed
// with a real click, the bytes read from the simulator's traffic log. The file
// dialog is the one part left out: the tests name the file instead.
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/settings/settings_files.h"
#include "app/settings/settings_review.h"
#include "support/sim_traffic.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

// Drives saving and applying settings through the real window and compares what the file holds,
// what the review and the grid show, and what bytes the simulator received. The fixture starts the
// simulator, connects the window and puts a fixed path in place of the file chooser. What a dialog
// shows is gathered in a handler queued with _dialogs.expect before the shortcut is pressed, and
// is mostly checked once the dialog has gone. occurrences searches the traffic log for a sequence,
// overlapping hits included, so a count of 0 means the value was not sent.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SettingsWindow : public WindowTest {
  protected:
    // The order matters: the simulator has to run before the connect, and _frame has to exist
    // before it can take the chooser. The lambda holds its own copy of the path because it
    // outlives this call, and it ignores its flag, so saving and opening both get the same file.
    void connectAndChooseFile(const std::string& path) {
        startSim();
        openWindow();
        connectThroughTheDialog();
        _frame->settingsFiles().setFileChooser([path](wxWindow*, bool) { return wxString(path); });
    }
    // What the grid shows for a command at an address, in device units.
    DeviceValue shown(int address, const std::string& command) const {
        // An address that no group has gives an empty DeviceValue, so a wait on shown() goes on
        // waiting instead of failing on a missing line.
        for (const auto& group : _frame->channelsLines()->channels())
            if (group->hasAddress(address))
                return group->line(command)->getField(address)->get_value();
        return {};
    }
    // A simulated key goes to whatever window has the focus, hence the wait for the frame to be
    // active. A failed wait ends this helper alone: the key is not sent and the calling test runs
    // on to its own wait.
    void pressShortcut(char key) {
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator().Char(key, wxMOD_CONTROL);
    }
    std::string file(const std::string& name) const { return _dir + "/" + name; }
    // The review's rows, every column's text.
    static std::vector<std::vector<std::string>> rowsOf(const SettingsReviewDialog& review) {
        std::vector<std::vector<std::string>> rows;
        wxListCtrl* list = review.list();
        for (long row = 0; row < list->GetItemCount(); ++row) {
            rows.emplace_back();
            for (int column = 0; column < list->GetColumnCount(); ++column)
                rows.back().push_back(list->GetItemText(row, column).utf8_string());
        }
        return rows;
    }
};

TEST_F(SettingsWindow, SavedSettingsComeBackThroughTheReview) {
    const std::string saved = file("bench.settings");
    connectAndChooseFile(saved);
    // Address 20 is the highest on the bus; a target of 25.0 there shows that values from the
    // drivers have reached the grid before the save is asked for.
    ASSERT_TRUE(waitFor([this] { return shown(20, "1TT") == DeviceValue{25.0}; }))
        << "no pass reached the grid";

    pressShortcut('s');
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(saved); }));
    const auto values = readSettingsFile(saved);
    // One value for each setting field at each of the 20 addresses.
    EXPECT_EQ(values.size(), 20 * settingFields().size());

    // Another set-up, as the operator would leave it.
    ASSERT_TRUE(_frame->connection()->send_cmd_async("LCT", ParamValue{1500.0}, 3));
    ASSERT_TRUE(_frame->connection()->send_cmd_async("PP", ParamValue{std::int64_t{5}}, 7));
    // The review's "Now" column is expected to hold these two values, so the grid must show both
    // before the file is opened.
    ASSERT_TRUE(waitFor([this] {
        return shown(3, "LCT") == DeviceValue{1500.0} && shown(7, "PP") == DeviceValue{5LL};
    }));

    std::vector<std::vector<std::string>> rows;
    std::string beforeApply;
    std::vector<SettingDifference> remaining;
    // Set at the end of the handler. An ASSERT inside the lambda leaves the lambda alone, so this
    // flag is what tells the test that the handler ran to its end.
    bool reviewed = false;
    _dialogs.expect({[&](wxDialog* dialog) {
        auto* review = dynamic_cast<SettingsReviewDialog*>(dialog);
        ASSERT_NE(review, nullptr) << "not the review";
        rows = rowsOf(*review);
        // Taken before the click on Apply, so that a value sent too early can be told from one
        // sent by Apply.
        beforeApply = _sim->received();
        click(review->applyButton());
        EXPECT_TRUE(waitFor([&] { return review->stage() == SettingsReviewDialog::Stage::Checked; },
                            20000));
        // Copied out while the review is still open, since the dialog is gone by the time the test
        // checks it.
        remaining = review->remaining();
        EXPECT_EQ(review->message()->GetLabel(), "The drivers now report every value of the file.");
        click(review->closeButton());
        reviewed = true;
    }});
    pressShortcut('o');
    ASSERT_TRUE(waitFor([&] { return reviewed && !_frame->settingsFiles().review(); }, 30000));

    // Out of all the values in the file, just the two that were changed are listed. LCT went from
    // 1500.0 to the file's 0.0 in device units, shown as 1.500 A and 0.000 A.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"3", "Laser Current Target", "1.500 A", "0.000 A", "LCT"},
                        {"7", "Pilot laser level (16 = 100%)", "5", "16", "PP"}}));
    EXPECT_EQ(occurrences(beforeApply, ESC + std::string("03LCT0\r")), 0u) << "sent before Apply";
    EXPECT_TRUE(remaining.empty());
    const std::string wire = _sim->received();
    // A command on the wire is ESC, the address in two digits, the name with its value, and a
    // carriage return. The positions found here are compared below to check the order of sending.
    const std::size_t lct = wire.find(ESC + std::string("03LCT0\r"));
    const std::size_t pp = wire.find(ESC + std::string("07PP16\r"));
    ASSERT_NE(lct, std::string::npos);
    ASSERT_NE(pp, std::string::npos);
    EXPECT_LT(lct, pp) << "not in address order";
    EXPECT_EQ(occurrences(wire, ESC + std::string("00")), 0u) << "a value was broadcast";
    EXPECT_EQ(shown(3, "LCT"), DeviceValue{0.0});
    EXPECT_EQ(shown(7, "PP"), DeviceValue{16LL});
}

// The review names each value as the grid shows it, in the language and the
// number format of the panel; the file keeps its own form in every language.
TEST_F(SettingsWindow, TheReviewShowsEachValueAsTheGridDoes) {
    using Rows = std::vector<std::vector<std::string>>;
    const std::string applied = file("site.settings");
    // The values are in device units, so 1250.0 has to appear as 1.250 A. The unnamed stream
    // closes at the end of the statement, which puts the whole text on disk before the panel reads
    // it.
    std::ofstream(applied) << "[address 4]\nLCT = 1250.0\n1TT = 30.5\nPP = 8\nLG = true\n";
    const struct Language {
        bool german;
        Rows header;
        Rows rows;
    } languages[] = {
        {false,
         {{"Address", "Setting", "Now", "New", "Command"}},
         {{"4", "Laser Current Target", "0.000 A", "1.250 A", "LCT"},
          {"4", "Laser Temperature Target", "25.00 \u00b0C", "30.50 \u00b0C", "1TT"},
          {"4", "Pilot laser level (16 = 100%)", "16", "8", "PP"},
          {"4", "Gated Mode (for triggering)", "OFF", "ON", "LG"}}},
        {true,
         {{"Adresse", "Einstellung", "Jetzt", "Neu", "Befehl"}},
         {{"4", "Laserstrom Soll", "0,000 A", "1,250 A", "LCT"},
          {"4", "Lasertemperatur Soll", "25,00 \u00b0C", "30,50 \u00b0C", "1TT"},
          {"4", "Pilotlaser-Stufe (16 = 100%)", "16", "8", "PP"},
          {"4", "Gate-Betrieb (zum Triggern)", "AUS", "EIN", "LG"}}},
    };
    // One simulator serves both rounds. As neither round applies anything, the second finds the
    // same present values as the first, and both tables can expect the same "Now" figures.
    startSim();
    for (const Language& language : languages) {
        SCOPED_TRACE(language.german ? "German" : "English");
        // Entered before the window is built, so that its texts are looked up in German, and left
        // at the end of the round, after the window has gone.
        std::optional<GermanScope> german;
        if (language.german) german.emplace();
        openWindow();
        connectThroughTheDialog();
        const std::string saved = file(language.german ? "de.settings" : "en.settings");
        _frame->settingsFiles().setFileChooser(
            [&](wxWindow*, bool save) { return wxString(save ? saved : applied); });
        ASSERT_TRUE(waitFor([this] { return shown(4, "1TT") == DeviceValue{25.0}; }))
            << "no pass reached the grid";

        Rows header, rows;
        _dialogs.expect({[&](wxDialog* dialog) {
            auto* review = dynamic_cast<SettingsReviewDialog*>(dialog);
            ASSERT_NE(review, nullptr) << "not the review";
            // The header becomes a table of one row, so that it compares with the same type as the
            // rows.
            header.emplace_back();
            for (int column = 0; column < review->list()->GetColumnCount(); ++column) {
                wxListItem item;
                item.SetMask(wxLIST_MASK_TEXT);
                review->list()->GetColumn(column, item);
                header.back().push_back(item.GetText().utf8_string());
            }
            rows = rowsOf(*review);
            click(review->closeButton());
        }});
        pressShortcut('o');
        // Filled rows show that the handler ran, and a null review() that the dialog has closed
        // again.
        ASSERT_TRUE(waitFor([&] { return !rows.empty() && !_frame->settingsFiles().review(); }))
            << "the review did not come and go";
        EXPECT_EQ(header, language.header);
        EXPECT_EQ(rows, language.rows);
        EXPECT_EQ(occurrences(_sim->received(), "04LCT1250\r"), 0u) << "sent without Apply";

        // What the file holds is the same in every language: device values
        // with a decimal point.
        pressShortcut('s');
        // Each language saves under a name of its own; with a shared name the English file would
        // satisfy the German wait.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(saved); }));
        std::stringstream text;
        text << std::ifstream(saved).rdbuf();
        // LCT = 0.0 instead of 1250.0 also shows that closing the review left the settings as they
        // were.
        EXPECT_NE(text.str().find("[address 4]\nLCT = 0.0\nLCB = 0.0\n1TT = 25.0\n"),
                  std::string::npos)
            << text.str();

        // Destroy() on a top-level window is carried out later from the event loop, so the next
        // round waits until the frame has really gone.
        _frame->Destroy();
        ASSERT_TRUE(waitFor([this] { return !_frame; }));
    }
}

TEST_F(SettingsWindow, ARefusedFileNamesItsLineAndSendsNothing) {
    const std::string bad = file("bad.settings");
    std::ofstream(bad) << "[address 3]\nPP = 4\n[address 21]\nPP = 4\n";
    connectAndChooseFile(bad);
    _dialogs.expect({pressReturn});
    pressShortcut('o');
    // The connect dialog was the first one seen; the message box is the second, closed by the
    // queued Return key.
    ASSERT_TRUE(waitFor([this] { return _dialogs.seen().size() == 2; }));
    const DialogSeen& box = _dialogs.seen().back();
    EXPECT_EQ(box.caption, "Apply Settings");
    EXPECT_NE(box.message.find("line 3: address 21 is not a bus address (1 to 20)"),
              std::string::npos)
        << box.message;
    EXPECT_NE(box.message.find("nothing was sent"), std::string::npos) << box.message;
    // Searched without an address, so a PP4 sent to any unit would count.
    EXPECT_EQ(occurrences(_sim->received(), "PP4\r"), 0u);
}

}  // namespace
}  // namespace kalvix::test
