#pragma once
// Driver fields: one value widget bound to one device command at one bus
// address. A field shows the latest measured value and, where the command is
// writable, turns a user action into a request to send a new value, posted to
// its parent window (the device panel) as a DriverFieldSendCommandEvent. A
// field with address 0 is a broadcast field: its request reaches every driver.
//
// Values: shown value = device value / factor, sent value = shown value *
// factor. The factor is 1.0 unless a row's device unit is a thousandth of the
// shown one (factor 1000.0: a device value of 1500.0 shows as 1.500).
//
// A field owns no window: its widgets are children of the parent window and
// die with it. Everything here runs on the GUI thread.
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controls/floatspin.h"
#include "controls/intspin.h"
#include "fields/device_value.h"
#include "fields/focus_hider.h"
#include "fields/laserbutton.h"
#include "fields/led.h"
#include "fields/printf_format.h"

namespace kalvix {

class DriverField;

// A changed value to be sent to a driver. A plain event: it stays with the
// window it is posted to and does not travel up the window hierarchy.
class DriverFieldSendCommandEvent : public wxEvent {
  public:
    // An absent value sends the command without one; address 0 is a broadcast,
    // an absent address a driver without address.
    explicit DriverFieldSendCommandEvent(std::string command = {}, DeviceValue value = {},
                                         std::optional<int> address = std::nullopt);

    const std::string& GetCommand() const { return _command; }
    const DeviceValue& GetValue() const { return _value; }
    std::optional<int> GetAddress() const { return _address; }

    wxEvent* Clone() const override { return new DriverFieldSendCommandEvent(*this); }

  private:
    std::string _command;
    DeviceValue _value;
    std::optional<int> _address;
};

// A spin field's typed-but-unapplied state changed. A plain event, like the above.
class DriverFieldWasModifiedEvent : public wxEvent {
  public:
    explicit DriverFieldWasModifiedEvent(DriverField* driverfield = nullptr,
                                         bool wasModified = true);

    DriverField* GetDriverField() const { return _driverfield; }
    bool GetWasModified() const { return _wasModified; }

    wxEvent* Clone() const override { return new DriverFieldWasModifiedEvent(*this); }

  private:
    DriverField* _driverfield;
    bool _wasModified;
};

wxDECLARE_EVENT(wxDRIVER_FIELD_SEND_COMMAND_EVENT, DriverFieldSendCommandEvent);
wxDECLARE_EVENT(wxDRIVER_FIELD_WAS_MODIFIED_EVENT, DriverFieldWasModifiedEvent);

// The base field: stores a value and shows nothing.
class DriverField {
  public:
    DriverField(wxWindow* parent, std::string command, DeviceValue initValue = {},
                bool bold = false, std::optional<int> address = std::nullopt);
    // Unbinds the field's handlers from widgets that outlive it.
    virtual ~DriverField();
    DriverField(const DriverField&) = delete;
    DriverField& operator=(const DriverField&) = delete;

    const std::string& command() const { return _command; }
    std::optional<int> address() const { return _address; }
    // The widgets the grid places, in order: one for most fields, none for the
    // base, the OFF and the ON button for an ON/OFF pair.
    const std::vector<wxWindow*>& mainWidget() const { return _mainWidget; }

    // The device value a request carries (the stored value times the factor
    // where there is one).
    virtual DeviceValue get_value() const { return _value; }
    // Takes a measured device value and shows it; sends nothing. An absent
    // value leaves the field as it is.
    virtual void set_value(const DeviceValue& value) { _value = value; }

    // Posts DriverFieldSendCommandEvent(command, get_value(), address) to the parent.
    void send_send_command_event();

    // Names the field's widgets for screen readers: "<place>, <what>, <what
    // it shows>" ("Channel 3, Laser Current Target, 1.500 A"), kept current
    // as what it shows changes. `place` is the channel or "All Channels",
    // `what` the row's label, `unit` the unit after a number. The base shows
    // nothing and names nothing.
    virtual void describe(const wxString& place, const wxString& what,
                          const wxString& unit = wxString());
    // What a screen reader says for the field now, as describe() named it;
    // empty for a field it did not name.
    virtual wxString spokenName() const { return wxString(); }

    // The field's value was refused (beyond a limit, or by the unit or the
    // bus) and snapped back: the field keeps a mark, with `reason` as its
    // tooltip and description, until the operator next changes it.
    void markRefused(const wxString& reason);
    // Why the field is marked; empty while it is not.
    const wxString& refusal() const { return _refusal; }

  protected:
    // The operator began to change the field: its refusal mark goes.
    void _editStarted();
    // The widgets that carry the refusal mark; the main widgets by default.
    virtual std::vector<wxWindow*> _markedWidgets() const { return _mainWidget; }

