/*
 * Fits window rectangles to the displays' work areas and keeps them in the configuration.
 * restorePlacement takes the kept entry or a centred default, has workAreaFor choose the display
 * and clampInto fit the rectangle to it, then moves and sizes the window. savePlacement writes the
 * entry back. Stored sizes are the client area's but clamping works on outer sizes, so the frame
 * is added before and taken off after.
 */
#include "app/window/placement.h"

#include <wx/display.h>

#include <algorithm>

namespace kalvix {

// Starts from display 0, and only a strictly larger overlap replaces it: a rectangle on no display
// keeps that area, and of equal shares the earlier one stays.
wxRect workAreaFor(const wxRect& rect) {
    const unsigned count = wxDisplay::GetCount();
    wxRect best = wxDisplay(0u).GetClientArea();
    long bestShare = 0;
    for (unsigned i = 0; i < count; ++i) {
        const wxRect area = wxDisplay(i).GetClientArea();
        const wxRect shared = area.Intersect(rect);
        const long share = shared.IsEmpty() ? 0 : long{shared.width} * shared.height;
        if (share > bestShare) {
            bestShare = share;
            best = area;
        }
    }
    return best;
}

wxRect clampInto(const wxRect& rect, const wxRect& area) {
    wxRect clamped(rect.GetPosition(),
                   wxSize(std::min(rect.width, area.width), std::min(rect.height, area.height)));
    // The size is cut down first because std::clamp needs its lower bound no greater than its
    // upper. GetRight() is the last pixel inside, hence the + 1: an area at 0 and 1920 wide holds
    // an 800 wide window at x up to 1919 + 1 - 800 = 1120.
    clamped.x = std::clamp(clamped.x, area.x, area.GetRight() + 1 - clamped.width);
    clamped.y = std::clamp(clamped.y, area.y, area.GetBottom() + 1 - clamped.height);
    return clamped;
}

std::optional<Placement> readPlacement(const wxConfigBase& config, const wxString& key) {
    Placement placement;
    long x = 0, y = 0, width = 0, height = 0;
    // All four numbers must be there: a partial entry counts as none.
    if (!config.Read(key + "/x", &x) || !config.Read(key + "/y", &y) ||
        !config.Read(key + "/width", &width) || !config.Read(key + "/height", &height))
        return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    placement.rect = wxRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                            static_cast<int>(height));
    placement.maximized = config.ReadBool(key + "/maximized", false);
    return placement;
}

void writePlacement(wxConfigBase& config, const wxString& key, const Placement& placement) {
    config.Write(key + "/x", placement.rect.x);
    config.Write(key + "/y", placement.rect.y);
    config.Write(key + "/width", placement.rect.width);
    config.Write(key + "/height", placement.rect.height);
    config.Write(key + "/maximized", placement.maximized);
    config.Flush();
}

void restorePlacement(wxTopLevelWindow& window, const wxString& key, const wxSize& size,
                      const wxSize& minimum, wxConfigBase* config) {
    const std::optional<Placement> kept =
        config ? readPlacement(*config, key) : std::optional<Placement>{};
    wxRect wanted;
    if (kept) {
        wanted = kept->rect;
    } else {
        const wxRect area = wxDisplay(0u).GetClientArea();
        wanted = wxRect(wxPoint(0, 0), size);
        wanted.width = std::min(wanted.width, area.width);
        wanted.height = std::min(wanted.height, area.height);
        wanted = wanted.CentreIn(area);
    }
    // The kept size is the client area's, which the window manager's frame
    // does not change; the frame is added for the clamping.
    const wxSize frame = window.GetSize() - window.GetClientSize();
    if (kept) wanted.SetSize(wanted.GetSize() + frame);
    // A display that has gone since takes its windows with it: the place
    // comes back onto the display the window shares the most with.
    const wxRect area = workAreaFor(wanted);
    const wxRect rect = clampInto(wanted, area);
    window.SetMinSize(wxSize(std::min(minimum.x, area.width), std::min(minimum.y, area.height)));
    window.Move(rect.GetPosition());
    // With a 10 by 30 frame, a kept 800 by 600 was clamped as 810 by 630 and becomes 800 by 600
    // again here.
    window.SetClientSize(rect.GetSize() - frame);
    if (kept && kept->maximized) window.Maximize();
}

void savePlacement(const wxTopLevelWindow& window, const wxString& key, wxConfigBase* config) {
    if (!config) return;
    Placement placement;
    placement.maximized = window.IsMaximized();
    placement.rect = wxRect(window.GetPosition(), window.GetClientSize());
    if (window.IsIconized() || placement.maximized) {
        // The rectangle kept before stays; only the state changes.
        if (const std::optional<Placement> kept = readPlacement(*config, key))
            placement.rect = kept->rect;
    }
    writePlacement(*config, key, placement);
}

wxPoint besidePosition(const wxRect& owner, const wxSize& size, const wxRect& area, int keepClear) {
    wxPoint at(owner.GetRight() + 1, owner.y);
    // With the owner at x 100 and 800 wide, a 400 wide window goes to 900. In an area from 0 to
    // 1200 that does not fit, the left side gives -300, and the next line falls back to 900 - 400
    // = 500.
    if (at.x + size.x > area.GetRight() + 1) at.x = owner.x - size.x;
    if (at.x < area.x) at = wxPoint(owner.GetRight() + 1 - size.x, owner.y + keepClear);
    return clampInto(wxRect(at, size), area).GetPosition();
}

}  // namespace kalvix
