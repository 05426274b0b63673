#pragma once
// What a screen reader says for a widget: its accessible name, and for a spin
// button its accessible value. wxGTK's SetName names only the wx object;
// assistive technologies read the widget's own accessible object, which these
// set. Without GTK they do nothing.
//
// GUI thread only. A name is made again only when what the widget shows
// changed, never per measured value.
#include <wx/spinbutt.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <functional>
#include <initializer_list>

namespace kalvix {

// The parts of a spoken name joined by ", ", empty parts left out:
// {"Channel 3", "Laser Current Target", "1.500 A"}.
wxString accessibleText(std::initializer_list<wxString> parts);

// Names `window` with `name` once, for a window whose name follows no
// text of its own; an unchanged name is not set again.
void setAccessibleName(wxWindow* window, const wxString& name);

// Sets what a screen reader reads after `window`'s name, as a further
// description (why its value was refused); empty clears it. A change tells
// every listening screen reader.
void setAccessibleDescription(wxWindow* window, const wxString& description);

// Makes `window` a status bar for screen readers, named with `text`: each
// new text is a change of its name, which screen readers hear of.
void setAccessibleStatus(wxWindow* window, const wxString& text);

// Stops what a keep... call below started; safe once either side is gone.
using AccessibleStop = std::function<void()>;

// Names `window` with `name()` now, and again once what it shows changed (a
// text entry's text, a button's or a static text's label, an image) and the
// event that changed it is done.
// `alsoNamed` (a spin field's button) gets the same name at the same times.
// The caller runs the returned stop before the objects `name` reads go.
AccessibleStop keepAccessibleName(wxWindow* window, std::function<wxString()> name,
                                  wxWindow* alsoNamed = nullptr);

// Keeps the accessible value of `button` at the number `text` shows (the
// locale's decimal separator, `digits` after it), within lowest..highest; a
// text that is no number leaves the value as it was.
AccessibleStop keepSpinButtonValue(wxSpinButton* button, wxTextCtrl* text, double lowest,
                                   double highest, int digits);

}  // namespace kalvix
