#include "fields/laserbutton.h"

#include <wx/intl.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {
namespace {

// Looked up each time, so a label follows the catalog in use.
wxString onLabel() { return _("ON"); }
wxString offLabel() { return _("OFF"); }

void dressPushButton(wxButton* button, SwitchColours& colours, const wxColour& background,
                     const wxString& label) {
    colours.show(background);
    button->SetLabel(label);
    button->SetInitialSize(LASERBUTTON_ON_OFF_SIZE);
}

#ifdef __WXGTK3__
// Its own sensitivity or a parent's changed.
void onStateFlagsChanged(GtkWidget*, GtkStateFlags, gpointer colours) {
    static_cast<SwitchColours*>(colours)->refresh();
}
#endif

bool takesInput(wxWindow& window) {
#ifdef __WXGTK3__
    return gtk_widget_is_sensitive(window.GetHandle());
#else
    return window.IsEnabled();
#endif
}

}  // namespace

SwitchColours::SwitchColours(wxAnyButton& button) : _button(button) {
#ifdef __WXGTK3__
    g_signal_connect(button.GetHandle(), "state-flags-changed", G_CALLBACK(onStateFlagsChanged),
                     this);
#endif
}

SwitchColours::~SwitchColours() {
#ifdef __WXGTK3__
    // The button's widget outlives this part of it.
    g_signal_handlers_disconnect_by_data(_button.GetHandle(), this);
#endif
}

void SwitchColours::show(const wxColour& live) {
    _live = live;
    refresh();
}

void SwitchColours::refresh() {
    if (!_live.IsOk()) return;
    // Taking no input, the button has the theme's disabled look: colours set
    // on it would override that, and a new colour does not reach the
    // toolkit's disabled state.
    if (!takesInput(_button)) {
        if (_button.UseBgCol()) _button.SetBackgroundColour(wxNullColour);
        if (_button.UseForegroundColour()) _button.SetForegroundColour(wxNullColour);
        _button.Refresh();
        return;
    }
    // Measured states repeat every polling pass: what already shows is not set again.
    if (!_button.UseBgCol() || _button.GetBackgroundColour() != _live)
        _button.SetBackgroundColour(_live);
    if (!_button.UseForegroundColour() || _button.GetForegroundColour() != LASERBUTTON_FGCOLOR)
        _button.SetForegroundColour(LASERBUTTON_FGCOLOR);
}

LaserButton::LaserButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator,
                         const wxString& name)
    : wxToggleButton(parent, id, label, pos, size, style, validator, name) {
    Bind(wxEVT_TOGGLEBUTTON, &LaserButton::onButton, this);
    set_appearance(false);
    SetInitialSize(LASERBUTTON_SIZE);
}

void LaserButton::set_appearance(bool checked) {
    // Measured values repeat every polling pass: what already shows is not set again.
    _colours.show(checked ? LASERBUTTON_ON_BGCOLOR : LASERBUTTON_OFF_BGCOLOR);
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
    dressPushButton(this, _colours, LASERBUTTON_ON_BGCOLOR, onLabel());
}

LaserOffButton::LaserOffButton(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& pos, const wxSize& size, long style,
                               const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, pos, size, style, validator, name) {
    dressPushButton(this, _colours, LASERBUTTON_OFF_BGCOLOR, offLabel());
}

}  // namespace kalvix
