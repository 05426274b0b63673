#include "fields/refusal_mark.h"

#include <string>

#include "controls/screen_style.h"
#include "fields/accessible.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {

#ifdef __WXGTK3__

namespace {

constexpr const char* REFUSED_CLASS = "kalvix-refused";

// An inset shadow takes no room, so a marked field keeps its size and the
// grid its layout; it is drawn over the background the field's focus and
// edit colours set, and over the laser buttons' own colours.
const std::string& refusedStyle() {
    static const std::string style = [] {
        const auto css = [](const wxColour& colour) {
            return colour.GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
        };
        // GTK 3 paints a later shadow over an earlier one: the wide inner
        // ring first, the narrow outer one over its outer half.
        return "entry.kalvix-refused { box-shadow: inset 0 0 0 3px " + css(REFUSED_ENTRY_RING) +
               "; } button.kalvix-refused { box-shadow: inset 0 0 0 4px " +
               css(REFUSED_BUTTON_INNER_RING) + ", inset 0 0 0 2px " +
               css(REFUSED_BUTTON_OUTER_RING) + "; }";
    }();
    return style;
}

void setRing(wxWindow* window, bool shown) {
    GtkWidget* widget = window->GetHandle();
    if (!widget || !(GTK_IS_ENTRY(widget) || GTK_IS_BUTTON(widget))) return;
    addScreenStyle(refusedStyle().c_str(), true);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (shown)
        gtk_style_context_add_class(style, REFUSED_CLASS);
    else
        gtk_style_context_remove_class(style, REFUSED_CLASS);
    gtk_widget_queue_draw(widget);
}

}  // namespace

#else

namespace {
void setRing(wxWindow*, bool) {}
}  // namespace

#endif

void showRefusalMark(wxWindow* window, const wxString& reason) {
    setRing(window, true);
    window->SetToolTip(reason);
    setAccessibleDescription(window, reason);
}

void clearRefusalMark(wxWindow* window) {
    setRing(window, false);
    window->UnsetToolTip();
    setAccessibleDescription(window, wxString());
}

}  // namespace kalvix
