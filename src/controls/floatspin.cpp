/*
 * Implements a spin control for decimal numbers: a text field and a spin button around one value.
 * Setters, steps and typed text all end in _render, which checks the range, snaps to ticks if
 * asked, rounds to _digits, stores the result in _value and writes the text. Range, increment and
 * default are kept as exact decimals, while _value is the double that was last rendered.
 * _defaultvalue is both the origin of the ticks and the number the applied event reports. Changes
 * of digits, format or snapping take effect by rendering again.
 */
#include "controls/floatspin.h"

#include <wx/settings.h>
#include <wx/spinctrl.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <limits>

#include "controls/decimaltext.h"

namespace kalvix {

// Created in this order when the module is loaded.
wxDEFINE_EVENT(wxEVT_FLOATSPIN_WAS_MODIFIED, FloatSpinEventWasModified);
wxDEFINE_EVENT(wxEVT_FLOATSPIN, FloatSpinEvent);

namespace {

constexpr std::array<const char*, 6> ACCEPTED_FORMATS = {"%f", "%g", "%e", "%E", "%F", "%G"};

FixedPoint atPrecision(long long value) { return FixedPoint(value, FLOATSPIN_PRECISION); }

// The double that a value rounded to `digits` shows.
double roundedToDigits(double value, int digits) {
    // Ties are settled in decimal before going back to a double, so 0.125 at 2 digits becomes
    // 0.13.
    return nearestDouble(roundHalfAwayFromZero(value, digits));
}

// C-locale number text with the locale's decimal separator.
wxString withLocaleSeparator(const std::string& text) {
    wxString shown = wxString::FromUTF8(text);
    const wxString separator = localeDecimalSeparator();
    if (separator != ".") shown.Replace(".", separator);
    return shown;
}

int clampToInt(const mpz_class& value) {
    // get_si keeps just the low bits of a number that does not fit, so both bounds are tested
    // first.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value.get_si());
}

}  // namespace

wxString localeDecimalSeparator() {
    // Read anew on each call, so a later change of the C locale is picked up.
    const char* point = std::localeconv()->decimal_point;
    return (point && *point) ? wxString::FromUTF8(point) : wxString(".");
}

wxString decimalDisplayText(double value, int digits) {
    // Formatting alone would send an exact tie to the even digit and show 0.125 as 0.12; rounding
    // first shows 0.13.
    return withLocaleSeparator(formatDouble(roundedToDigits(value, digits), 'f', digits));
}

// Going through 12 significant digits drops binary noise: 0.30000000000000004 enters as 0.3. The
// original double is kept beside it. An infinity or NaN prints as letters, which the FixedPoint
// parser refuses with FixedPointValueError.
SpinNumber::SpinNumber(double value)
    : _exact(twelveDigitText(value), FLOATSPIN_PRECISION), _double(value) {}

SpinNumber::SpinNumber(const FixedPoint& value) : _exact(value.str(), FLOATSPIN_PRECISION) {}

FloatTextCtrl::FloatTextCtrl(FloatSpin* parent, wxWindowID id, const wxString& value,
                             const wxPoint& pos, const wxSize& size, long style,
                             const wxValidator& validator, const wxString& name)
    : SpinTextCtrl(parent, id, value, pos, size, style, validator, name) {}

FloatSpin::FloatSpin(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     long style, SpinNumber value, std::optional<SpinNumber> min_val,
                     std::optional<SpinNumber> max_val, SpinNumber increment, int digits,
                     long agwStyle, const wxString& name, bool broadcast) {
    _createControl(parent, id, pos, size, style, name);
    // The bounds must be in place before ClampValue reads them. SetRange would be too early here,
    // since it also looks at _value, which has not been rendered yet.
    SetRangeDontClampValue(min_val, max_val);
    const FixedPoint initial = ClampValue(value.exact());
    _defaultvalue = initial;
    _increment = increment.exact();
    _broadcast = broadcast;
    _spinmodifier = 1;
    _digits = digits;

#if defined(__WXMAC__)
    _gap = 8, _spin_top = 3, _text_left = 4, _text_top = 4;
#elif defined(__WXMSW__)
    _gap = 1, _spin_top = 0, _text_left = 0, _text_top = 0;
#else
    _gap = -1, _spin_top = 0, _text_left = 0, _text_top = 0;
#endif
    SetLabel(name);
    SetForegroundColour(parent->GetForegroundColour());

    const int width = size.x == -1 ? DoGetBestSize().x : size.x;
    const int height = size.y == -1 ? DoGetBestSize().y : size.y;

    _validkeycode = {43,      44,       45,       46,  69,        101,      127,    WXK_RETURN,
                     WXK_TAB, WXK_BACK, WXK_LEFT, 314, WXK_RIGHT, WXK_HOME, WXK_END};
    for (int digit = '0'; digit <= '9'; ++digit) _validkeycode.insert(digit);

    // The button comes before the text field because the field gets the width that the button
    // leaves over.
    _createSpinButton(height);
    long textStyle = wxTE_PROCESS_ENTER;
    if (agwStyle & FS_RIGHT) {
        textStyle |= wxTE_RIGHT;
    } else if (agwStyle & FS_CENTRE) {
        textStyle |= wxTE_CENTER;
    }
    if (agwStyle & FS_READONLY) textStyle |= wxTE_READONLY;
    const int spinWidth = _spinbutton->GetSize().x;
    _placeParts(new FloatTextCtrl(this, wxID_ANY, initial.str(), wxDefaultPosition,
                                  wxSize(width - spinWidth, height), textStyle));
#if defined(__WXMAC__)
    _spinbutton->SetMinSize(wxDefaultSize);
#endif

    // _value does not hold the starting number until something is rendered, so the exact start
    // waits here and the first _rerender, reached through SetFormat, takes it. SetFormat runs
    // before SetDigits because rendering reads the conversion letter from _textformat.
    _initialValue = initial;
    SetFormat();
    SetDigits(digits);
    if (_broadcast) {
        // The field starts blank although _value already holds the rendered start; SyncSpinToText
        // leaves a blank field alone unless force_valid is set.
        _setText(wxString());
    } else {
        SetValue(_value);
    }

    _bindHandlers(!(agwStyle & FS_READONLY));
    // Bound before SetInitialSize so that a resize caused by it already lays out the two parts.
    Bind(wxEVT_SIZE, &FloatSpin::OnSize, this);
    SetInitialSize(wxSize(width, height));
}

void FloatSpin::_rerender() {
    if (_initialValue) {
        FixedPoint initial = *_initialValue;
        // Cleared before rendering, so the exact start is used once and later calls work from
        // _value.
        _initialValue.reset();
        SetValue(initial);
    } else {
        SetValue(_value);
    }
}

// The decimal serves the range check and snapping; without a snap the original double is what gets
// rounded. A non-finite value throws FixedPointNonFiniteError during the conversion.
void FloatSpin::SetValue(double value) { _render(FixedPoint(value, FLOATSPIN_PRECISION), value); }

void FloatSpin::SetValue(const FixedPoint& value) { _render(value, std::nullopt); }

void FloatSpin::_render(FixedPoint exact, std::optional<double> asDouble) {
    // A value outside the range is dropped silently and both _value and the text stay as they
    // were, so callers that want the nearest bound must use ClampValue first.
    if (!_textctrl || !InRange(exact)) return;
    if (_snapticks) {
        if (std::optional<FixedPoint> q = IsFinite(exact)) {
            const double steps = nearestDouble(*q);
            const double below = std::floor(steps), above = std::ceil(steps);
            // A tie goes to the upper tick. With default 1 and increment 0.5, 1.75 lies 1.5 steps
            // away, so 2 steps are chosen and the result is 2. On an exact tick both candidates
            // are equal.
            const double chosen = (steps - below < above - steps) ? below : above;
            exact = _defaultvalue + FixedPoint(chosen, FLOATSPIN_PRECISION) * _increment;
            // The caller's double no longer matches the tick, so the value below must come from
            // exact.
            asDouble.reset();
        }
    }
    const double value = asDouble ? *asDouble : nearestDouble(exact);
    const double rounded = roundedToDigits(value, _digits);
    const wxString text = _displayText(rounded);
    // The rounded number is stored, not the one passed in: 0.126 at 2 digits leaves 0.13 here, and
    // later steps start from that.
    _value = rounded;
    if (text != _textctrl->GetValue()) _setText(text);
}

wxString FloatSpin::_displayText(double rounded) const {
    // _textformat[1] is the conversion letter after the percent sign. For g and G, _digits counts
    // significant digits instead of decimals, so 1234.5 at 2 shows as 1.2e+03.
    wxString text = withLocaleSeparator(formatDouble(rounded, _textformat[1], _digits));
    text.Trim(true).Trim(false);
    return wxString::FromUTF8(ReplaceDoubleZero(text.utf8_string()));
}

std::string FloatSpin::ReplaceDoubleZero(const std::string& text) const {
    if (_textformat == "%f" || _textformat == "%F") return text;
    static const std::array<std::pair<std::string, std::string>, 4> ZERO_EXPONENTS = {
        {{"e+00", "e+0"}, {"e-00", "e-0"}, {"E+00", "E+0"}, {"E-00", "E-0"}}};
    for (const auto& [from, to] : ZERO_EXPONENTS) {
        // A zero exponent loses one of its two digits, so 1.5e+00 becomes 1.5e+0, while 1.5e+05
        // matches no pattern and stays.
        if (text.find(from) == std::string::npos) continue;
        std::string result;
        std::size_t start = 0, found;
        while ((found = text.find(from, start)) != std::string::npos) {
            result.append(text, start, found - start).append(to);
            start = found + from.size();
        }
        return result.append(text, start);
    }
    return text;
}

std::optional<double> FloatSpin::_readText(const wxString& trimmed) const {
    wxString text = trimmed;
    const wxString separator = localeDecimalSeparator();
    // A plain point is still accepted where the separator is a comma. There 1,5 reads as 1.5, but
    // 1.000,5 turns into 1.000.5 and is refused.
    if (separator != ".") text.Replace(separator, ".");
    return parseDouble(text.utf8_string());
}

bool FloatSpin::_differsFromDefault(double shown) const {
    // One unit in the last shown decimal, 0.01 at 2 digits. A default of 1.234 and a shown 1.23
    // differ by 0.004 and count as equal; 1.25 is 0.016 away and differs.
    const FixedPoint unit = FixedPoint::_mkFP(1, _digits);
    return (roundHalfAwayFromZero(shown, _digits) - _defaultvalue).abs() >= unit;
}

bool FloatSpin::_textDiffersFromDefault(const wxString& trimmed) const {
    const std::optional<double> typed = _readText(trimmed);
    // Text that does not parse, blank text included, counts as different.
    return !typed || _differsFromDefault(*typed);
}

bool FloatSpin::IsDefaultValue() const { return !_differsFromDefault(_value); }

void FloatSpin::SyncSpinToText(bool force_valid) {
    if (!_textctrl) return;
    _textctrl->SetSelection(0, 0);
    const wxString text = _trimmedText();
    if (text.empty()) {
        if (force_valid) SetValue(GetValue());
        return;
    }
    const std::optional<double> typed = _readText(text);
    if (!typed) {
        // Unreadable text is replaced by the last rendered value.
        SetValue(_value);
        return;
    }
    FixedPoint number(*typed, FLOATSPIN_PRECISION);
    // Without force_valid an out-of-range number is neither applied nor corrected, and the typed
    // text stays. With it the number is clamped first, because SetValue would otherwise ignore it.
    if (force_valid || !HasRange() || InRange(number)) {
        if (force_valid && HasRange()) number = ClampValue(number);
        SetValue(number);
    }
}

void FloatSpin::UpdateValue(const SpinNumber& value) {
    const bool focused = wxWindow::FindFocus() == _textctrl;
    const std::optional<Measured> measured =
        value.asDouble() ? std::optional<Measured>(*value.asDouble()) : std::nullopt;
    if (measured && _repeatsLastUpdate(*measured, focused)) return;
    SetDefaultValue(value);
    // While the user is in the field only the default moves, so an update does not overwrite what
    // is being typed.
    if (!focused) {
        if (value.asDouble()) {
            SetValue(*value.asDouble());
        } else {
            SetValue(value.exact());
        }
        SyncSpinToText();
    }
    _rememberUpdate(measured, focused);
}

void FloatSpin::SetDefaultValue(const SpinNumber& value) {
    const bool inRange = value.asDouble() ? InRange(*value.asDouble()) : InRange(value.exact());
    // A default outside the range is ignored and the old one kept, but the modified state is
    // refreshed either way.
    if (inRange) _defaultvalue = value.exact();
    _update_modified();
}

void FloatSpin::SetToDefaultValue() { SetValue(_defaultvalue); }

void FloatSpin::SetRange(std::optional<SpinNumber> min_val, std::optional<SpinNumber> max_val) {
    SetRangeDontClampValue(min_val, max_val);
    const FixedPoint current(_value, FLOATSPIN_PRECISION);
    const FixedPoint clamped = ClampValue(current);
    // Rendering is skipped when the value already fits, so a new range alone does not touch the
    // text.
    if (clamped != current) SetValue(clamped);
}

void FloatSpin::SetRangeDontClampValue(std::optional<SpinNumber> min_val,
                                       std::optional<SpinNumber> max_val) {
    SetMin(min_val);
    SetMax(max_val);
}

void FloatSpin::SetMin(std::optional<SpinNumber> min_val) {
    _min = min_val ? std::optional<FixedPoint>(min_val->exact()) : std::nullopt;
}

void FloatSpin::SetMax(std::optional<SpinNumber> max_val) {
    _max = max_val ? std::optional<FixedPoint>(max_val->exact()) : std::nullopt;
}

// Both bounds are inclusive and a missing one leaves its side open. If the minimum lies above the
// maximum no value is in range, and SetValue then ignores everything.
bool FloatSpin::InRange(const FixedPoint& value) const {
    if (_min && value < *_min) return false;
    if (_max && value > *_max) return false;
    return true;
}

bool FloatSpin::InRange(double value) const {
    return !HasRange() || InRange(FixedPoint(value, FLOATSPIN_PRECISION));
}

FixedPoint FloatSpin::ClampValue(const FixedPoint& value) const {
    if (_min && value < *_min) return *_min;
    if (_max && value > *_max) return *_max;
    return value;
}

void FloatSpin::SetIncrement(const SpinNumber& increment) {
    const double asDouble = increment.asDouble().value_or(nearestDouble(increment.exact()));
    // At 2 digits the smallest accepted increment is 0.01; zero and negative ones fail too. The
    // throw comes before _increment changes, so the old one survives.
    if (asDouble < 1.0 / std::pow(10.0, _digits))
        throw FloatSpinError("\nERROR: Increment Should Be Greater Or Equal To 1/(10**digits).");
    _increment = increment.exact();
    SetValue(_value);
}

void FloatSpin::SetDigits(int digits) {
    // A negative count takes the digits the increment carries after its point.
    if (digits < 0) digits = static_cast<int>(_increment.get_precision());
    _digits = digits;
    _rerender();
}

void FloatSpin::SetFormat(const std::string& fmt) {
    bool accepted = false;
    for (const char* format : ACCEPTED_FORMATS) accepted = accepted || fmt == format;
    if (!accepted) {
        std::string message =
            "\nERROR: Bad Float Number Format: '" + fmt + "'. It Should Be One Of ";
        for (std::size_t i = 0; i < ACCEPTED_FORMATS.size(); ++i)
            message += (i ? ", \"" : "\"") + std::string(ACCEPTED_FORMATS[i]) + "\"";
        throw FloatSpinError(message);
    }
    _textformat = fmt;
    // Negative digits have to be resolved before a render, which uses _digits as a power of ten.
    if (_digits < 0) SetDigits();
    _rerender();
}

void FloatSpin::SetSnapToTicks(bool forceticks) {
    if (forceticks == _snapticks) return;
    _snapticks = forceticks;
    _rerender();
}

// Gives the distance from the default in increments, not a finiteness test: default 1, increment
// 0.25 and value 2 give 4. A zero increment, which the constructor does not check for, gives
// nothing, and _render then skips snapping.
std::optional<FixedPoint> FloatSpin::IsFinite(const FixedPoint& value) const {
    try {
        return (value - _defaultvalue) / _increment;
    } catch (const FixedPointZeroDivisionError&) {
        return std::nullopt;
    }
}

bool FloatSpin::SetFont(const wxFont& font) {
    if (!_textctrl) return false;
    return _textctrl->SetFont(font.IsOk() ? font
                                          : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
}

wxFont FloatSpin::GetFont() const {
    return _textctrl ? _textctrl->GetFont() : wxControl::GetFont();
}

// The unchecked cast relies on the constructor handing _placeParts a FloatTextCtrl.
FloatTextCtrl* FloatSpin::GetTextCtrl() const { return static_cast<FloatTextCtrl*>(_textctrl); }

void FloatSpin::DoSendEvent() {
    // The event position is a whole number: 2.5 plus 0.5 truncates to 3, 2.4 to 2. The default is
    // reported rather than _value, so it must be up to date before this call.
    const int position =
        clampToInt((_defaultvalue + FixedPoint("0.5", FLOATSPIN_PRECISION)).toInteger());

    FloatSpinEvent applied(wxEVT_FLOATSPIN, GetId());
    _raiseAppliedEvents(position, nearestDouble(_defaultvalue), applied);
}

void FloatSpin::SendModifiedEvent(bool wasModified) {
    FloatSpinEventWasModified event(wxEVT_FLOATSPIN_WAS_MODIFIED, GetId(), wasModified);
    _raiseModifiedEvent(event);
}

void FloatSpin::_stepValue(long units, int factor) {
    // A step past a bound is dropped by SetValue, not cut to the bound: with a maximum of 10, 9.5
    // plus 1 stays 9.5.
    SetValue(FixedPoint(_value, FLOATSPIN_PRECISION) + _increment * atPrecision(units * factor));
}

bool FloatSpin::_spinStep(int direction) {
    const FixedPoint target = FixedPoint(_value, FLOATSPIN_PRECISION) +
                              _increment * atPrecision(direction * _spinmodifier);
    // False tells the caller that nothing moved.
    if (!InRange(target)) return false;
    // Keeps the step even when there is no text field, in which case SetValue returns early;
    // otherwise SetValue replaces this with the rounded or snapped number.
    _value = nearestDouble(target);
    SetValue(target);
    return true;
}

void FloatSpin::OnSize(wxSizeEvent& event) {
    const wxSize size = event.GetSize();
    const int spinWidth = _spinbutton->GetSize().x;
    if (_textctrl) {
        // A width of 100 with a button of 20, a gap of 1 and no left margin gives the text 79. A
        // gap of -1 gives 81, one pixel under the button's edge.
        _textctrl->SetSize(_text_left, _text_top, size.x - (spinWidth + _gap + _text_left), size.y);
    }
    _spinbutton->SetPosition(wxPoint(size.x - spinWidth, _spin_top));
    event.Skip();
}

}  // namespace kalvix
