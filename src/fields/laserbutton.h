#pragma once
// The coloured ON/OFF buttons of the laser, pilot, modulation and gated-mode
// rows: LaserButton, the toggle of one channel, and LaserOnButton and
// LaserOffButton, the plain push buttons that switch every driver at once.
// They know nothing of commands or addresses.
#include <wx/button.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/tglbtn.h>

#include <optional>

namespace kalvix {

inline const wxSize LASERBUTTON_SIZE(60, 25);
inline const wxSize LASERBUTTON_ON_OFF_SIZE(39, 25);
inline const wxColour LASERBUTTON_FGCOLOR(255, 255, 255);
inline const wxColour LASERBUTTON_ON_BGCOLOR(30, 200, 30);
inline const wxColour LASERBUTTON_OFF_BGCOLOR(70, 80, 70);
// The colours a coloured button shows: its state's while it takes input,
// else (it or a window around it disabled) the theme's disabled look, never
// a state's colour, which would say the switch is live. The toolkit's own
// disabled look does not override colours set on a button, so they follow
// its sensitivity here.
class SwitchColours {
  public:
    explicit SwitchColours(wxAnyButton& button);
    ~SwitchColours();
    SwitchColours(const SwitchColours&) = delete;
    SwitchColours& operator=(const SwitchColours&) = delete;

    // The background of the button's state; shown while it takes input.
    void show(const wxColour& live);
    // Shows the colours for the button's sensitivity now.
    void refresh();

  private:
    wxAnyButton& _button;
    wxColour _live;
};

// A toggle that reads "ON" on green while pressed and "OFF" on dark grey-green
// otherwise. Its own handler keeps the look in step with a click, unless a
// handler bound later consumes the toggle event first.
class LaserButton : public wxToggleButton {
  public:
    explicit LaserButton(wxWindow* parent, wxWindowID id = wxID_ANY,
                         const wxString& label = wxString(), const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize, long style = 0,
                         const wxValidator& validator = wxDefaultValidator,
                         const wxString& name = wxCheckBoxNameStr);

    // Green and "ON" when checked, else dark and "OFF"; the colour first.
    void set_appearance(bool checked);
    // "ON" or "OFF", translated: what the button reads for a state.
    static wxString label(bool checked);
    // The look and the pressed state for `value`; raises no toggle event.
    void SetValue(bool value) override;

  protected:
    void onButton(wxCommandEvent& event);

  private:
    SwitchColours _colours{*this};
    // The state whose look shows, once set_appearance has run.
    std::optional<bool> _appearance;
};

// Push buttons that never change: "ON" on green and "OFF" on dark grey-green.
class LaserOnButton : public wxButton {
  public:
    explicit LaserOnButton(wxWindow* parent, wxWindowID id = wxID_ANY,
                           const wxString& label = wxString(),
                           const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = 0,
                           const wxValidator& validator = wxDefaultValidator,
                           const wxString& name = wxButtonNameStr);

  private:
    SwitchColours _colours{*this};
};

class LaserOffButton : public wxButton {
  public:
    explicit LaserOffButton(wxWindow* parent, wxWindowID id = wxID_ANY,
                            const wxString& label = wxString(),
                            const wxPoint& pos = wxDefaultPosition,
                            const wxSize& size = wxDefaultSize, long style = 0,
                            const wxValidator& validator = wxDefaultValidator,
                            const wxString& name = wxButtonNameStr);

  private:
    SwitchColours _colours{*this};
};

}  // namespace kalvix
