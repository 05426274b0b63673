#include "app/window/app_style.h"

#include <wx/string.h>

#include <algorithm>
#include <cmath>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {
namespace {

// One channel of sRGB, 0..255, as linear light.
double linearChannel(unsigned char value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const wxColour& colour) {
    return 0.2126 * linearChannel(colour.Red()) + 0.7152 * linearChannel(colour.Green()) +
           0.0722 * linearChannel(colour.Blue());
}

#ifdef __WXGTK3__
wxString css(const wxColour& colour) { return colour.GetAsString(wxC2S_CSS_SYNTAX); }

// Inset shadows, not the outline: the theme draws an outline only after
// keyboard use and may clip it, while a shadow inside the control shows
// whenever it has the focus and never reaches a neighbour. GTK paints the
// shadows in the order given, each over the one before: the light band's
// wider shadow first, the dark band's over its outer part.
wxString styleSheet() {
    const wxString ring = wxString::Format("box-shadow: inset 0 0 0 %dpx %s, inset 0 0 0 %dpx %s;",
                                           2 * FOCUS_RING_BAND, css(FOCUS_RING_LIGHT),
                                           FOCUS_RING_BAND, css(FOCUS_RING_DARK));
    const wxString focusable =
        "button:focus, entry:focus, spinbutton:focus, checkbutton:focus, radiobutton:focus";
    return focusable + " { " + ring + " outline-style: none; }\n";
}
#endif

}  // namespace

void installAppStyle() {
#ifdef __WXGTK3__
    static bool installed = false;
    if (installed) return;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, styleSheet().utf8_str(), -1, nullptr);
    // Above the theme and the user's style sheet.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(provider);
    installed = true;
#endif
}

double contrastRatio(const wxColour& first, const wxColour& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace kalvix