    wxWindow* parent() const { return _parent; }
    bool bold() const { return _bold; }
    void _setMainWidget(std::vector<wxWindow*> widgets) { _mainWidget = std::move(widgets); }
    // Runs `stop` when the field goes first (disconnects what reads the field).
    void _onDestroy(std::function<void()> stop) { _unbinders.push_back(std::move(stop)); }
    // A static text child of the parent, bold when the field is.
    wxStaticText* create_static_text_widget(const wxString& text) const;

    // Binds `method` of this field to `type` on `widget`, and unbinds it when
    // the field goes first.
    template <class EventTag, class Field, class EventArg>
    void _bind(wxWindow* widget, const EventTag& type, void (Field::*method)(EventArg&)) {
        Field* self = static_cast<Field*>(this);
        widget->Bind(type, method, self);
        _unbinders.push_back([ref = wxWeakRef<wxWindow>(widget), type, method, self] {
            if (ref) ref->Unbind(type, method, self);
        });
    }

    // The stored value, of the kind the field takes: a number for the float
    // fields (in shown units), an integer for the integer fields, a boolean
    // for the buttons, the device value as measured for the base and the lamp.
    DeviceValue _value;

  private:
    wxWindow* _parent;
    std::string _command;
    bool _bold;
    std::optional<int> _address;
    std::vector<wxWindow*> _mainWidget;
    std::vector<std::function<void()>> _unbinders;
    wxString _refusal;
};

// A float shown as static text: the stored value (shown units) through a
// printf-style format, with the locale's decimal separator.
class FloatViewDriverField : public DriverField {
  public:
    // Throws std::invalid_argument when formatString is no single float conversion.
    FloatViewDriverField(wxWindow* parent, std::string command, double initValue = 0.0,
                         bool bold = false, const std::string& formatString = "%.3f",
                         double factor = 1.0, std::optional<int> address = std::nullopt);

    DeviceValue get_value() const override { return shown() * _factor; }
    void set_value(const DeviceValue& value) override;
    wxString format_value() const;
    wxStaticText* text() const { return _text; }
    void describe(const wxString& place, const wxString& what, const wxString& unit) override;

  private:
    double shown() const { return std::get<double>(*_value); }

    PrintfFormat _format;
    double _factor;
    wxStaticText* _text;
};

// An integer shown as static text through a printf-style format (no locale).
class IntViewDriverField : public DriverField {
  public:
    // Throws std::invalid_argument when formatString is no single integer conversion.
    IntViewDriverField(wxWindow* parent, std::string command, long long initValue = 0,
                       bool bold = false, const std::string& formatString = "%d",
                       std::optional<int> address = std::nullopt);

    void set_value(const DeviceValue& value) override;
    wxString format_value() const;
    wxStaticText* text() const { return _text; }
    void describe(const wxString& place, const wxString& what, const wxString& unit) override;

  private:
    PrintfFormat _format;
    wxStaticText* _text;
};

// What the four spin fields share: applying a value and reporting the
// modified state.
class SpinDriverField : public DriverField {
  public:
    // Names the text part and the spin button alike, with the text shown,
    // and keeps the spin button's accessible value at the number shown.
    void describe(const wxString& place, const wxString& what, const wxString& unit) override;
    // "<place>, <what>, <the text shown> <unit>".
    wxString spokenName() const override;

  protected:
    SpinDriverField(wxWindow* parent, FocusHider* frame, std::string command, bool bold,
                    std::optional<int> address);

    // The control's applied value: move the focus away (so the control shows
    // measured values again), store it, then post the request.
    void _apply(const std::function<void()>& store);
    void send_modified_event(SpinModifiedEvent& event);
    // The control, and the range and digits of the numbers it takes.
    virtual SpinBase* _control() const = 0;
    virtual std::pair<double, double> _range() const = 0;
    virtual int _digits() const { return 0; }
    // The text part, where the mark shows, and the spin button beside it.
    std::vector<wxWindow*> _markedWidgets() const override;

  private:
    FocusHider* _frame;  // the main window; may be null (then the focus stays)
    // The text part whose text is spoken, and what describe() put around it.
    wxTextCtrl* _spokenText = nullptr;
    wxString _place, _what, _unit;
};

// A float edited in a FloatSpin (range 0..100000, increment 0.1).
class FloatSpinDriverField : public SpinDriverField {
  public:
    FloatSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                         double initValue = 0.0, bool bold = false, int digits = 3,
                         double factor = 1.0, std::optional<int> address = std::nullopt);

    DeviceValue get_value() const override { return std::get<double>(*_value) * _factor; }
    void set_value(const DeviceValue& value) override;
    FloatSpin* spin() const { return _spin; }

  protected:
    SpinBase* _control() const override { return _spin; }
    std::pair<double, double> _range() const override;
    int _digits() const override { return _spin->GetDigits(); }
    FloatSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command, double initValue,
                         bool bold, int digits, double factor, std::optional<int> address,
                         bool broadcast);
    void changed(FloatSpinEvent& event);

    double _factor;

  private:
    FloatSpin* _spin;
};

