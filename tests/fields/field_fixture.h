#pragma once
// A fixture for the driver-field tests: the shown test panel stands in for the
// device panel (the fields' parent, which receives their events), and a
// placeholder text control takes the focus when a field asks the "main
// window" to hide it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "fields/driverfield.h"
#include "support/gui/gui_support.h"

namespace kalvix::test {

using Log = std::vector<std::string>;

// "true", "42", "1500" (doubles in the classic locale), "absent".
inline std::string valueText(const DeviceValue& value) {
    if (!value) return "absent";
    std::ostringstream out;
    std::visit(
        [&out](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>) {
                out << (v ? "true" : "false");
            } else {
                out << v;
            }
        },
        *value);
    return out.str();
}

class FieldFixture : public ::testing::Test, public FocusHider {
  protected:
    void SetUp() override {
        placeholder = new wxTextCtrl(testPanel(), wxID_ANY, "", wxPoint(540, 260), wxSize(40, -1));
        EVT_DRIVER_FIELD_SEND_COMMAND_EVENT(testPanel(), &FieldFixture::onSend, this);
        EVT_DRIVER_FIELD_WAS_MODIFIED_EVENT(testPanel(), &FieldFixture::onModified, this);
    }
    void TearDown() override {
        drain();  // events still queued for the panel go to this test's handlers
        testPanel()->Unbind(wxDRIVER_FIELD_SEND_COMMAND_EVENT, &FieldFixture::onSend, this);
        testPanel()->Unbind(wxDRIVER_FIELD_WAS_MODIFIED_EVENT, &FieldFixture::onModified, this);
        owned.clear();  // the fields and lines go before their widgets, as in the grid
        testPanel()->DestroyChildren();
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
    }
    // A field or line on the test panel, kept until the test ends.
    template <class T, class... Args>
    T* make(Args&&... args) {
        auto made = std::make_shared<T>(testPanel(), std::forward<Args>(args)...);
        owned.push_back(made);
        return made.get();
    }

    // Records "send LCT 1500 @3" and "modified:1" as the panel handles them.
    void onSend(DriverFieldSendCommandEvent& event) {
        const std::optional<int> address = event.GetAddress();
        log.push_back("send " + event.GetCommand() + " " + valueText(event.GetValue()) + " @" +
                      (address ? std::to_string(*address) : "none"));
    }
    void onModified(DriverFieldWasModifiedEvent& event) {
        // emplace_back: GCC 12 at -O3 reports a false -Warray-bounds on a pushed temporary.
        if (modifyingField && event.GetDriverField() != modifyingField)
            log.emplace_back("modified by another field");
        log.push_back(event.GetWasModified() ? "modified:1" : "modified:0");
    }

    void hide_focus() override {
        ++hideFocusCalls;
        placeholder->SetFocus();
    }

    // Runs the event loop until no event is pending, so that posted events arrive.
    void drain() {
        waitFor([] { return !wxTheApp->Pending(); }, 2000);
        wxTheApp->Yield(true);
    }
    // Waits until the log holds `count` entries.
    bool waitForLog(std::size_t count) {
        return waitFor([&] { return log.size() >= count; }, 5000);
    }

    wxTextCtrl* placeholder = nullptr;
    DriverField* modifyingField = nullptr;  // the field whose modified state is expected
    int hideFocusCalls = 0;
    Log log;

  private:
    std::vector<std::shared_ptr<void>> owned;
};

}  // namespace kalvix::test
