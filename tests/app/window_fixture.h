#pragma once
// The main window on a real X display, driven with real clicks and keys:
// a kalvix-sim process serves the bus on a pty, linked from a temporary
// by-id folder that the window's port dialog lists; modal dialogs are
// answered with real keys once they are on screen.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/command_line.h"
#include "app/window/frame.h"
#include "app/window/localisation.h"
#include "support/child_process.h"
#include "support/gui/gui_support.h"

namespace kalvix::test {

// A kalvix-sim process whose port is linked as <byIdDir>/usb-kalvix-sim. It
// runs the static model, so the window shows values a test can predict; a test
// that wants moving values passes "--model laser".
class SimProcess {
  public:
    SimProcess(const std::string& folder, const std::vector<std::string>& args);
    ~SimProcess();

    const std::string& port() const { return _port; }
    // Every byte the simulator received so far, from its traffic log file.
    std::string received() const;
    // Waits (running the event loop) until `bytes` were received.
    bool waitForReceived(const std::string& bytes, int timeoutMs = 10000) const;
    // Ends the process at once: its pty goes away, as an unplugged adapter does.
    void vanish();

  private:
    std::string _logFile;
    std::string _port;
    std::unique_ptr<ChildProcess> _process;
};

// Grid rows of the commands the tests use, the "All Channels" column, and
// the group and column of an address in the window's two groups of ten.
constexpr int ROW_L = 2;
constexpr int ROW_LCA = 3;
constexpr int ROW_1TA = 4;
constexpr int ROW_GE = 8;
constexpr int ROW_LCT = 11;
constexpr int ROW_1TT = 13;
constexpr int ROW_PP = 16;
constexpr int ALL_CHANNELS = 2;
inline int group(int address) { return address <= 10 ? 0 : 1; }
inline int column(int address) { return 3 + (address - 1) % 10; }

// Where `window`'s client area is on the screen.
inline wxRect screenClientRect(wxWindow* window) {
    return wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
}

// What a screen reader reads for `window`: its ATK object's name.
std::string accessibleName(wxWindow* window);

// What the X server shows where `window` is now, as the operator sees it.
wxImage screenImage(wxWindow* window);

// What a modal dialog showed.
struct DialogSeen {
    std::string caption;
    std::string message;
};

// Answers each modal dialog with real input once it is the active window.
class DialogAnswerer : public wxModalDialogHook {
  public:
    // Gets the dialog; sends keys or clicks to it.
    using Answer = std::function<void(wxDialog*)>;

    DialogAnswerer();
    ~DialogAnswerer() override;

    // The answers for the next dialogs, in order. A dialog without an answer
    // is closed with Escape, and the test fails.
    void expect(std::vector<Answer> answers);
    const std::vector<DialogSeen>& seen() const { return _seen; }

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

  private:
    void poll();

    std::vector<Answer> _answers;
    std::vector<DialogSeen> _seen;
    wxDialog* _open = nullptr;
    bool _answered = false;
    wxTimer _timer;
};

// Keys for answering.
void pressReturn(wxDialog*);
void pressEscape(wxDialog*);
// The Yes button of a Yes/No question through its mnemonic.
void pressAltY(wxDialog*);
// The button whose mnemonic is `key`.
DialogAnswerer::Answer pressAlt(char key);

// The German catalog and locale for one test; English and the "C" locale after it.
struct GermanScope {
    GermanScope() { init_gettext("de", KALVIX_LOCALE_DIR); }
    ~GermanScope() { init_gettext(std::nullopt, KALVIX_LOCALE_DIR); }
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts kalvix-sim with these arguments (a bus of 1-20 by default) and the
    // static model unless they say otherwise.
    void startSim(std::vector<std::string> args = {"--addresses", "1-20"});
    // Builds and shows the main window; its port dialog lists what `listPorts`
    // gives, by default the by-id folder (and no device of this machine).
    void openWindow(PortLister listPorts = {});
    // Clicks Connect, picks the first port with Return and waits for "Connected".
    void connectThroughTheDialog();
    // A kalvix-sim of 20 units, the window, connected to it.
    void openConnectedWindow() {
        startSim();
        ASSERT_NO_FATAL_FAILURE(openWindow());
        ASSERT_NO_FATAL_FAILURE(connectThroughTheDialog());
    }

    std::string statusText(int field) const;
    bool waitForStatus(const wxString& text, int timeoutMs = 20000) const;
    // Clicks a button of the window with the real mouse.
    // Scrolls the grid so that `window`, one of its fields, is wholly in view.
    void scrollIntoView(wxWindow* window);
    void click(wxWindow* window);

    // A cell of the grid: group 0 or 1, grid-bag row and column.
    wxWindow* cell(int group, int row, int column) const;
    // A channel's cell, the text it shows, and a wait until it shows `text`.
    wxWindow* field(int row, int address) const {
        return cell(group(address), row, column(address));
    }
    std::string fieldText(int row, int address) const { return cellText(field(row, address)); }
    bool waitForField(int row, int address, const std::string& text, int timeoutMs = 10000) {
        return waitFor([&] { return fieldText(row, address) == text; }, timeoutMs);
    }
    // Clicks into a spin field's text, replaces it by typing and presses Enter.
    void typeInto(wxWindow* spin, const std::string& typed);
    // The text a field cell shows: a static text's label or a text entry's value.
    static std::string cellText(wxWindow* window);
    // The text entry of a spin field, or null.
    static wxTextCtrl* textPart(wxWindow* spin);

    std::string _dir;
    std::string _byIdDir;
    std::unique_ptr<SimProcess> _sim;
    std::unique_ptr<Connections> _connections;
    wxWeakRef<Frame> _frame;
    DialogAnswerer _dialogs;
};

// A window test run once in each language its parameter names ("en",
// "de"): the catalog is in place before the window is built.
template <class Base>
class InEachLanguage : public Base, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        if (std::string(this->GetParam()) == "de") _german = std::make_unique<GermanScope>();
        Base::SetUp();
    }
    void TearDown() override {
        Base::TearDown();
        _german.reset();
    }

  private:
    std::unique_ptr<GermanScope> _german;
};

}  // namespace kalvix::test
