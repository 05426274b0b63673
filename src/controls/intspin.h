#pragma once
// IntSpin: the integer twin of FloatSpin. Same split between the current and
// the default value, same modified state, colours, broadcast mode and input
// handling; plain integers, no formatting, and a typed text is never clamped
// into the range nor refilled when empty.
#include <wx/event.h>

#include <optional>

#include "controls/spinbase.h"

namespace kalvix {

struct IntSpinKind;
using IntSpinEvent = SpinValueEventOf<IntSpinKind>;
using IntSpinEventWasModified = SpinModifiedEventOf<IntSpinKind>;

wxDECLARE_EVENT(wxEVT_INTSPIN_WAS_MODIFIED, IntSpinEventWasModified);
wxDECLARE_EVENT(wxEVT_INTSPIN, IntSpinEvent);

class IntSpin;

class IntTextCtrl : public SpinTextCtrl {
  public:
    explicit IntTextCtrl(IntSpin* parent, wxWindowID id = wxID_ANY,
                         const wxString& value = wxString(), const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize,
                         long style = wxTE_PROCESS_ENTER | wxTE_RIGHT,
                         const wxValidator& validator = wxDefaultValidator,
                         const wxString& name = wxTextCtrlNameStr);
};

class IntSpin : public SpinBase {
  public:
    // digits is accepted for symmetry with FloatSpin and not used.
    IntSpin(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxSize(90, -1), long long value = 0,
            std::optional<long long> min_val = std::nullopt,
            std::optional<long long> max_val = std::nullopt, long long increment = 1,
            int digits = -1, const wxString& name = "IntSpin", bool broadcast = false);
    // The text part is destroyed after this control: unlink it first.
    ~IntSpin() override { _unlinkTextPart(); }

    // Shows a value without applying it; a value outside the range is ignored.
    void SetValue(long long value);
    // A measured value: becomes the default, and is shown unless the user is typing.
    void UpdateValue(long long value);
    void SetDefaultValue(long long value);
    void SetToDefaultValue() override;
    // Reads the text; an empty or out-of-range text changes nothing.
    void SyncSpinToText();
    bool HasRange() const { return _min || _max; }
    bool InRange(long long value) const;
    const std::optional<long long>& GetMin() const { return _min; }
    const std::optional<long long>& GetMax() const { return _max; }

    void DoSendEvent() override;
    void SendModifiedEvent(bool wasModified) override;

  protected:
    bool _textDiffersFromDefault(const wxString& trimmed) const override;
    void _syncSpinToText() override { SyncSpinToText(); }
    void _showCurrentValue() override { SetValue(_value); }
    void _applyCurrentValue() override { SetDefaultValue(_value); }
    void _stepValue(long units, int factor) override;
    bool _spinStep(int direction) override;

  private:
    long long _value;
    long long _defaultvalue;
    std::optional<long long> _min;
    std::optional<long long> _max;
    long long _increment;
};

}  // namespace kalvix

typedef void (wxEvtHandler::*IntSpinEventFunction)(kalvix::IntSpinEvent&);
typedef void (wxEvtHandler::*IntSpinEventWasModifiedFunction)(kalvix::IntSpinEventWasModified&);
#define IntSpinEventHandler(func) wxEVENT_HANDLER_CAST(IntSpinEventFunction, func)
#define IntSpinEventWasModifiedHandler(func) \
    wxEVENT_HANDLER_CAST(IntSpinEventWasModifiedFunction, func)
#define EVT_INTSPIN(id, func) wx__DECLARE_EVT1(kalvix::wxEVT_INTSPIN, id, IntSpinEventHandler(func))
#define EVT_INTSPIN_WAS_MODIFIED(id, func) \
    wx__DECLARE_EVT1(kalvix::wxEVT_INTSPIN_WAS_MODIFIED, id, IntSpinEventWasModifiedHandler(func))
