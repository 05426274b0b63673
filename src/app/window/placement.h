#pragma once
// Where the main window opens: where the operator last left it, never off
// the screens there are now and never larger than the work area of the one
// it opens on. The place is kept in the program's configuration (wxConfig).
#include <wx/confbase.h>
#include <wx/gdicmn.h>
#include <wx/toplevel.h>

#include <optional>

namespace kalvix {

// A window's place: its position and client size while not maximised, and
// whether it was maximised.
struct Placement {
    wxRect rect;
    bool maximized = false;
};

// The work area (the display less its panels) of the display that holds the
// most of `rect`; the primary display's when it lies on none.
wxRect workAreaFor(const wxRect& rect);

// `rect` moved, and shrunk if need be, into `area`.
wxRect clampInto(const wxRect& rect, const wxRect& area);

// Where a window of `size` opens beside `owner` within `area`: right of it,
// else left of it, where the area has room; else over the owner's right
// side, `keepClear` pixels below its top, so that its menu and toolbar stay
// in view.
wxPoint besidePosition(const wxRect& owner, const wxSize& size, const wxRect& area, int keepClear);

// The place kept under `key` in `config`, or nothing if none was kept.
std::optional<Placement> readPlacement(const wxConfigBase& config, const wxString& key);
void writePlacement(wxConfigBase& config, const wxString& key, const Placement& placement);

// Opens `window` where it was left (kept under `key` in `config`), clamped to
// a display's work area; without a kept place, at `size` (no larger than the
// work area) in the middle of the primary display's work area. `minimum` is
// the size the window can be made, within the work area. Call before Show().
void restorePlacement(wxTopLevelWindow& window, const wxString& key, const wxSize& size,
                      const wxSize& minimum, wxConfigBase* config);
// Keeps `window`'s place under `key`: its rectangle only when it is neither
// maximised nor iconised, so a maximised window goes back to its last size.
void savePlacement(const wxTopLevelWindow& window, const wxString& key, wxConfigBase* config);

}  // namespace kalvix
