#include "controls/spinbase.h"

#include <wx/settings.h>
#include <wx/spinctrl.h>

#include <algorithm>

#include "controls/screen_style.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {

const wxColour SpinTextCtrl::FOCUSSED_BACKGROUND(210, 230, 250);
const wxColour SpinTextCtrl::CHANGED_BACKGROUND(250, 230, 210);

SpinTextCtrl::SpinTextCtrl(SpinBase* parent, wxWindowID id, const wxString& value,
                           const wxPoint& pos, const wxSize& size, long style,
                           const wxValidator& validator, const wxString& name)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name), _parent(parent) {
    Bind(wxEVT_DESTROY, &SpinTextCtrl::OnDestroy, this);
    Bind(wxEVT_KEY_DOWN, &SpinTextCtrl::OnKeyDown, this);
    Bind(wxEVT_CHAR, &SpinTextCtrl::OnChar, this);
    Bind(wxEVT_SET_FOCUS, &SpinTextCtrl::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &SpinTextCtrl::OnKillFocus, this);
}

void SpinTextCtrl::ApplyBackground(std::optional<bool> isFocussed) {
    if (!_parent) return;
    const bool focused = isFocussed.value_or(wxWindow::FindFocus() == this);
    // Without the focus the theme's colours come back, and with them its
    // look of a disabled entry: an own white would stay white then.
    wxColour background;
    if (focused) {
        const bool pending =
            _parent->GetBroadcast() ? !GetValue().empty() : _parent->GetValueWasModified();
        background = pending ? _changedBackgroundColor : _focussedBackgroundColor;
    }
    // Called for every measured value: a colour already shown is not set again.
    if (background.IsOk() ? UseBgCol() && GetBackgroundColour() == background : !UseBgCol()) return;
    SetBackgroundColour(background);
    Refresh();
}

void SpinTextCtrl::OnDestroy(wxWindowDestroyEvent& event) {
    // The owner must not reach a text part that is going away.
    if (event.GetEventObject() == this && _parent) _parent->_unlinkTextPart();
    event.Skip();
}

void SpinTextCtrl::OnKeyDown(wxKeyEvent& event) {
    // GTK's entry deletes a selection before the character event could refuse
    // the typed character, so a refused character is stopped at its key press.
    if (_parent && _parent->_refusesTypedCharacter(event)) return;
    event.Skip();
}

void SpinTextCtrl::OnChar(wxKeyEvent& event) {
    if (_parent) _parent->OnChar(event);
}

void SpinTextCtrl::OnSetFocus(wxFocusEvent& event) {
    ApplyBackground();
    event.Skip();
}

void SpinTextCtrl::OnKillFocus(wxFocusEvent& event) {
    if (_parent) {
        wxWindow* next = event.GetWindow();
        if (next) {
            _discardEditUnlessFocusIn(next);
        } else {
            // GTK does not tell where the focus goes; look once it has arrived.
            // (A pending call dies with this window.)
            CallAfter([this] { _discardEditUnlessFocusIn(wxWindow::FindFocus()); });
        }
    }
    ApplyBackground(false);
    event.Skip();
}

void SpinTextCtrl::_discardEditUnlessFocusIn(wxWindow* focused) {
    // Focus moving within the own control (wheel, spin button) keeps a pending
    // edit. GTK gives a clicked spin button the focus, so the owner's parts count too.
    if (!_parent || focused == _parent || focused == this) return;
    if (focused && focused->GetParent() == _parent) return;
    _parent->discardEdit();
}

bool SpinBase::_createControl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                              const wxSize& size, long style, const wxString& name) {
    return wxControl::Create(parent, id, pos, size,
                             style | wxNO_BORDER | wxNO_FULL_REPAINT_ON_RESIZE | wxCLIP_CHILDREN,
                             wxDefaultValidator, name);
}

namespace {

#ifdef __WXGTK3__
// GTK 3 pads an entry generously (8 pixels a side), and beside its wide
// horizontal "- +" spin button that leaves the number little room. A tighter
// padding, for the text parts of these controls only (they carry the style
// class below), gives the number that room back. The style goes to the screen
// once, so every control shares it.
constexpr const char* COMPACT_CLASS = "kalvix-compact-spin";

void applyCompactStyle(wxWindow* window) {
    addScreenStyle("entry.kalvix-compact-spin { padding-left: 3px; padding-right: 3px; }");
    gtk_style_context_add_class(gtk_widget_get_style_context(window->GetHandle()), COMPACT_CLASS);
    window->InvalidateBestSize();
}
#endif

}  // namespace

