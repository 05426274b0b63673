// Asks the X server itself whether a window is on the screen. Apart from the
// rest of the GUI test support: Xlib's macros clash with the test
// framework's and the toolkit's names.
#include "support/gui/x_shown.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace kalvix::test {

bool serverShowsToplevelOf(void* gtkWidget) {
    if (gtkWidget == nullptr) return false;
    GtkWidget* top = gtk_widget_get_toplevel(static_cast<GtkWidget*>(gtkWidget));
    GdkWindow* window = top != nullptr ? gtk_widget_get_window(top) : nullptr;
    if (window == nullptr) return false;
    if (!GDK_IS_X11_WINDOW(window)) return true;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) ==
        0) {
        return false;
    }
    return attributes.map_state == IsViewable;
}

}  // namespace kalvix::test
