#pragma once
// What the decimal and the integer spin controls share: a text part and a
// vertical spin button inside one control, a current value apart from a
// default (applied or measured) value, the modified state with its colours,
// broadcast mode, and the handling of keys, wheel, spin button, Enter and
// focus. The value arithmetic, rendering and events are the subclasses' part.
#include <wx/control.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <optional>
#include <set>
#include <variant>

namespace kalvix {

class SpinBase;

// Payload of the applied-value events: the applied value and its position.
class SpinValueEvent : public wxCommandEvent {
  public:
    SpinValueEvent(wxEventType eventType, int eventId) : wxCommandEvent(eventType, eventId) {}

    // The applied value; 0.0 while absent (HasValue() tells).
    double GetValue() const { return _value.value_or(0.0); }
    bool HasValue() const { return _value.has_value(); }
    void SetValue(double value) { _value = value; }
    int GetPosition() const { return _position; }
    void SetPosition(int position) { _position = position; }

  private:
    std::optional<double> _value;
    int _position = 0;
};

// Payload of the modified-state events: the new state.
class SpinModifiedEvent : public wxCommandEvent {
  public:
    SpinModifiedEvent(wxEventType eventType, int eventId, bool modified)
        : wxCommandEvent(eventType, eventId), wasModified(modified) {}

    bool wasModified;
};

// The text part: remembers its colours and forwards characters to its owner.
class SpinTextCtrl : public wxTextCtrl {
  public:
    SpinTextCtrl(SpinBase* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                 const wxSize& size, long style, const wxValidator& validator,
                 const wxString& name);

    // The focus or the changed colour while focused, else the theme's. isFocussed overrides the
    // focus query (needed while the focus is leaving).
    void ApplyBackground(std::optional<bool> isFocussed = std::nullopt);

    static const wxColour FOCUSSED_BACKGROUND;
    static const wxColour CHANGED_BACKGROUND;

  protected:
    void OnDestroy(wxWindowDestroyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

  private:
    friend class SpinBase;

    // Throws a pending edit away unless `focused` is this text part or its owner.
    void _discardEditUnlessFocusIn(wxWindow* focused);

    SpinBase* _parent;  // the owner; null once this text part is being destroyed
    wxColour _focussedBackgroundColor = FOCUSSED_BACKGROUND;
    wxColour _changedBackgroundColor = CHANGED_BACKGROUND;
};

// The event classes of one kind of control (FloatSpin, IntSpin): distinct
// types over the shared payloads. nSel and nOldSel are accepted and ignored.
template <class Kind>
class SpinValueEventOf : public SpinValueEvent {
  public:
    explicit SpinValueEventOf(wxEventType eventType = wxEVT_NULL, int eventId = 1, int nSel = -1,
                              int nOldSel = -1)
        : SpinValueEvent(eventType, eventId) {
        (void)nSel, (void)nOldSel;
    }
    wxEvent* Clone() const override { return new SpinValueEventOf(*this); }
};

template <class Kind>
class SpinModifiedEventOf : public SpinModifiedEvent {
  public:
    explicit SpinModifiedEventOf(wxEventType eventType = wxEVT_NULL, int eventId = 1,
                                 bool wasModified = true)
        : SpinModifiedEvent(eventType, eventId, wasModified) {}
    wxEvent* Clone() const override { return new SpinModifiedEventOf(*this); }
};

class SpinBase : public wxControl {
  public:
    bool GetBroadcast() const { return _broadcast; }
    bool GetValueWasModified() const { return _valueWasModified; }
    // In broadcast mode the text is emptied, every time.
    void apply_broadcast_mode();
    // Throws a typed, unapplied edit away: the text shows the default
    // (applied or measured) value again, or nothing in broadcast mode.
    void discardEdit();

    virtual void SetToDefaultValue() = 0;
    virtual void DoSendEvent() = 0;
    virtual void SendModifiedEvent(bool wasModified) = 0;
    // Re-evaluates the modified state of the text against the default value.
    void _update_modified();