// The broadcast twin: its control's text is empty whenever no edit is in
// progress, and it shows no measured value.
class FloatSpinBroadcastDriverField : public FloatSpinDriverField {
  public:
    FloatSpinBroadcastDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                  double initValue = 0.0, bool bold = false, int digits = 3,
                                  double factor = 1.0, std::optional<int> address = 0);

    // Stores the value as given and shows nothing.
    void set_value(const DeviceValue& value) override;
};

// An integer edited in an IntSpin (range min_val..max_val, 0..65534 by default).
class IntSpinDriverField : public SpinDriverField {
  public:
    IntSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                       long long initValue = 0, long long min_val = 0, long long max_val = 65534,
                       bool bold = false, std::optional<int> address = std::nullopt);

    void set_value(const DeviceValue& value) override;
    IntSpin* spin() const { return _spin; }

  protected:
    SpinBase* _control() const override { return _spin; }
    std::pair<double, double> _range() const override;
    IntSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                       long long initValue, long long min_val, long long max_val, bool bold,
                       std::optional<int> address, bool broadcast);
    void changed(IntSpinEvent& event);

  private:
    IntSpin* _spin;
};

class IntSpinBroadcastDriverField : public IntSpinDriverField {
  public:
    IntSpinBroadcastDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                long long initValue = 0, long long min_val = 0,
                                long long max_val = 65534, bool bold = false,
                                std::optional<int> address = 0);

    // Stores the value and shows nothing.
    void set_value(const DeviceValue& value) override;
};

// A status lamp; with a bit it shows whether that bit of a status word is set.
class BoolViewDriverField : public DriverField {
  public:
    // Throws std::invalid_argument for a bit outside 0..62.
    BoolViewDriverField(wxWindow* parent, std::string command, bool initValue = false,
                        bool bold = false, std::optional<int> bit = std::nullopt,
                        int color = LED_COLOR_GREEN, std::optional<int> address = std::nullopt);

    void set_value(const DeviceValue& value) override;
    LED* led() const { return _led; }
    // What a screen reader calls the lamp's states ("closed" and "open" for an
    // interlock); "on" and "off" unless set before describe().
    void setStateWords(const wxString& lit, const wxString& unlit);
    void describe(const wxString& place, const wxString& what, const wxString& unit) override;

  private:
    std::optional<int> _bit;
    LED* _led;
    wxString _litWord;
    wxString _unlitWord;
};

// A LaserButton. A click sends the new pressed state; the label and colour
// follow only the next measured value, so the button always ends up showing
// what the driver reports.
class ToggleButtonDriverField : public DriverField {
  public:
    ToggleButtonDriverField(wxWindow* parent, std::string command, bool initValue = false,
                            bool bold = false, std::optional<int> address = std::nullopt);

    void set_value(const DeviceValue& value) override;
    LaserButton* button() const { return _button; }
    // The state the button shows: "on" or "off".
    void describe(const wxString& place, const wxString& what, const wxString& unit) override;

  protected:
    void changed(wxCommandEvent& event);

  private:
    LaserButton* _button;
};

// An OFF and an ON push button: each click sends false or true, changed or not.
class LaserOnOffButtonDriverField : public DriverField {
  public:
    LaserOnOffButtonDriverField(wxWindow* parent, std::string command, bool initValue = false,
                                bool bold = false, std::optional<int> address = std::nullopt);

    // Stores the value and shows nothing.
    void set_value(const DeviceValue& value) override;
    void changed(bool value);
    LaserOffButton* offButton() const { return _offButton; }
    LaserOnButton* onButton() const { return _onButton; }
    // Each button with its own label: "All Channels, Laser On, ON".
    void describe(const wxString& place, const wxString& what, const wxString& unit) override;

  protected:
    void OnButtonClicked(wxCommandEvent& event);
    void OffButtonClicked(wxCommandEvent& event);

  private:
    LaserOffButton* _offButton;
    LaserOnButton* _onButton;
};

}  // namespace kalvix

// Bind a handler for the field events on a window (the device panel), for any id:
//   EVT_DRIVER_FIELD_SEND_COMMAND_EVENT(panel, &Frame::OnSendCommand, this);
#define EVT_DRIVER_FIELD_SEND_COMMAND_EVENT(win, ...) \
    (win)->Bind(kalvix::wxDRIVER_FIELD_SEND_COMMAND_EVENT, __VA_ARGS__)
#define EVT_DRIVER_FIELD_WAS_MODIFIED_EVENT(win, ...) \
    (win)->Bind(kalvix::wxDRIVER_FIELD_WAS_MODIFIED_EVENT, __VA_ARGS__)
