#pragma once
// The views a window keeps at most one of (View > Alarms, Failure log, Bus
// health). Each is found by its window name among the window's children, not
// held by pointer: the operator closes it whenever they like, and the toolkit
// destroys it then. Escape closes each, as it does a dialog.
#include <wx/event.h>
#include <wx/window.h>

namespace kalvix {

// The `View` of `parent` called `name`, or null while none is open.
template <class View>
View* findSingleView(wxWindow* parent, const char* name) {
    return dynamic_cast<View*>(wxWindow::FindWindowByName(name, parent));
}

// The one `View` of `parent` called `name`, raised; or, while there is none, a
// new one from `make` (which gives it that name), shown and raised.
template <class View, class Make>
View* openSingleView(wxWindow* parent, const char* name, Make make) {
    View* view = findSingleView<View>(parent, name);
    if (!view) {
        view = make();
        view->Bind(wxEVT_CHAR_HOOK, [view](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
                view->Close();
            else
                event.Skip();
        });
        view->Show();
    }
    view->Raise();
    return view;
}

}  // namespace kalvix
