#pragma once
// A real wx application on a real X display for the GUI tests: one shown
// frame with a panel, input through wxUIActionSimulator (XTest), and waiting
// on predicates with a time-out instead of sleeping.
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

namespace kalvix::test {

wxFrame* testFrame();
wxPanel* testPanel();

// Runs the event loop until `done` holds or `timeoutMs` passes; true if it holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Name and type of the window that has the keyboard focus, for failure messages.
std::string describeFocus();

// Gives `window` the focus and waits until it has it.
bool focus(wxWindow* window);

// Presses and releases a key with modifiers on the focused window and waits
// until its release has been seen by `target`, so the press has been handled.
bool pressKey(wxWindow* target, int keycode, int modifiers = 0);
// Types each character of `text` as a key press.
bool typeText(wxWindow* target, const std::string& text);

// Waits until the X server shows `window`'s top-level window, placed by the
// window manager, so that its screen position is final and a click there
// reaches it.
bool waitUntilOnScreen(wxWindow* window);

// A left click at `point` (screen coordinates), once the target is on the
// screen, waiting until `target` saw the release.
bool clickAt(wxWindow* target, const wxPoint& screenPoint, int modifiers = 0);

// One notch of the real mouse wheel over `window`, up or down. False when
// the X server offers no way to fake it.
bool wheelOver(wxWindow* window, bool up);

}  // namespace kalvix::test
