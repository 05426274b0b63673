/*
 * Mirrors status text into the bar's accessible name: the override lets wxStatusBar update first,
 * then names the bar after the field's new text.
 */
#include "app/window/spoken_status_bar.h"

#include "fields/accessible.h"

namespace kalvix {

SpokenStatusBar::SpokenStatusBar(wxWindow* parent, long style)
    : wxStatusBar(parent, wxID_ANY, style) {
    setAccessibleStatus(this, wxString());
}

void SpokenStatusBar::DoUpdateStatusText(int number) {
    wxStatusBar::DoUpdateStatusText(number);
    const wxString text = GetStatusText(number);
    if (!text.empty()) {
        _named = number;
        setAccessibleStatus(this, text);
        return;
    }
    // Emptying a field that did not give the name leaves the name alone.
    if (number != _named) return;
    wxString shown;
    for (int field = 0; field < GetFieldsCount(); ++field) {
        const wxString fieldText = GetStatusText(field);
        if (fieldText.empty()) continue;
        if (!shown.empty()) shown += ", ";
        shown += fieldText;
    }
    setAccessibleStatus(this, shown);
}

}  // namespace kalvix
