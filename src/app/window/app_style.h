#pragma once
// The panel's own style sheet on top of the desktop theme, for the whole
// application: a focus ring an operator sees at a glance on every control
// that takes the keyboard. GUI thread only.
#include <wx/colour.h>

namespace kalvix {

// The ring is two bands, dark outside and light inside: one of them stands
// out from any background a control has (light theme faces, the white and
// tinted entries, the green and the dark switches), and each from the other.
inline const wxColour FOCUS_RING_DARK(0, 0, 0);
inline const wxColour FOCUS_RING_LIGHT(255, 255, 255);
// Each band's width, in pixels.
inline constexpr int FOCUS_RING_BAND = 2;

// Installs the style sheet for the screen's every window; once is enough,
// later calls do nothing. Without GTK it does nothing.
void installAppStyle();

// The contrast ratio of two colours (1 to 21), as the accessibility
// guidelines define it from their relative luminance.
double contrastRatio(const wxColour& first, const wxColour& second);

}  // namespace kalvix