void SpinBase::_createSpinButton(int height) {
    _spinbutton = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxSize(-1, height),
                                   wxSP_ARROW_KEYS | wxSP_VERTICAL | wxSP_WRAP);
}

void SpinBase::_placeParts(SpinTextCtrl* textctrl) {
    _textctrl = textctrl;
#ifdef __WXGTK3__
    applyCompactStyle(_textctrl);
#endif
    _textctrl->SetMinSize(wxDefaultSize);
    _mainsizer = new wxBoxSizer(wxHORIZONTAL);
    _mainsizer->Add(_textctrl, 1);
    _mainsizer->Add(_spinbutton, 0);
    SetSizer(_mainsizer);
    Layout();
    // Tab moves between controls, not into the spin button or the container.
    _spinbutton->DisableFocusFromKeyboard();
    SetCanFocus(false);
}

void SpinBase::_bindHandlers(bool spinHandlers) {
    if (spinHandlers) {
        Bind(wxEVT_SPIN_UP, &SpinBase::OnSpinUp, this);
        Bind(wxEVT_SPIN_DOWN, &SpinBase::OnSpinDown, this);
        _spinbutton->Bind(wxEVT_LEFT_DOWN, &SpinBase::OnSpinMouseDown, this);
    }
    _textctrl->Bind(wxEVT_TEXT_ENTER, &SpinBase::OnTextEnter, this);
    _textctrl->Bind(wxEVT_MOUSEWHEEL, &SpinBase::OnMouseWheel, this);
    _textctrl->Bind(wxEVT_TEXT, &SpinBase::OnTextChange, this);
    _spinbutton->Bind(wxEVT_MOUSEWHEEL, &SpinBase::OnMouseWheel, this);
    // GTK hands a wheel turned over the text entry to the entry's parent window.
    Bind(wxEVT_MOUSEWHEEL, &SpinBase::OnMouseWheel, this);
    Bind(wxEVT_SET_FOCUS, &SpinBase::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &SpinBase::OnKillFocus, this);
    _handlersBound = true;
}

SpinBase::~SpinBase() { _unlinkTextPart(); }

void SpinBase::_unlinkTextPart() {
    if (!_textctrl) return;
    _textctrl->Unbind(wxEVT_TEXT_ENTER, &SpinBase::OnTextEnter, this);
    _textctrl->Unbind(wxEVT_MOUSEWHEEL, &SpinBase::OnMouseWheel, this);
    _textctrl->Unbind(wxEVT_TEXT, &SpinBase::OnTextChange, this);
    _textctrl->_parent = nullptr;
    _textctrl = nullptr;
}

wxString SpinBase::_trimmedText() const {
    if (!_textctrl) return wxString();
    wxString text = _textctrl->GetValue();
    text.Trim(true).Trim(false);
    return text;
}

void SpinBase::_raiseAppliedEvents(int position, double value, SpinValueEvent& applied) {
    wxSpinEvent spin(wxEVT_SPINCTRL, GetId());
    spin.SetEventObject(this);
    spin.SetInt(position);
    if (_textctrl) spin.SetString(_textctrl->GetValue());
    GetEventHandler()->ProcessEvent(spin);

    applied.SetPosition(position);
    applied.SetEventObject(this);
    applied.SetValue(value);
    GetEventHandler()->ProcessEvent(applied);
}

