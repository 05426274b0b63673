#pragma once
// The mark of a field whose value was refused: a ring inside the widget, in a
// colour that stands out from the field's own (3:1 at least), the reason as
// its tooltip and as the description a screen reader reads after its name.
// A text entry gets a dark red ring; a laser button, whose own colour is a
// bright green or a dark grey, a black ring with a white one inside, so that
// one of them stands out from either. GUI thread only.
#include <wx/colour.h>
#include <wx/string.h>
#include <wx/window.h>

namespace kalvix {

// The entry's ring, and the laser button's outer and inner ring.
inline const wxColour REFUSED_ENTRY_RING(179, 38, 30);
inline const wxColour REFUSED_BUTTON_OUTER_RING(0, 0, 0);
inline const wxColour REFUSED_BUTTON_INNER_RING(255, 255, 255);

// Marks `window` with `reason`; a window that is no entry or button gets the
// tooltip and description without a ring.
void showRefusalMark(wxWindow* window, const wxString& reason);
// Takes the mark, tooltip and description away again.
void clearRefusalMark(wxWindow* window);

}  // namespace kalvix
