#pragma once
// A fixture for the spin control tests: the control under test and a plain
// text control to take the focus from it, on the shown test frame, and a log
// of the events the control raises, in order.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>

#include <sstream>
#include <string>
#include <vector>

#include "controls/spinbase.h"
#include "support/gui/gui_support.h"

namespace kalvix::test {

using Log = std::vector<std::string>;

// Records "modified:1", "modified:0", "spinctrl:<position>" and
// "applied:<value>/<position>" as the control raises them.
template <class Spin, class ModifiedEvent, class AppliedEvent>
void recordEvents(Spin* spin, Log& log, const wxEventTypeTag<ModifiedEvent>& modifiedType,
                  const wxEventTypeTag<AppliedEvent>& appliedType) {
    spin->Bind(modifiedType, [spin, &log](ModifiedEvent& event) {
        log.push_back(event.wasModified ? "modified:1" : "modified:0");
        // The control stores the new state only after its handlers ran.
        // emplace_back: GCC 12 at -O3 reports a false -Warray-bounds on a pushed temporary.
        if (spin->GetValueWasModified() == event.wasModified)
            log.emplace_back("state stored early");
    });
    spin->Bind(wxEVT_SPINCTRL, [&log](wxSpinEvent& event) {
        log.push_back("spinctrl:" + std::to_string(event.GetInt()));
    });
    spin->Bind(appliedType, [&log](AppliedEvent& event) {
        std::ostringstream entry;  // the classic locale: a point whatever LC_NUMERIC says
        entry << "applied:" << event.GetValue() << "/" << event.GetPosition();
        log.push_back(entry.str());
    });
}

class SpinFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        other = new wxTextCtrl(testPanel(), wxID_ANY, "other", wxPoint(10, 150), wxSize(150, -1));
    }
    void TearDown() override {
        if (control) control->Destroy();
        other->Destroy();
        // Let the toolkit settle the focus before the next test builds its controls.
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
    }

    wxTextCtrl* textPart() const {
        for (wxWindow* child : control->GetChildren())
            if (auto* text = dynamic_cast<wxTextCtrl*>(child)) return text;
        return nullptr;
    }
    wxSpinButton* spinButton() const {
        for (wxWindow* child : control->GetChildren())
            if (auto* button = dynamic_cast<wxSpinButton*>(child)) return button;
        return nullptr;
    }
    std::string text() const { return textPart()->GetValue().utf8_string(); }

    void focusText() { ASSERT_TRUE(focus(textPart())) << describeFocus(); }
    void key(int keycode, int modifiers = 0) {
        ASSERT_TRUE(pressKey(textPart(), keycode, modifiers)) << describeFocus();
    }
    // Replaces the whole text by typing `typed` (or emptying it when typed is "").
    void replaceText(const std::string& typed) {
        textPart()->SelectAll();
        if (typed.empty()) {
            key(WXK_BACK);
        } else {
            ASSERT_TRUE(typeText(textPart(), typed)) << describeFocus();
        }
        ASSERT_EQ(text(), typed);
    }
    // Clicks the up or down half of the spin button, with modifier keys held.
    void clickSpin(bool up, int modifiers = 0) {
        wxSpinButton* button = spinButton();
        const wxRect r = button->GetScreenRect();
        // GTK 3 lays the two buttons side by side (- +), other toolkits stacked.
        const wxPoint point = r.width > r.height
                                  ? wxPoint(r.x + (up ? 3 : 1) * r.width / 4, r.y + r.height / 2)
                                  : wxPoint(r.x + r.width / 2, r.y + (up ? 1 : 3) * r.height / 4);
        ASSERT_TRUE(clickAt(button, point, modifiers));
    }
    void focusOther() { ASSERT_TRUE(focus(other)) << describeFocus(); }

    SpinBase* control = nullptr;
    wxTextCtrl* other = nullptr;
    Log log;
};

}  // namespace kalvix::test
