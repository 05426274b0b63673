#include "controls/screen_style.h"

#include <set>
#include <string>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {

void addScreenStyle(const char* css, bool overWidgets) {
#ifdef __WXGTK3__
    // The screen keeps each sheet for the program's life.
    static std::set<std::string> added;
    if (!added.insert(css).second) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(
        gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
        overWidgets ? GTK_STYLE_PROVIDER_PRIORITY_USER : GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);  // the screen keeps its own reference
#else
    (void)css;
    (void)overWidgets;
#endif
}

}  // namespace kalvix
