// File > Record... and Stop recording on the main window against a kalvix-sim
// process, driven as an operator does: the menu through its keys, the file
// named by typing into GTK's own file chooser, the error box answered with a
// key. The file is read back afterwards.
#include <sys/mount.h>
#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "app/logs/recording.h"
#include "support/record_file.h"
#include "window_fixture.h"

namespace kalvix::test {
namespace {

// The key of a label's mnemonic: the letter after '&'.
char mnemonic(const wxString& label) {
    const int at = label.Find('&');
    return at == wxNOT_FOUND ? '\0' : static_cast<char>(wxTolower(label[at + 1]));
}

// Replaces the name GTK's file chooser suggests with `path` and saves.
DialogAnswerer::Answer typePath(const std::string& path) {
    return [path](wxDialog* dialog) {
        auto* chooser = dynamic_cast<wxFileDialog*>(dialog);
        ASSERT_NE(chooser, nullptr) << "not a file dialog";
        EXPECT_EQ(chooser->GetMessage(), _("Record Measurements"));
        wxUIActionSimulator keys;
        keys.Char('a', wxMOD_CONTROL);
        keys.Text(path.c_str());
        keys.Char(WXK_RETURN);
    };
}

class RecordingWindow : public WindowTest {
  protected:
    void TearDown() override {
        if (_mounted) ::umount2(_disk.c_str(), MNT_DETACH);
        WindowTest::TearDown();
    }

    void openConnected() {
        startSim();
        openWindow();
        connectThroughTheDialog();
    }

    // Opens the File menu with its key and picks the item with its key, as
    // the operator's keyboard does.
    void pick(wxMenuItem* item) {
        ASSERT_TRUE(waitFor([this] { return _frame && _frame->IsActive(); }));
        wxUIActionSimulator keys;
        keys.Char(mnemonic(_frame->GetMenuBar()->GetMenuLabel(0)), wxMOD_ALT);
        // The open menu takes the keys; the frame is no longer active then.
        waitFor([this] { return !_frame->IsActive(); }, 2000);
        keys.Char(mnemonic(item->GetItemLabel()));
    }
    // Record... with `path` typed into the file chooser.
    void record(const std::string& path, std::vector<DialogAnswerer::Answer> more = {}) {
        more.insert(more.begin(), typePath(path));
        _dialogs.expect(std::move(more));
        pick(_frame->recording().recordItem());
    }
    bool waitForFields(int count) const {
        return waitFor([&] { return _frame->statusBar()->GetFieldsCount() == count; }, 20000);
    }
    // The rows the status bar says were written, or -1.
    long long shownRows() const {
        const int field = _frame->recording().statusField();
        if (_frame->statusBar()->GetFieldsCount() <= field) return -1;
        const std::string text = statusText(field);
        const auto digits = text.find_last_not_of("0123456789");
        return digits + 1 < text.size() ? std::stoll(text.substr(digits + 1)) : -1;
    }

    // A tmpfs of one page; false when mounting is refused (not root).
    bool mountTinyDisk() {
        _disk = _dir + "/disk";
        std::filesystem::create_directories(_disk);
        _mounted = ::mount("kalvix-test", _disk.c_str(), "tmpfs", 0, "size=4k") == 0;
        return _mounted;
    }

