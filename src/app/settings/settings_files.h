#pragma once
// File > Save settings... and File > Apply settings...: the targets and modes
// the grid shows, kept in a settings file and put back onto the bus after a
// review. GUI thread only.
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>

#include "app/logs/panel_audit.h"
#include "app/safety/current_ramps.h"
#include "app/safety/limit_gate.h"
#include "app/settings/settings_review.h"
#include "connection/connections.h"
#include "formats/settings_file.h"

namespace kalvix {

class SettingsFiles {
  public:
    // Asks the operator for a file to save to or to read; empty when the
    // operator cancels. The default shows the toolkit's file dialog.
    using FileChooser = std::function<wxString(wxWindow* parent, bool save)>;

    // What a file is saved from and applied through.
    struct Hooks {
        // Puts an item into the window's File menu, where its items go.
        std::function<wxMenuItem*(wxMenuItem* item)> addFileMenuItem;
        // The connection the values go through; null while there is none.
        std::function<Connection*()> connection;
        // The value the grid shows for a command at an address, in device units.
        std::function<std::optional<ParamValue>(int address, const std::string& command)> shown;
        std::function<const LimitGate&()> limits;
        std::function<PanelAudit&()> audit;
        std::function<CurrentRamps&()> ramps;
    };

    // Adds the two items to the File menu of `window`, whose passes the
    // review watches.
    SettingsFiles(wxFrame& window, Hooks hooks);

    void setFileChooser(FileChooser chooser) { _chooseFile = std::move(chooser); }
    wxMenuItem* saveItem() const { return _saveItem; }
    wxMenuItem* applyItem() const { return _applyItem; }
    // The review dialog while it is open, else null.
    SettingsReviewDialog* review() const { return _review; }

  private:
    void onSave(wxCommandEvent& event);
    void onApply(wxCommandEvent& event);
    // Hands a Laser Current Target to the unit's current ramp, when its
    // limits name one, and adds it to `ramped`; false when it goes out at once.
    bool rampTarget(const SettingDifference& row, SettingsReviewDialog::RampedAt& ramped);
    wxFrame& _frame;
    Hooks _hooks;
    FileChooser _chooseFile;
    wxMenuItem* _saveItem = nullptr;
    wxMenuItem* _applyItem = nullptr;
    SettingsReviewDialog* _review = nullptr;
};

}  // namespace kalvix
