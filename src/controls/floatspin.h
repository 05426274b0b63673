#pragma once
// FloatSpin: a decimal entry control that keeps the value being typed or
// stepped apart from the applied (default) value until Enter, on exact
// decimals of precision 20 so that stepping by 0.1 ten times gives 1.
#include <wx/event.h>
#include <wx/font.h>

#include <optional>
#include <string>
#include <utility>

#include "controls/fixedpoint.h"
#include "controls/spinbase.h"

namespace kalvix {

// Style bits of the text part (agwStyle).
constexpr long FS_READONLY = 1;
constexpr long FS_LEFT = 2;
constexpr long FS_CENTRE = 4;
constexpr long FS_RIGHT = 8;

// Precision of every decimal the control keeps.
constexpr long FLOATSPIN_PRECISION = 20;

// Raised by the range and format setters on misuse.
class FloatSpinError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A number handed to the control: a double enters through its 12-significant-
// digit text (so 0.1 is one tenth), an integer or a FixedPoint exactly.
class SpinNumber {
  public:
    SpinNumber(double value);  // NOLINT: implicit on purpose, numbers read naturally
    template <std::integral T>
    SpinNumber(T value) : _exact(value, FLOATSPIN_PRECISION) {}  // NOLINT
    SpinNumber(const FixedPoint& value);                         // NOLINT

    // The number at precision 20.
    const FixedPoint& exact() const { return _exact; }
    // The double it was given as, when it was one.
    const std::optional<double>& asDouble() const { return _double; }

  private:
    FixedPoint _exact;
    std::optional<double> _double;
};

struct FloatSpinKind;
using FloatSpinEvent = SpinValueEventOf<FloatSpinKind>;
using FloatSpinEventWasModified = SpinModifiedEventOf<FloatSpinKind>;

wxDECLARE_EVENT(wxEVT_FLOATSPIN_WAS_MODIFIED, FloatSpinEventWasModified);
wxDECLARE_EVENT(wxEVT_FLOATSPIN, FloatSpinEvent);

class FloatSpin;

class FloatTextCtrl : public SpinTextCtrl {
  public:
    explicit FloatTextCtrl(FloatSpin* parent, wxWindowID id = wxID_ANY,
                           const wxString& value = wxString(),
                           const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = wxTE_PROCESS_ENTER,
                           const wxValidator& validator = wxDefaultValidator,
                           const wxString& name = wxTextCtrlNameStr);
};

class FloatSpin : public SpinBase {
  public:
    FloatSpin(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(90, -1), long style = 0, SpinNumber value = 0.0,
              std::optional<SpinNumber> min_val = std::nullopt,
              std::optional<SpinNumber> max_val = std::nullopt, SpinNumber increment = 1.0,
              int digits = -1, long agwStyle = FS_RIGHT, const wxString& name = "FloatSpin",
              bool broadcast = false);
    // The text part is destroyed after this control: unlink it first.
    ~FloatSpin() override { _unlinkTextPart(); }

    double GetValue() const { return _value; }
    // Shows a value without applying it; a value outside the range is ignored.
    void SetValue(double value);
    void SetValue(const FixedPoint& value);
    // A measured value: becomes the default, and is shown unless the user is typing.
    void UpdateValue(const SpinNumber& value);
    void SetDefaultValue(const SpinNumber& value);
    const FixedPoint& GetDefaultValue() const { return _defaultvalue; }
    void SetToDefaultValue() override;
    void SyncSpinToText(bool force_valid = true);

    void SetRange(std::optional<SpinNumber> min_val, std::optional<SpinNumber> max_val);
    void SetRangeDontClampValue(std::optional<SpinNumber> min_val,
                                std::optional<SpinNumber> max_val);
    void SetMin(std::optional<SpinNumber> min_val);
    void SetMax(std::optional<SpinNumber> max_val);
    const std::optional<FixedPoint>& GetMin() const { return _min; }
    const std::optional<FixedPoint>& GetMax() const { return _max; }
    bool HasRange() const { return _min || _max; }
    bool InRange(const FixedPoint& value) const;
    bool InRange(double value) const;
    FixedPoint ClampValue(const FixedPoint& value) const;

