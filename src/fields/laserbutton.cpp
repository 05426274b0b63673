#include "fields/laserbutton.h"

#include <wx/intl.h>

namespace kalvix {
namespace {

// Looked up each time, so a label follows the catalog in use.
wxString onLabel() { return _("ON"); }
wxString offLabel() { return _("OFF"); }

void dressPushButton(wxButton* button, const wxColour& background, const wxString& label) {
    button->SetForegroundColour(LASERBUTTON_FGCOLOR);
    button->SetBackgroundColour(background);
    button->SetLabel(label);
    button->SetInitialSize(LASERBUTTON_ON_OFF_SIZE);
}

}  // namespace

LaserButton::LaserButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator,
                         const wxString& name)
    : wxToggleButton(parent, id, label, pos, size, style, validator, name) {
    Bind(wxEVT_TOGGLEBUTTON, &LaserButton::onButton, this);
    SetForegroundColour(LASERBUTTON_FGCOLOR);
    set_appearance(false);
    SetInitialSize(LASERBUTTON_SIZE);
}

void LaserButton::set_appearance(bool checked) {
    // Measured values repeat every polling pass: what already shows is not set again.
    const wxColour& background = checked ? LASERBUTTON_ON_BGCOLOR : LASERBUTTON_OFF_BGCOLOR;
    if (GetBackgroundColour() != background) SetBackgroundColour(background);
    const wxString text = label(checked);
    if (GetLabel() != text) SetLabel(text);
    _appearance = checked;
}

wxString LaserButton::label(bool checked) { return checked ? onLabel() : offLabel(); }

void LaserButton::SetValue(bool value) {
    // Measured states repeat every polling pass; a click changes the
    // pressed state and the look apart, so both are compared.
    if (_appearance == value && GetValue() == value) return;
    set_appearance(value);
    wxToggleButton::SetValue(value);
}

void LaserButton::onButton(wxCommandEvent& event) {
    event.Skip();
    set_appearance(event.IsChecked());
}

LaserOnButton::LaserOnButton(wxWindow* parent, wxWindowID id, const wxString& label,
                             const wxPoint& pos, const wxSize& size, long style,
                             const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, pos, size, style, validator, name) {
    dressPushButton(this, LASERBUTTON_ON_BGCOLOR, onLabel());
}

LaserOffButton::LaserOffButton(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& pos, const wxSize& size, long style,
                               const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, pos, size, style, validator, name) {
    dressPushButton(this, LASERBUTTON_OFF_BGCOLOR, offLabel());
}

}  // namespace kalvix
