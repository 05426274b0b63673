#pragma once
// File > Save settings... and File > Apply settings...: the targets and modes
// the grid shows, kept in a settings file and put back onto the bus after a
// review. GUI thread only.
#include <wx/menu.h>
#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>

#include "app/settings/settings_review.h"
#include "formats/settings_file.h"

namespace kalvix {

class Frame;

class SettingsFiles {
  public:
    // Asks the operator for a file to save to or to read; empty when the
    // operator cancels. The default shows the toolkit's file dialog.
    using FileChooser = std::function<wxString(wxWindow* parent, bool save)>;

    // Adds the two items to the frame's File menu.
    explicit SettingsFiles(Frame& frame);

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
    // The value the grid shows for a command at an address, in device units.
    std::optional<ParamValue> shownValue(int address, const std::string& command) const;

    Frame& _frame;
    FileChooser _chooseFile;
    wxMenuItem* _saveItem = nullptr;
    wxMenuItem* _applyItem = nullptr;
    SettingsReviewDialog* _review = nullptr;
};

}  // namespace kalvix