    void SetIncrement(const SpinNumber& increment);
    const FixedPoint& GetIncrement() const { return _increment; }
    void SetDigits(int digits = -1);
    int GetDigits() const { return _digits; }
    void SetFormat(const std::string& fmt = "%f");
    const std::string& GetFormat() const { return _textformat; }
    void SetSnapToTicks(bool forceticks = true);
    bool GetSnapToTicks() const { return _snapticks; }
    // (value - default) / increment, or nothing when the increment is zero.
    std::optional<FixedPoint> IsFinite(const FixedPoint& value) const;
    // Current and default value agree at the shown precision.
    bool IsDefaultValue() const;

    bool SetFont(const wxFont& font = wxNullFont) override;
    wxFont GetFont() const;
    FloatTextCtrl* GetTextCtrl() const;

    void DoSendEvent() override;
    void SendModifiedEvent(bool wasModified) override;
    std::string ReplaceDoubleZero(const std::string& text) const;

    void OnSize(wxSizeEvent& event);

  protected:
    bool _textDiffersFromDefault(const wxString& trimmed) const override;
    void _syncSpinToText() override { SyncSpinToText(); }
    void _showCurrentValue() override { SetValue(_value); }
    void _applyCurrentValue() override { SetDefaultValue(_value); }
    void _stepValue(long units, int factor) override;
    bool _spinStep(int direction) override;

  private:
    // Re-renders the current value: during construction the exact initial
    // value, afterwards the stored double.
    void _rerender();
    // Whether a shown double, rounded to the digits, is a unit or more away from the default.
    bool _differsFromDefault(double shown) const;
    // Rendering with the value both exact and, when it came as one, as a double.
    void _render(FixedPoint exact, std::optional<double> asDouble);
    // The shown text of a value already rounded to the digits.
    wxString _displayText(double rounded) const;
    // A typed text as a number, or nothing when it is not a finite number.
    std::optional<double> _readText(const wxString& trimmed) const;

    double _value = 0.0;
    std::optional<FixedPoint> _initialValue;  // the exact value until it is first rendered
    FixedPoint _defaultvalue{0, FLOATSPIN_PRECISION};
    FixedPoint _increment{1, FLOATSPIN_PRECISION};
    std::optional<FixedPoint> _min;
    std::optional<FixedPoint> _max;
    int _digits = -1;
    std::string _textformat = "%f";
    bool _snapticks = false;
    int _gap = -1;
    int _spin_top = 0;
    int _text_left = 0;
    int _text_top = 0;
};

// The decimal separator of the C library's current numeric locale.
wxString localeDecimalSeparator();

// `value` as a FloatSpin with the format "%f" and `digits` shows it: rounded
// half away from zero, with the locale's decimal separator.
wxString decimalDisplayText(double value, int digits);

}  // namespace kalvix

typedef void (wxEvtHandler::*FloatSpinEventFunction)(kalvix::FloatSpinEvent&);
typedef void (wxEvtHandler::*FloatSpinEventWasModifiedFunction)(kalvix::FloatSpinEventWasModified&);
#define FloatSpinEventHandler(func) wxEVENT_HANDLER_CAST(FloatSpinEventFunction, func)
#define FloatSpinEventWasModifiedHandler(func) \
    wxEVENT_HANDLER_CAST(FloatSpinEventWasModifiedFunction, func)
#define EVT_FLOATSPIN(id, func) \
    wx__DECLARE_EVT1(kalvix::wxEVT_FLOATSPIN, id, FloatSpinEventHandler(func))
#define EVT_FLOATSPIN_WAS_MODIFIED(id, func)                   \
    wx__DECLARE_EVT1(kalvix::wxEVT_FLOATSPIN_WAS_MODIFIED, id, \
                     FloatSpinEventWasModifiedHandler(func))