    wxSize DoGetBestSize() const override;

    // Widens the control, if need be, so that its text part shows every
    // number from `lowest` to `highest` whole, with `digits` after the
    // separator, in any language.
    void fitNumbers(long long lowest, long long highest, int digits);
    // The width of the text part's room for text: its width less the
    // toolkit's padding and border, as laid out on screen.
    int textRoom() const;

    // Modifier factor: 2 for Shift, 10 for Ctrl, 100 for Alt, multiplied.
    static int StepFactor(const wxKeyboardState& state);

    void OnChar(wxKeyEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnSpinMouseDown(wxMouseEvent& event);
    void OnSpinUp(wxSpinEvent& event);
    void OnSpinDown(wxSpinEvent& event);
    void OnTextEnter(wxCommandEvent& event);
    void OnTextChange(wxCommandEvent& event);
    void OnFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

  protected:
    SpinBase() = default;
    ~SpinBase() override;
    // Cuts the link to the text part, which is going away (or outliving this
    // control while its children are destroyed): neither side reaches the other.
    void _unlinkTextPart();

    bool _createControl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                        long style, const wxString& name);
    void _createSpinButton(int height);
    void _placeParts(SpinTextCtrl* textctrl);
    void _bindHandlers(bool spinHandlers);
    // The text part's text, trimmed.
    wxString _trimmedText() const;
    // The standard spin-control event, then `applied`, both through this
    // control's own handler.
    void _raiseAppliedEvents(int position, double value, SpinValueEvent& applied);
    void _raiseModifiedEvent(SpinModifiedEvent& event);
    // The text part was changed by the control: mark it unedited and
    // re-evaluate the modified state, as a typed change does.
    void _setText(const wxString& text);
    void _focusTextPart();
    // Tab and Shift+Tab: the focus moves on to the next or previous window.
    void _navigate(const wxKeyEvent& event);
    // A key press that would type a character outside the key set.
    bool _refusesTypedCharacter(const wxKeyEvent& event) const;
    bool _textEdited() const { return _textctrl && _textctrl->IsModified(); }
    // Whether the keyboard focus is in this control (its text part, as a rule).
    bool _hasKeyboard() const;
    // Measured values repeat every polling pass. True when `measured` is the
    // value the last UpdateValue took and the control is as that one left
    // it (the same focus, the same text): the update would change nothing.
    using Measured = std::variant<double, long long>;
    bool _repeatsLastUpdate(const Measured& measured, bool focused) const;
    // Remembers what UpdateValue left; nothing for a value that came exact.
    void _rememberUpdate(std::optional<Measured> measured, bool focused);

    // Value hooks of the subclasses.
    virtual bool _textDiffersFromDefault(const wxString& trimmed) const = 0;
    virtual void _syncSpinToText() = 0;
    virtual void _showCurrentValue() = 0;   // SetValue(current value)
    virtual void _applyCurrentValue() = 0;  // SetDefaultValue(current value)
    virtual void _stepValue(long units,
                            int factor) = 0;    // SetValue(current + units*increment*factor)
    virtual bool _spinStep(int direction) = 0;  // a spin step, false when out of range

    SpinTextCtrl* _textctrl = nullptr;  // null once the text part has been destroyed
    wxSpinButton* _spinbutton = nullptr;
    wxBoxSizer* _mainsizer = nullptr;
    bool _broadcast = false;
    bool _valueWasModified = false;
    int _spinmodifier = 1;
    std::set<int> _validkeycode;
    mutable wxSize _spinctrl_bestsize{-999, -999};

  private:
    friend class SpinTextCtrl;
    bool _handlersBound = false;
    struct LastUpdate {
        Measured measured;
        bool focused;
        wxString text;
    };
    std::optional<LastUpdate> _lastUpdate;
};

}  // namespace kalvix
