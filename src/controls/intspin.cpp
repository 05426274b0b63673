/*
 * Keeps two integers, the shown value and the applied default, and moves the first into the second
 * when Enter is handled by the base class. Typing, stepping and measured updates all end in
 * SetValue, which checks the range before it writes the text. Each rewrite of the text, like each
 * change of the default, makes the base compare the two again and raise the modified event if the
 * state flips.
 */
#include "controls/intspin.h"

#include <wx/spinctrl.h>

#include <limits>
#include <string>

#include "controls/decimaltext.h"

namespace kalvix {

// Created in this order when the module is loaded.
wxDEFINE_EVENT(wxEVT_INTSPIN_WAS_MODIFIED, IntSpinEventWasModified);
wxDEFINE_EVENT(wxEVT_INTSPIN, IntSpinEvent);

namespace {

// Saturates instead of wrapping: with a 32-bit int, 3000000000 becomes 2147483647.
int clampToInt(long long value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

wxString decimalText(long long value) { return wxString::FromUTF8(std::to_string(value)); }

}  // namespace

IntTextCtrl::IntTextCtrl(IntSpin* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                         const wxSize& size, long style, const wxValidator& validator,
                         const wxString& name)
    : SpinTextCtrl(parent, id, value, pos, size, style, validator, name) {}

IntSpin::IntSpin(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                 long long value, std::optional<long long> min_val,
                 std::optional<long long> max_val, long long increment, int /*digits*/,
                 const wxString& name, bool broadcast)
    : _value(value), _defaultvalue(value), _min(min_val), _max(max_val), _increment(increment) {
    _createControl(parent, id, pos, size, 0, name);
    _broadcast = broadcast;
    SetLabel(name);
    SetForegroundColour(parent->GetForegroundColour());

    const int width = size.x == -1 ? DoGetBestSize().x : size.x;
    const int height = size.y == -1 ? DoGetBestSize().y : size.y;

    // Digits and editing keys only; the base class drops other plain characters at key press.
    _validkeycode = {WXK_RETURN, WXK_TAB,  WXK_BACK, WXK_LEFT,
                     WXK_RIGHT,  WXK_HOME, WXK_END,  WXK_DELETE};
    for (int digit = '0'; digit <= '9'; ++digit) _validkeycode.insert(digit);

    _createSpinButton(height);
    const int spinWidth = _spinbutton->GetSize().x;
    // The number goes in through the text part's constructor, before handlers are bound, so it
    // raises no modified event. In broadcast mode the text starts empty.
    _placeParts(new IntTextCtrl(this, wxID_ANY, broadcast ? wxString() : decimalText(value),
                                wxDefaultPosition, wxSize(width - spinWidth, height)));
    _bindHandlers(true);
    SetInitialSize(wxSize(width, height));
}

void IntSpin::SetValue(long long value) {
    if (!_textctrl || !InRange(value)) return;
    _value = value;
    const wxString text = decimalText(value);
    // Identical text is not rewritten, which also spares the re-evaluation that _setText triggers.
    if (text != _textctrl->GetValue()) _setText(text);
}

void IntSpin::UpdateValue(long long value) {
    const bool focused = wxWindow::FindFocus() == _textctrl;
    if (_repeatsLastUpdate(value, focused)) return;
    SetDefaultValue(value);
    if (!focused) {
        SetValue(value);
        SyncSpinToText();
    }
    // Must come last, since it records the text now shown for the next call to compare against.
    _rememberUpdate(value, focused);
}

void IntSpin::SetDefaultValue(long long value) {
    // An out-of-range value leaves the old default, but the modified state is still evaluated
    // again.
    if (InRange(value)) _defaultvalue = value;
    _update_modified();
}

void IntSpin::SetToDefaultValue() { SetValue(_defaultvalue); }

void IntSpin::SyncSpinToText() {
    if (!_textctrl) return;
    _textctrl->SetSelection(0, 0);
    const wxString text = _trimmedText();
    if (text.empty()) return;
    const std::optional<long long> typed = parseInteger(text.utf8_string());
    if (!typed) {
        // Text that is not an integer is replaced by the last accepted value.
        SetValue(_value);
        return;
    }
    // An out-of-range number stays in the text; an equal one keeps its spelling (007).
    if (InRange(*typed) && *typed != _value) SetValue(*typed);
}

bool IntSpin::InRange(long long value) const {
    if (_min && value < *_min) return false;
    if (_max && value > *_max) return false;
    return true;
}

bool IntSpin::_textDiffersFromDefault(const wxString& trimmed) const {
    const std::optional<long long> typed = parseInteger(trimmed.utf8_string());
    // Compares numbers, not spelling; text that does not parse counts as modified.
    return !typed || *typed != _defaultvalue;
}

void IntSpin::DoSendEvent() {
    IntSpinEvent applied(wxEVT_INTSPIN, GetId());
    // Reports the default, so the Enter handler applies the current value first. The position is
    // limited to int while the double carries the larger number.
    _raiseAppliedEvents(clampToInt(_defaultvalue), static_cast<double>(_defaultvalue), applied);
}

void IntSpin::SendModifiedEvent(bool wasModified) {
    IntSpinEventWasModified event(wxEVT_INTSPIN_WAS_MODIFIED, GetId(), wasModified);
    _raiseModifiedEvent(event);
}

// Shift with Page Up gives 10 units and factor 2, so an increment of 5 adds 100. A target outside
// the range is ignored, not clamped to the limit.
void IntSpin::_stepValue(long units, int factor) { SetValue(_value + units * _increment * factor); }

bool IntSpin::_spinStep(int direction) {
    const long long target = _value + direction * _increment * _spinmodifier;
    // False tells the base that nothing moved, so in broadcast mode it shows the current value
    // instead.
    if (!InRange(target)) return false;
    _value = target;
    SetValue(target);
    return true;
}

}  // namespace kalvix
