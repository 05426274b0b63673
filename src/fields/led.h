#pragma once
// The 16x16 status lamp: a green or red lamp, lit or unlit.
#include <wx/bitmap.h>
#include <wx/statbmp.h>

#include <optional>

namespace kalvix {

inline constexpr int LED_COLOR_RED = 1;
inline constexpr int LED_COLOR_GREEN = 2;

class LED : public wxStaticBitmap {
  public:
    // LED_COLOR_RED gives the red lamp, any other colour the green one.
    explicit LED(wxWindow* parent, wxWindowID id = wxID_ANY, int color = LED_COLOR_GREEN);

    // Stores `state` and shows the lit lamp when it is non-zero, else the unlit one.
    void SetState(long long state);
    long long GetState() const { return _state; }

    const wxBitmap& onIcon() const { return _onIcon; }
    const wxBitmap& offIcon() const { return _offIcon; }

  private:
    wxBitmap _onIcon;
    wxBitmap _offIcon;
    long long _state = 0;
    std::optional<bool> _lit;  // which icon is shown, so a repeated state changes nothing
};

}  // namespace kalvix