    std::string _disk;
    bool _mounted = false;
};

TEST_F(RecordingWindow, RecordsEveryMeasurementUntilStoppedWithADecimalPointInGerman) {
    GermanScope german;
    openConnected();
    Recording& recording = _frame->recording();
    EXPECT_TRUE(recording.recordItem()->IsEnabled());
    EXPECT_FALSE(recording.stopItem()->IsEnabled());
    const int fields = _frame->statusBar()->GetFieldsCount();

    const std::string path = _dir + "/record.csv";
    record(path);
    ASSERT_TRUE(waitFor([&] { return recording.recording(); })) << "the recording never started";
    EXPECT_FALSE(recording.recordItem()->IsEnabled());
    EXPECT_TRUE(recording.stopItem()->IsEnabled());
    // Two passes over 20 units of 19 commands.
    ASSERT_TRUE(waitFor([this] { return shownRows() >= 2 * 380; }, 30000))
        << statusText(recording.statusField());
    EXPECT_EQ(statusText(recording.statusField()).rfind("Aufzeichnung record.csv, Zeilen: ", 0), 0u)
        << statusText(recording.statusField());
    EXPECT_EQ(statusText(0), "Verbunden") << "the recording's field is a field of its own";

    pick(recording.stopItem());
    ASSERT_TRUE(waitFor([&] { return !recording.recording(); }));
    EXPECT_TRUE(waitForFields(fields));
    EXPECT_TRUE(recording.recordItem()->IsEnabled());
    EXPECT_FALSE(recording.stopItem()->IsEnabled());

    const std::vector<std::string> lines = fileLines(path);
    ASSERT_GT(lines.size(), 2u * 380u);
    EXPECT_EQ(lines.front(), RECORD_HEADER);
    std::set<std::string> addresses;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(lines[i], row, RECORD_ROW)) << lines[i];
        addresses.insert(row[1]);
        // The simulator's exact values, as kalvixctl writes them.
        const std::map<std::string, std::string> exact = {
            {"1TA", "25.0"}, {"1TT", "25.0"}, {"LCA", "0.0"}, {"L", "false"}};
        if (const auto value = exact.find(row[2]); value != exact.end()) {
            EXPECT_EQ(row[3], value->second) << lines[i];
        }
    }
    EXPECT_EQ(addresses.size(), 20u);
}

TEST_F(RecordingWindow, AFullDiskStopsTheRecordingWithABoxWhilePollingGoesOn) {
    if (!mountTinyDisk()) GTEST_SKIP() << "mounting a tmpfs was refused";
    openConnected();
    Recording& recording = _frame->recording();
    const std::string path = _disk + "/record.csv";
    record(path, {pressReturn});
    ASSERT_TRUE(waitFor([this] { return _dialogs.seen().size() == 3; }, 30000)) << "no error box";
    const DialogSeen& box = _dialogs.seen()[2];
    EXPECT_EQ(box.caption, "Error");
    EXPECT_NE(box.message.find(path), std::string::npos) << box.message;
    EXPECT_NE(box.message.find(std::strerror(ENOSPC)), std::string::npos) << box.message;
    EXPECT_TRUE(waitFor([&] { return !recording.recording(); }));
    EXPECT_TRUE(recording.recordItem()->IsEnabled());
    EXPECT_FALSE(recording.stopItem()->IsEnabled());

    // Polling goes on.
    EXPECT_EQ(statusText(0), "Connected");
    const std::size_t before = _sim->received().size();
    EXPECT_TRUE(waitFor([&] { return _sim->received().size() > before + 1000; }));

    // What was written stays readable: the header and whole rows.
    const std::vector<std::string> lines = fileLines(path);
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines.front(), RECORD_HEADER);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], RECORD_ROW)) << lines[i];
}

// Items added to one menu by different features must not share a key: GTK
// would only move between them instead of picking one.
TEST_F(RecordingWindow, EveryMenuItemHasAKeyOfItsOwnInEnglishAndGerman) {
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german ? "German" : "English");
        std::optional<GermanScope> scope;
        if (german) scope.emplace();
        openWindow();
        wxMenuBar* bar = _frame->GetMenuBar();
        for (std::size_t menu = 0; menu < bar->GetMenuCount(); ++menu) {
            std::map<char, wxString> taken;
            for (wxMenuItem* item : bar->GetMenu(menu)->GetMenuItems()) {
                if (item->IsSeparator()) continue;
                const char key = mnemonic(item->GetItemLabel());
                EXPECT_NE(key, '\0') << item->GetItemLabel();
                const auto [other, added] = taken.emplace(key, item->GetItemLabel());
                EXPECT_TRUE(added) << item->GetItemLabel() << " and " << other->second;
            }
        }
        _frame->Destroy();
        ASSERT_TRUE(waitFor([this] { return !_frame; }));
    }
}

}  // namespace
}  // namespace kalvix::test