void SpinBase::_raiseModifiedEvent(SpinModifiedEvent& event) {
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

void SpinBase::_setText(const wxString& text) {
    // ChangeValue raises no text event; the re-evaluation a text event would
    // trigger follows explicitly, exactly once per change. Before the handlers
    // are bound (during construction) a change re-evaluates nothing.
    _textctrl->ChangeValue(text);
    _textctrl->DiscardEdits();
    if (_handlersBound) _update_modified();
}

bool SpinBase::_repeatsLastUpdate(const Measured& measured, bool focused) const {
    if (!_lastUpdate || !_textctrl) return false;
    if (_lastUpdate->measured != measured || _lastUpdate->focused != focused) return false;
    // While the operator types, the text is theirs: the default alone counts.
    return focused || _textctrl->GetValue() == _lastUpdate->text;
}

void SpinBase::_rememberUpdate(std::optional<Measured> measured, bool focused) {
    if (!measured || !_textctrl) {
        _lastUpdate.reset();
        return;
    }
    _lastUpdate = LastUpdate{*measured, focused, focused ? wxString() : _textctrl->GetValue()};
}

void SpinBase::discardEdit() {
    SetToDefaultValue();
    _syncSpinToText();
    apply_broadcast_mode();
}

void SpinBase::apply_broadcast_mode() {
    if (!_broadcast || !_textctrl) return;
    if (!_textctrl->IsEmpty()) {
        _setText(wxString());
    } else {
        _update_modified();
    }
}

void SpinBase::_update_modified() {
    if (!_textctrl) return;  // nothing shown, nothing to compare
    bool modified = true;
    const wxString trimmed = _trimmedText();
    if (!trimmed.empty() && !_broadcast) modified = _textDiffersFromDefault(trimmed);
    if (_broadcast && _textctrl && _textctrl->GetValue().empty()) modified = false;
    if (modified != _valueWasModified) {
        // Handlers see the new state in the event, not yet in GetValueWasModified().
        SendModifiedEvent(modified);
        _valueWasModified = modified;
    }
    if (_textctrl) _textctrl->ApplyBackground();
}

namespace {

// The digit that the font draws widest.
wxChar widestDigit(const wxWindow& window) {
    wxChar widest = '0';
    int widestWidth = 0;
    for (wxChar digit = '0'; digit <= '9'; ++digit) {
        const int width = window.GetTextExtent(wxString(digit)).x;
        if (width > widestWidth) {
            widest = digit;
            widestWidth = width;
        }
    }
    return widest;
}

// The count of decimal digits of `value`'s magnitude.
int decimalDigits(long long value) {
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    int count = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++count;
    }
    return count;
}

}  // namespace

void SpinBase::fitNumbers(long long lowest, long long highest, int digits) {
    if (!_textctrl) return;
    // Every number of the range is at most as wide as this one: its sign,
    // the most whole digits and the widest separator, all in the widest digit.
    const wxString digit(widestDigit(*_textctrl), 1);
    wxString widest = lowest < 0 ? wxString("-") : wxString();
    for (int i = std::max(decimalDigits(lowest), decimalDigits(highest)); i > 0; --i)
        widest += digit;
    if (digits > 0) {
        const bool commaWider = _textctrl->GetTextExtent(",").x > _textctrl->GetTextExtent(".").x;
        widest += commaWider ? "," : ".";
        for (int i = 0; i < digits; ++i) widest += digit;
    }
    int frame = 0;
#ifdef __WXGTK3__
    GtkStyleContext* context = gtk_widget_get_style_context(_textctrl->GetHandle());
    const GtkStateFlags state = gtk_style_context_get_state(context);
    GtkBorder padding{};
    GtkBorder border{};
    gtk_style_context_get_padding(context, state, &padding);
    gtk_style_context_get_border(context, state, &border);
    frame = padding.left + padding.right + border.left + border.right;
#else
    frame = _textctrl->GetSizeFromTextSize(0).x;
#endif
    // One pixel more for the cursor after the last digit.
    const int needed = _textctrl->GetTextExtent(widest).x + frame + 1;
    const wxSize size = GetSize();
    const int text = _textctrl->GetSize().x;
    if (needed > text) SetInitialSize(wxSize(size.x - text + needed, size.y));
}

int SpinBase::textRoom() const {
    if (!_textctrl) return 0;
#ifdef __WXGTK3__
    GdkRectangle area{};
    gtk_entry_get_text_area(GTK_ENTRY(_textctrl->GetHandle()), &area);
    return area.width;
#else
    return _textctrl->GetClientSize().x;
#endif
}

wxSize SpinBase::DoGetBestSize() const {
    if (_spinctrl_bestsize.x == -999) {
        auto* probe = new wxSpinCtrl(const_cast<SpinBase*>(this), wxID_ANY);
        wxSize size = probe->GetBestSize();
        if (size.x < 20) size.x = 95;
        if (size.y < 10) size.y = 22;
        probe->Destroy();
        _spinctrl_bestsize = size;
    }
    return _spinctrl_bestsize;
}

bool SpinBase::_refusesTypedCharacter(const wxKeyEvent& event) const {
    if (event.ControlDown() || event.AltDown()) return false;  // shortcuts, not typing
    const wxChar typed = event.GetUnicodeKey();
    if (typed == WXK_NONE || typed < WXK_SPACE || typed == WXK_DELETE) return false;
    const int lower = static_cast<int>(wxTolower(typed));
    return !_validkeycode.count(static_cast<int>(typed)) && !_validkeycode.count(lower);
}

