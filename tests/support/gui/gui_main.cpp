// gtest main for the GUI tests: starts a wx application and shows one frame.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "support/gui/gui_support.h"
#include "support/gui/x_shown.h"

namespace kalvix::test {

namespace {

class TestApp : public wxApp {
  public:
    bool OnInit() override {
        // What the windows remember between runs goes to a scratch file,
        // never to the user's own configuration.
        configFile = wxFileName::CreateTempFileName("kalvix-gui-config");
        wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, configFile, wxEmptyString,
                                           wxCONFIG_USE_LOCAL_FILE));
        frame = new wxFrame(nullptr, wxID_ANY, "GUI test", wxPoint(50, 50), wxSize(600, 300));
        panel = new wxPanel(frame);
        frame->Show();
        frame->Raise();
        return true;
    }
    int OnExit() override {
        delete wxConfigBase::Set(nullptr);
        if (!configFile.empty()) wxRemoveFile(configFile);
        return wxApp::OnExit();
    }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxString configFile;
};

TestApp& app() { return static_cast<TestApp&>(*wxTheApp); }

// Counts key and button releases per window, so a test can wait until an
// input event has passed through the toolkit.
class ReleaseCounter {
  public:
    static ReleaseCounter& instance() {
        static ReleaseCounter counter;
        return counter;
    }
    void watch(wxWindow* window) {
        if (_watched.count(window)) return;
        _watched[window] = 0;
        auto count = [this, window](wxEvent& event) {
            ++_watched[window];
            event.Skip();
        };
        window->Bind(wxEVT_KEY_UP, count);
        window->Bind(wxEVT_LEFT_UP, count);
        window->Bind(wxEVT_DESTROY, [this, window](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == window) _watched.erase(window);
            event.Skip();
        });
    }
    int count(wxWindow* window) { return _watched[window]; }

  private:
    std::map<wxWindow*, int> _watched;
};

}  // namespace

wxFrame* testFrame() { return app().frame; }
wxPanel* testPanel() { return app().panel; }

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return true;
}

std::string describeFocus() {
    wxWindow* focused = wxWindow::FindFocus();
    if (!focused) return "no window has the focus";
    return wxString(focused->GetClassInfo()->GetClassName()).utf8_string() + " '" +
           focused->GetName().utf8_string() + "'";
}

bool focus(wxWindow* window) {
    window->SetFocus();
    return waitFor([window] { return wxWindow::FindFocus() == window; });
}

bool pressKey(wxWindow* target, int keycode, int modifiers) {
    ReleaseCounter::instance().watch(target);
    const int before = ReleaseCounter::instance().count(target);
    wxUIActionSimulator sim;
    if (!sim.Char(keycode, modifiers)) return false;
    return waitFor([&] { return ReleaseCounter::instance().count(target) > before; });
}

bool typeText(wxWindow* target, const std::string& text) {
    for (char c : text) {
        if (!pressKey(target, static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool waitUntilOnScreen(wxWindow* window) {
    return waitFor([window] { return serverShowsToplevelOf(window->GetHandle()); });
}

bool clickAt(wxWindow* target, const wxPoint& screenPoint, int modifiers) {
    if (!waitUntilOnScreen(target)) return false;
    ReleaseCounter::instance().watch(target);
    const int before = ReleaseCounter::instance().count(target);
    wxUIActionSimulator sim;
    const std::pair<int, int> modifierKeys[] = {
        {wxMOD_SHIFT, WXK_SHIFT}, {wxMOD_CONTROL, WXK_CONTROL}, {wxMOD_ALT, WXK_ALT}};
    sim.MouseMove(screenPoint);
    for (auto [flag, key] : modifierKeys)
        if (modifiers & flag) sim.KeyDown(key);
    sim.MouseClick();
    for (auto [flag, key] : modifierKeys)
        if (modifiers & flag) sim.KeyUp(key);
    return waitFor([&] { return ReleaseCounter::instance().count(target) > before; });
}

bool wheelOver(wxWindow* window, bool up) {
    // Xlib and XTest are loaded at run time (their headers' macros clash with
    // the test framework's names). The wheel is X buttons 4 (up) and 5 (down).
    struct Display;
    using OpenDisplay = Display* (*)(const char*);
    using CloseDisplay = int (*)(Display*);
    using Sync = int (*)(Display*, int);
    using FakeButton = int (*)(Display*, unsigned, int, unsigned long);
    static void* xlib = dlopen("libX11.so.6", RTLD_NOW);
    static void* xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xlib || !xtest) return false;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
    auto sync = reinterpret_cast<Sync>(dlsym(xlib, "XSync"));
    auto fake = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    if (!open || !close || !sync || !fake) return false;

    wxUIActionSimulator sim;
    const wxRect rect = window->GetScreenRect();
    sim.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
    Display* display = open(nullptr);
    if (!display) return false;
    const unsigned button = up ? 4 : 5;
    fake(display, button, 1, 0);
    fake(display, button, 0, 0);
    sync(display, 0);
    close(display);
    return true;
}

}  // namespace kalvix::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxApp::SetInstance(new kalvix::test::TestApp);
    if (!wxEntryStart(argc, argv)) return 1;
    if (!wxTheApp->CallOnInit()) return 1;
    // Let the frame map and take the activation, and see one typed key arrive,
    // before any test runs.
    using namespace kalvix::test;
    waitFor([] { return testFrame()->IsShownOnScreen() && testFrame()->IsActive(); });
    auto* probe = new wxTextCtrl(testPanel(), wxID_ANY);
    bool typing = false;
    for (int attempt = 0; attempt < 20 && !typing; ++attempt) {
        focus(probe);
        pressKey(probe, '1');
        typing = waitFor([probe] { return !probe->IsEmpty(); }, 500);
    }
    // With XInput2, GTK takes the first wheel step after the pointer enters
    // the frame as the origin of smooth scrolling and drops it: spend that one
    // here. Later moves of the pointer stay inside the frame.
    wheelOver(probe, true);
    waitFor([] { return !wxTheApp->Pending(); }, 1000);
    probe->Destroy();
    if (!typing) {
        std::fprintf(stderr, "simulated keys do not reach the test frame\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
