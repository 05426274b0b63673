#include "fields/accessible.h"

#include <wx/weakref.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "controls/decimaltext.h"
#include "controls/floatspin.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {

wxString accessibleText(std::initializer_list<wxString> parts) {
    wxString text;
    for (const wxString& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

#ifdef __WXGTK3__

namespace {

// A C++ handler behind a GTK signal, freed with its connection.
struct Handler {
    std::function<void()> run;
};

void freeHandler(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }

// A widget being destroyed still signals its last changes; its wx window and
// the objects a handler reads may be half gone by then.
void onChanged(GtkWidget* widget, gpointer data) {
    if (gtk_widget_in_destruction(widget)) return;
    static_cast<Handler*>(data)->run();
}

void onNotify(GtkWidget* widget, GParamSpec*, gpointer data) { onChanged(widget, data); }

// The signal that tells what `widget` shows changed, or null for a widget
// whose look never changes.
const char* changeSignal(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) return "changed";
    if (GTK_IS_BUTTON(widget) || GTK_IS_LABEL(widget)) return "notify::label";
    if (GTK_IS_IMAGE(widget)) return "notify::pixbuf";
    return nullptr;
}

AccessibleStop connectChange(wxWindow* window, std::function<void()> run) {
    GtkWidget* widget = window->GetHandle();
    const char* signal = changeSignal(widget);
    if (!signal) return [] {};
    const GCallback callback =
        g_str_has_prefix(signal, "notify::") ? G_CALLBACK(onNotify) : G_CALLBACK(onChanged);
    const gulong id = g_signal_connect_data(widget, signal, callback, new Handler{std::move(run)},
                                            freeHandler, GConnectFlags(0));
    return [window = wxWeakRef<wxWindow>(window), id] {
        if (window && window->GetHandle()) g_signal_handler_disconnect(window->GetHandle(), id);
    };
}

// Sets one text of `widget`'s accessible object (its name, its description)
// through `get` and `set`. Setting one tells every listening screen reader;
// an unchanged one is left alone.
void setAccessibleText(GtkWidget* widget, const wxString& text,
                       const gchar* (*get)(AtkObject*), void (*set)(AtkObject*, const gchar*)) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible) return;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* current = get(accessible);
    if (current && std::string_view(current) == std::string_view(utf8.data(), utf8.length()))
        return;
    set(accessible, utf8.data());
}

void setName(GtkWidget* widget, const wxString& name) {
    setAccessibleText(widget, name, atk_object_get_name, atk_object_set_name);
}

// The number a spin field's text shows, or nothing for an empty or unfinished text.
std::optional<double> shownNumber(const wxString& text) {
    wxString number = text;
    const wxString separator = localeDecimalSeparator();
    if (separator != ".") number.Replace(separator, ".");
    return parseDouble(number.utf8_string());
}

// wxSpinButton tells a click's direction by comparing the spin button's new
// value, as an integer, with the position it recorded last. So the value is
// shown in two steps: the position through wx, which records it, then the
// exact value with wx's handlers held back, so wx sees no step. A click
// moves the value by 2, which moves its integer part (rounded or cut) past
// the recorded one in the click's direction whatever the fraction, and the
// range reaches 2 beyond the field's, so no click is lost to a bound.
constexpr double CLICK_STEP = 2.0;

void showOnSpinButton(wxSpinButton* button, double value) {
    auto* spin = GTK_SPIN_BUTTON(button->GetHandle());
    // Inside one of the spin button's own signals (a click being handled), wx
    // records the clicked value as its position once the handlers return:
    // show the value after that.
    if (g_signal_get_invocation_hint(spin)) {
        button->CallAfter([button = wxWeakRef<wxSpinButton>(button), value] {
            if (button) showOnSpinButton(button, value);
        });
        return;
    }
    // Each change of the value costs GTK a new text for the button: none is
    // made for a value already shown.
    if (gtk_spin_button_get_value(spin) == value) return;
    const int position = static_cast<int>(value);
    if (button->GetValue() != position) button->SetValue(position);
    // wx connects its handlers with the window as their data.
    const auto held = GSignalMatchType(G_SIGNAL_MATCH_DATA);
    g_signal_handlers_block_matched(spin, held, 0, 0, nullptr, nullptr, button);
    gtk_spin_button_set_value(spin, value);
    g_signal_handlers_unblock_matched(spin, held, 0, 0, nullptr, nullptr, button);
}

}  // namespace

