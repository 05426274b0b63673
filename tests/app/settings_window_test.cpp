// File > Save settings... and Apply settings... on the main window against a
// kalvix-sim process: the menu driven by its shortcuts, the review confirmed
// with a real click, the bytes read from the simulator's traffic log. The file
// dialog is the one part left out: the tests name the file instead.
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

#include "app/settings_files.h"
#include "app/settings_review.h"
#include "support/sim_traffic.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SettingsWindow : public WindowTest {
  protected:
    void connectAndChooseFile(const std::string& path) {
        startSim();
        openWindow();
        connectThroughTheDialog();
        _frame->settingsFiles().setFileChooser([path](wxWindow*, bool) { return wxString(path); });
    }
    // What the grid shows for a command at an address, in device units.
    DeviceValue shown(int address, const std::string& command) const {
        for (const auto& group : _frame->channelsLines()->channels())
            if (group->hasAddress(address))
                return group->line(command)->get_field(address)->get_value();
        return {};
    }
    void pressShortcut(char key) {
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator().Char(key, wxMOD_CONTROL);
    }
    std::string file(const std::string& name) const { return _dir + "/" + name; }
};

TEST_F(SettingsWindow, SavedSettingsComeBackThroughTheReview) {
    const std::string saved = file("bench.settings");
    connectAndChooseFile(saved);
    ASSERT_TRUE(waitFor([this] { return shown(20, "1TT") == DeviceValue{25.0}; }))
        << "no pass reached the grid";

    pressShortcut('s');
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(saved); }));
    const auto values = readSettingsFile(saved);
    EXPECT_EQ(values.size(), 20 * settingFields().size());

    // Another set-up, as the operator would leave it.
    ASSERT_TRUE(_frame->connection()->send_cmd_async("LCT", ParamValue{1500.0}, 3));
    ASSERT_TRUE(_frame->connection()->send_cmd_async("PP", ParamValue{std::int64_t{5}}, 7));
    ASSERT_TRUE(waitFor([this] {
        return shown(3, "LCT") == DeviceValue{1500.0} && shown(7, "PP") == DeviceValue{5LL};
    }));

    std::vector<std::vector<std::string>> rows;
    std::string beforeApply;
    std::vector<SettingDifference> remaining;
    bool reviewed = false;
    _dialogs.expect({[&](wxDialog* dialog) {
        auto* review = dynamic_cast<SettingsReviewDialog*>(dialog);
        ASSERT_NE(review, nullptr) << "not the review";
        for (long row = 0; row < review->list()->GetItemCount(); ++row) {
            rows.emplace_back();
            for (int column = 0; column < 4; ++column)
                rows.back().push_back(review->list()->GetItemText(row, column).utf8_string());
        }
        beforeApply = _sim->received();
        click(review->applyButton());
        EXPECT_TRUE(waitFor([&] { return review->stage() == SettingsReviewDialog::Stage::Checked; },
                            20000));
        remaining = review->remaining();
        EXPECT_EQ(review->message()->GetLabel(), "The drivers now report every value of the file.");
        click(review->closeButton());
        reviewed = true;
    }});
    pressShortcut('o');
    ASSERT_TRUE(waitFor([&] { return reviewed && !_frame->settingsFiles().review(); }, 30000));

    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"3", "LCT", "1500.0", "0.0"},
                                                           {"7", "PP", "5", "16"}}));
    EXPECT_EQ(occurrences(beforeApply, ESC + std::string("03LCT0\r")), 0u) << "sent before Apply";
    EXPECT_TRUE(remaining.empty());
    const std::string wire = _sim->received();
    const std::size_t lct = wire.find(ESC + std::string("03LCT0\r"));
    const std::size_t pp = wire.find(ESC + std::string("07PP16\r"));
    ASSERT_NE(lct, std::string::npos);
    ASSERT_NE(pp, std::string::npos);
    EXPECT_LT(lct, pp) << "not in address order";
    EXPECT_EQ(occurrences(wire, ESC + std::string("00")), 0u) << "a value was broadcast";
    EXPECT_EQ(shown(3, "LCT"), DeviceValue{0.0});
    EXPECT_EQ(shown(7, "PP"), DeviceValue{16LL});
}

TEST_F(SettingsWindow, ARefusedFileNamesItsLineAndSendsNothing) {
    const std::string bad = file("bad.settings");
    std::ofstream(bad) << "[address 3]\nPP = 4\n[address 21]\nPP = 4\n";
    connectAndChooseFile(bad);
    _dialogs.expect({pressReturn});
    pressShortcut('o');
    ASSERT_TRUE(waitFor([this] { return _dialogs.seen().size() == 2; }));
    const DialogSeen& box = _dialogs.seen().back();
    EXPECT_EQ(box.caption, "Apply settings");
    EXPECT_NE(box.message.find("line 3: address 21 is not a bus address (1 to 20)"),
              std::string::npos)
        << box.message;
    EXPECT_NE(box.message.find("nothing was sent"), std::string::npos) << box.message;
    EXPECT_EQ(occurrences(_sim->received(), "PP4\r"), 0u);
}

}  // namespace
}  // namespace kalvix::test