int SpinBase::StepFactor(const wxKeyboardState& state) {
    int factor = 1;
    if (state.ShiftDown()) factor *= 2;
    if (state.ControlDown()) factor *= 10;
    if (state.AltDown()) factor *= 100;
    return factor;
}

void SpinBase::OnChar(wxKeyEvent& event) {
    const int factor = StepFactor(event);
    const int code = event.GetKeyCode();
    long units = 0;
    switch (code) {
        case WXK_UP:
            units = 1;
            break;
        case WXK_DOWN:
            units = -1;
            break;
        case WXK_PAGEUP:
            units = 10;
            break;
        case WXK_PAGEDOWN:
            units = -10;
            break;
        case WXK_ESCAPE:
            SetToDefaultValue();
            apply_broadcast_mode();
            return;
        case WXK_TAB:
            _navigate(event);
            return;
        default:
            // Any other key with Ctrl or Alt is the window's: a menu's
            // accelerator or mnemonic, or an editing key of the text entry.
            // GTK offers a key to the menus only when the focused entry
            // leaves it unhandled.
            if (_validkeycode.count(code) || event.ControlDown() || event.AltDown()) event.Skip();
            return;
    }
    if (_textEdited()) _syncSpinToText();
    _stepValue(units, factor);
}

void SpinBase::_navigate(const wxKeyEvent& event) {
    wxWindow* parent = GetParent();
    wxNavigationKeyEvent navigation;
    navigation.SetEventObject(parent);
    navigation.SetDirection(!event.ShiftDown());
    navigation.SetWindowChange(event.ControlDown());
    navigation.SetCurrentFocus(this);
#ifdef wxHAS_NATIVE_TAB_TRAVERSAL
    // Where the toolkit moves the focus itself (GTK), containers ignore
    // navigation events: ask it to move on from the current focus.
    int flags = navigation.GetDirection() ? wxNavigationKeyEvent::IsForward
                                          : wxNavigationKeyEvent::IsBackward;
    if (navigation.IsWindowChange()) flags |= wxNavigationKeyEvent::WinChange;
    parent->NavigateIn(flags);
#else
    parent->GetEventHandler()->ProcessEvent(navigation);
#endif
}

void SpinBase::_focusTextPart() {
    // Straight to the text part: what focusing the control would end in
    // (OnFocus), without passing the focus through a container GTK may keep.
    if (_textctrl) {
        _textctrl->SetFocus();
    } else {
        SetFocus();
    }
}

bool SpinBase::_hasKeyboard() const {
    const wxWindow* focused = wxWindow::FindFocus();
    return focused && (focused == this || focused == _textctrl || focused == _spinbutton);
}

void SpinBase::OnMouseWheel(wxMouseEvent& event) {
    if (!_hasKeyboard()) {
        // A control the pointer only passes over, while the window around it
        // scrolls, must not take the wheel: the wheel is the window's. The
        // toolkit's own spin button would step on it, so it goes on from here.
        if (wxWindow* parent = GetParent()) parent->GetEventHandler()->ProcessEvent(event);
        return;
    }
    _focusTextPart();
    const int factor = StepFactor(event);
    if (_textEdited()) _syncSpinToText();
    if (_broadcast) _showCurrentValue();
    _stepValue(event.GetWheelRotation() > 0 ? 1 : -1, factor);
}

void SpinBase::OnSpinMouseDown(wxMouseEvent& event) {
    if (_textctrl) _textctrl->SetFocus();
    _spinmodifier = StepFactor(event);
    event.Skip();
}

void SpinBase::OnSpinUp(wxSpinEvent&) {
    _focusTextPart();
    if (_textEdited()) _syncSpinToText();
    if (!_spinStep(1) && _broadcast) _showCurrentValue();
}

void SpinBase::OnSpinDown(wxSpinEvent&) {
    _focusTextPart();
    if (_textEdited()) _syncSpinToText();
    if (!_spinStep(-1) && _broadcast) _showCurrentValue();
}

void SpinBase::OnTextEnter(wxCommandEvent& event) {
    if (!_broadcast || (_textctrl && !_textctrl->IsEmpty())) {
        _syncSpinToText();
        _applyCurrentValue();
        DoSendEvent();
    }
    apply_broadcast_mode();
    event.Skip();
}

void SpinBase::OnTextChange(wxCommandEvent&) { _update_modified(); }

void SpinBase::OnFocus(wxFocusEvent& event) {
    if (_textctrl) _textctrl->SetFocus();
    event.Skip();
}

void SpinBase::OnKillFocus(wxFocusEvent& event) { event.Skip(); }

}  // namespace kalvix