void setAccessibleName(wxWindow* window, const wxString& name) {
    if (GtkWidget* widget = window->GetHandle()) setName(widget, name);
}

void setAccessibleDescription(wxWindow* window, const wxString& description) {
    if (GtkWidget* widget = window->GetHandle())
        setAccessibleText(widget, description, atk_object_get_description,
                          atk_object_set_description);
}

void setAccessibleStatus(wxWindow* window, const wxString& text) {
    GtkWidget* widget = window->GetHandle();
    AtkObject* accessible = widget ? gtk_widget_get_accessible(widget) : nullptr;
    if (!accessible) return;
    // A plain drawn window reads as a panel; as a status bar, a screen
    // reader knows where to find the window's messages.
    if (atk_object_get_role(accessible) != ATK_ROLE_STATUSBAR)
        atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
    setName(widget, text);
}

AccessibleStop keepAccessibleName(wxWindow* window, std::function<wxString()> name,
                                  wxWindow* alsoNamed) {
    GtkWidget* widget = window->GetHandle();
    if (!widget) return [] {};
    // What one window's naming keeps between its changes.
    struct Naming {
        GtkWidget* widget;
        wxWeakRef<wxWindow> also;
        std::function<wxString()> name;
        bool pending = false;  // a renaming is queued
        bool stopped = false;

        void rename() const {
            const wxString text = name();
            setName(widget, text);
            if (also && also->GetHandle()) setName(also->GetHandle(), text);
        }
    };
    auto naming = std::make_shared<Naming>(Naming{widget, alsoNamed, std::move(name)});
    naming->rename();
    // wx replaces an entry's text by emptying it and then writing the new
    // one, two changes for GTK: the name is made once both are done. A call
    // still queued when the window goes dies with it.
    AccessibleStop disconnect = connectChange(window, [window, naming] {
        if (naming->pending) return;
        naming->pending = true;
        window->CallAfter([naming] {
            naming->pending = false;
            if (!naming->stopped) naming->rename();
        });
    });
    return [naming, disconnect = std::move(disconnect)] {
        naming->stopped = true;
        disconnect();
    };
}

AccessibleStop keepSpinButtonValue(wxSpinButton* button, wxTextCtrl* text, double lowest,
                                   double highest, int digits) {
    if (!GTK_IS_SPIN_BUTTON(button->GetHandle()) || !GTK_IS_ENTRY(text->GetHandle())) return [] {};
    auto* spin = GTK_SPIN_BUTTON(button->GetHandle());
    // wx's range is in ints; a range too wide for them stops at their ends.
    const auto toInt = [](double bound) {
        constexpr double LIMIT = std::numeric_limits<int>::max();
        return static_cast<int>(std::clamp(bound, -LIMIT, LIMIT));
    };
    button->SetRange(toInt(std::floor(lowest - CLICK_STEP)),
                     toInt(std::ceil(highest + CLICK_STEP)));
    gtk_spin_button_set_wrap(spin, FALSE);
    gtk_spin_button_set_digits(spin, static_cast<guint>(std::max(digits, 0)));
    gtk_spin_button_set_increments(spin, CLICK_STEP, 10 * CLICK_STEP);

    auto follow = [button = wxWeakRef<wxSpinButton>(button), text = wxWeakRef<wxTextCtrl>(text)] {
        if (!button || !text) return;
        if (const std::optional<double> value = shownNumber(text->GetValue()))
            showOnSpinButton(button, *value);
    };
    follow();
    // A click that changed nothing (at a bound, or on an empty broadcast
    // field) leaves the clicked value behind: put the shown one back.
    const auto afterClick = [button, follow](wxSpinEvent& event) {
        button->CallAfter(follow);
        event.Skip();
    };
    button->Bind(wxEVT_SPIN_UP, afterClick);
    button->Bind(wxEVT_SPIN_DOWN, afterClick);
    return connectChange(text, follow);
}

#else

void setAccessibleName(wxWindow*, const wxString&) {}

void setAccessibleDescription(wxWindow*, const wxString&) {}

void setAccessibleStatus(wxWindow*, const wxString&) {}

AccessibleStop keepAccessibleName(wxWindow*, std::function<wxString()>, wxWindow*) {
    return [] {};
}

AccessibleStop keepSpinButtonValue(wxSpinButton*, wxTextCtrl*, double, double, int) {
    return [] {};
}

#endif

}  // namespace kalvix
