/*
 * Shows measured device values in widgets and turns operator actions into command requests. A
 * measurement enters through set_value(), which converts it, stores it in _value and, in fields
 * that show one, updates the widget. In the other direction a control's event leads to changed(),
 * which stores the new value before send_send_command_event() reads it back through get_value().
 * Requests and modified-state reports are queued to the parent window, not handled on the spot.
 * Bindings and screen-reader namings leave a stop function with the base class, whose destructor
 * runs them, since the widgets can outlive the field.
 */
#include "fields/driverfield.h"

#include <wx/intl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "controls/decimaltext.h"
#include "fields/accessible.h"
#include "fields/refusal_mark.h"

namespace kalvix {

// Each type is created once, when the program starts.
wxDEFINE_EVENT(wxDRIVER_FIELD_SEND_COMMAND_EVENT, DriverFieldSendCommandEvent);
wxDEFINE_EVENT(wxDRIVER_FIELD_WAS_MODIFIED_EVENT, DriverFieldWasModifiedEvent);

namespace {

// GTK 3 draws a spin button as a horizontal "- +" pair of about 71 pixels;
// the rest of a spin field's width shows its number. A field widens beyond
// this where the longest number of its range needs it.
constexpr int SPIN_FIELD_WIDTH = 120;

// The float spin fields share one range and step whatever their digits.
constexpr double FLOAT_SPIN_MIN = 0.0;
constexpr double FLOAT_SPIN_MAX = 100000.0;
constexpr double FLOAT_SPIN_INCREMENT = 0.1;

// A static text's label changes only when the text does: an unchanged label
// costs the toolkit nothing.
void showText(wxStaticText* text, const wxString& label) {
    if (text->GetLabel() != label) text->SetLabel(label);
}

// A number as a screen reader says it: "1.500 A"; nothing while none is shown.
wxString withUnit(const wxString& shown, const wxString& unit) {
    if (shown.empty() || unit.empty()) return shown;
    return shown + " " + unit;
}

// Keeps a static text's spoken name at "<place>, <what>, <its text> <unit>".
AccessibleStop nameShownNumber(wxStaticText* text, const wxString& place, const wxString& what,
                               const wxString& unit) {
    // The strings are captured by copy, but the label is read at each call, so the name follows
    // the text without being set up again.
    return keepAccessibleName(text, [text, place, what, unit] {
        return accessibleText({place, what, withUnit(text->GetLabel(), unit)});
    });
}

}  // namespace

DriverFieldSendCommandEvent::DriverFieldSendCommandEvent(std::string command, DeviceValue value,
                                                         std::optional<int> address)
    : wxEvent(0, wxDRIVER_FIELD_SEND_COMMAND_EVENT),
      _command(std::move(command)),
      _value(value),
      _address(address) {}

// The event carries the bare field pointer and is handled later from the queue, so a handler may
// follow the pointer only while the field still exists.
DriverFieldWasModifiedEvent::DriverFieldWasModifiedEvent(DriverField* driverfield, bool wasModified)
    : wxEvent(0, wxDRIVER_FIELD_WAS_MODIFIED_EVENT),
      _driverfield(driverfield),
      _wasModified(wasModified) {}

// ---- DriverField

DriverField::DriverField(wxWindow* parent, std::string command, DeviceValue initValue, bool bold,
                         std::optional<int> address)
    : _value(initValue),
      _parent(parent),
      _command(std::move(command)),
      _bold(bold),
      _address(address) {}

// The stops run in the order they were registered. The derived part of the field is already
// destroyed by then, so a stop may disconnect things but must not rely on an override or a member
// of a derived class.
DriverField::~DriverField() {
    for (const auto& unbind : _unbinders) unbind();
}

// The value is read now, through the virtual get_value(), so callers must store the new value
// first. With a factor of 1000, a stored 1.5 goes out as 1500. wxPostEvent queues a clone, so the
// local event may go out of scope, and a measurement that arrives before the request is handled
// does not change it.
void DriverField::send_send_command_event() {
    DriverFieldSendCommandEvent event(_command, get_value(), _address);
    wxPostEvent(_parent, event);
}

void DriverField::describe(const wxString&, const wxString&, const wxString&) {}

// The reason must not be empty: _editStarted() takes an empty _refusal to mean that there is no
// mark, and would leave the marks on the widgets. A second refusal before the next edit replaces
// the first reason.
void DriverField::markRefused(const wxString& reason) {
    _refusal = reason;
    for (wxWindow* widget : _markedWidgets()) showRefusalMark(widget, reason);
}

// Runs on each edit, so it returns at once when nothing is marked. Clearing the reason first keeps
// refusal() in step with the widgets.
void DriverField::_editStarted() {
    if (_refusal.empty()) return;
    _refusal.clear();
    for (wxWindow* widget : _markedWidgets()) clearRefusalMark(widget);
}

wxStaticText* DriverField::create_static_text_widget(const wxString& text) const {
    auto* widget = new wxStaticText(_parent, wxID_ANY, text);
    if (_bold) widget->SetFont(widget->GetFont().Bold());
    return widget;
}

// ---- View fields

FloatViewDriverField::FloatViewDriverField(wxWindow* parent, std::string command, double initValue,
                                           bool bold, const std::string& formatString,
                                           double factor, std::optional<int> address)
    : DriverField(parent, std::move(command), initValue, bold, address),
      _format(formatString, PrintfFormat::Kind::Floating),
      _factor(factor) {
    // The initial value is stored undivided, so it is in shown units, unlike what set_value()
    // takes: with a factor of 1000, an initValue of 1.5 shows as 1.5 and get_value() gives 1500.
    // Formatting reads _value, _format and _factor's companions, so the text is made only after
    // the initializers have run.
    _text = create_static_text_widget(format_value());
    _setMainWidget({_text});
}

void FloatViewDriverField::set_value(const DeviceValue& value) {
    const std::optional<double> device = deviceNumber(value);
    if (!device) return;
    const double shownValue = *device / _factor;
    // The text shows the stored value already: a repeat is not formatted again.
    if (shownValue == shown()) return;
    // Stored as a double even when the device sent an integer or a boolean, because shown() reads
    // it with std::get<double>, which throws for another kind. A NaN never equals itself, so it
    // gets past the check above each time, and showText() then spares the unchanged label.
    _value = shownValue;
    showText(_text, format_value());
}

void FloatViewDriverField::describe(const wxString& place, const wxString& what,
                                    const wxString& unit) {
    _onDestroy(nameShownNumber(_text, place, what, unit));
}

wxString FloatViewDriverField::format_value() const {
    // The separator is looked up at each call and passed in as UTF-8, and the result is read back
    // as UTF-8, so a separator outside ASCII survives.
    return wxString::FromUTF8(_format(shown(), localeDecimalSeparator().utf8_string()));
}

IntViewDriverField::IntViewDriverField(wxWindow* parent, std::string command, long long initValue,
                                       bool bold, const std::string& formatString,
                                       std::optional<int> address)
    : DriverField(parent, std::move(command), std::int64_t{initValue}, bold, address),
      _format(formatString, PrintfFormat::Kind::Integer) {
    _text = create_static_text_widget(format_value());
    _setMainWidget({_text});
}

void IntViewDriverField::set_value(const DeviceValue& value) {
    // A floating-point measurement is truncated, so 7.9 shows as 7. A NaN, an infinity or a number
    // out of range counts as absent and leaves the last good value on show.
    const std::optional<long long> device = deviceInteger(value);
    if (!device) return;
    // The text shows the stored value already: a repeat is not formatted again.
    if (deviceInteger(_value) == device) return;
    _value = std::int64_t{*device};
    showText(_text, format_value());
}

void IntViewDriverField::describe(const wxString& place, const wxString& what,
                                  const wxString& unit) {
    _onDestroy(nameShownNumber(_text, place, what, unit));
}

wxString IntViewDriverField::format_value() const {
    // The dereference needs no check: the constructor and set_value() both store an integer, so
    // deviceInteger() has a value to return.
    return wxString::FromUTF8(_format(*deviceInteger(_value)));
}

// ---- Spin fields

SpinDriverField::SpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                 bool bold, std::optional<int> address)
    : DriverField(parent, std::move(command), {}, bold, address), _frame(frame) {}

// The store function runs before this returns, so callers may capture their event by reference. It
// has to run before the request is posted, or the request would carry the previous value.
void SpinDriverField::_apply(const std::function<void()>& store) {
    if (_frame) _frame->hide_focus();
    store();
    send_send_command_event();
}

void SpinDriverField::send_modified_event(SpinModifiedEvent& event) {
    // The operator's typing, stepping or wheel, in the focused field; a
    // measured value that comes while the field shows an applied one sets
    // the modified state for a moment too, but never in a focused field.
    const wxWindow* focus = wxWindow::FindFocus();
    // The focus usually sits in a child of the control, such as its text part, so the focused
    // window's parent is compared as well. FindFocus() returns null when no window of the program
    // has the focus, and the mark then stays. The report to the parent below goes out in either
    // case.
    if (event.wasModified && focus && (focus == _control() || focus->GetParent() == _control()))
        _editStarted();
    DriverFieldWasModifiedEvent modified(this, event.wasModified);
    wxPostEvent(parent(), modified);
}

// The control is a composite, so the parts a screen reader lands on are found among its children
// by type. The member strings are filled before the naming is set up, because the naming calls
// spokenName(), which reads them.
void SpinDriverField::describe(const wxString& place, const wxString& what, const wxString& unit) {
    wxTextCtrl* text = nullptr;
    wxSpinButton* button = nullptr;
    for (wxWindow* child : _control()->GetChildren()) {
        if (auto* asText = dynamic_cast<wxTextCtrl*>(child)) text = asText;
        if (auto* asButton = dynamic_cast<wxSpinButton*>(child)) button = asButton;
    }
    // Without a text part there is no number to speak: nothing is named, and spokenName() stays
    // empty.
    if (!text) return;
    _spokenText = text;
    _place = place;
    _what = what;
    _unit = unit;
    // The naming stops before the field goes.
    _onDestroy(keepAccessibleName(text, [this] { return spokenName(); }, button));
    if (!button) return;
    // The limits and digits are read once, here, so limits set on the control should be in place
    // before describe() is called.
    const auto [lowest, highest] = _range();
    _onDestroy(keepSpinButtonValue(button, text, lowest, highest, _digits()));
}

// The children are looked up afresh at each call, so marking a refusal works whether or not
// describe() has run.
std::vector<wxWindow*> SpinDriverField::_markedWidgets() const {
    std::vector<wxWindow*> parts;
    for (wxWindow* child : _control()->GetChildren())
        if (dynamic_cast<wxTextCtrl*>(child) || dynamic_cast<wxSpinButton*>(child))
            parts.push_back(child);
    return parts;
}

// The text is read from the control rather than from _value, so during an edit the name contains
// what has been typed so far, not the last measured or applied number.
wxString SpinDriverField::spokenName() const {
    if (!_spokenText) return wxString();
    return accessibleText({_place, _what, withUnit(_spokenText->GetValue(), _unit)});
}

FloatSpinDriverField::FloatSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                           double initValue, bool bold, int digits, double factor,
                                           std::optional<int> address)
    : FloatSpinDriverField(parent, frame, std::move(command), initValue, bold, digits, factor,
                           address, false) {}

// The constructor both float spin fields end in; only the broadcast flag handed to the control
// differs between them.
FloatSpinDriverField::FloatSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                           double initValue, bool bold, int digits, double factor,
                                           std::optional<int> address, bool broadcast)
    : SpinDriverField(parent, frame, std::move(command), bold, address), _factor(factor) {
    // The base starts with no value, and get_value() dereferences _value unchecked, so it has to
    // be filled here. As in the view field, the initial value is in shown units.
    _value = initValue;
    _spin = new FloatSpin(parent, wxID_ANY, wxDefaultPosition, wxSize(SPIN_FIELD_WIDTH, -1), 0,
                          initValue, FLOAT_SPIN_MIN, FLOAT_SPIN_MAX, FLOAT_SPIN_INCREMENT, digits,
                          FS_RIGHT, "FloatSpin", broadcast);
    // Both limits are whole numbers, so the casts to integers lose nothing; the digits are passed
    // separately to make room for the decimals.
    _spin->fitNumbers(static_cast<long long>(FLOAT_SPIN_MIN),
                      static_cast<long long>(FLOAT_SPIN_MAX), digits);
    _setMainWidget({_spin});
    _bind(_spin, wxEVT_FLOATSPIN, &FloatSpinDriverField::changed);
    // The handler is inherited and protected, so C++ lets its address be taken only through this
    // class's name, not through SpinDriverField.
    _bind(_spin, wxEVT_FLOATSPIN_WAS_MODIFIED, &FloatSpinDriverField::send_modified_event);
}

void FloatSpinDriverField::set_value(const DeviceValue& value) {
    const std::optional<double> device = deviceNumber(value);
    if (!device) return;
    const double shown = *device / _factor;
    // The stored value follows each measurement, even during an edit. That does not spoil the
    // edit's request, because changed() stores the operator's number again just before sending.
    _value = shown;
    _spin->UpdateValue(shown);
}

// Either limit of the control may be unset; the range the field was built with then stands in for
// it.
std::pair<double, double> FloatSpinDriverField::_range() const {
    const std::optional<FixedPoint>& lowest = _spin->GetMin();
    const std::optional<FixedPoint>& highest = _spin->GetMax();
    return {lowest ? nearestDouble(*lowest) : FLOAT_SPIN_MIN,
            highest ? nearestDouble(*highest) : FLOAT_SPIN_MAX};
}

// The event's number is in shown units and is stored undivided; get_value() applies the factor
// when the request is built, so 1.5 with a factor of 1000 is sent as 1500.
void FloatSpinDriverField::changed(FloatSpinEvent& event) {
    _apply([this, &event] { _value = event.GetValue(); });
}

FloatSpinBroadcastDriverField::FloatSpinBroadcastDriverField(wxWindow* parent, FocusHider* frame,
                                                             std::string command, double initValue,
                                                             bool bold, int digits, double factor,
                                                             std::optional<int> address)
    : FloatSpinDriverField(parent, frame, std::move(command), initValue, bold, digits, factor,
                           address, true) {}

// Leaves the control alone, so a measurement cannot fill the blank text. When the operator applies
// a number, changed() replaces what was stored here before the broadcast is posted.
void FloatSpinBroadcastDriverField::set_value(const DeviceValue& value) {
    if (const std::optional<double> device = deviceNumber(value)) _value = *device;
}

IntSpinDriverField::IntSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                       long long initValue, long long min_val, long long max_val,
                                       bool bold, std::optional<int> address)
    : IntSpinDriverField(parent, frame, std::move(command), initValue, min_val, max_val, bold,
                         address, false) {}

IntSpinDriverField::IntSpinDriverField(wxWindow* parent, FocusHider* frame, std::string command,
                                       long long initValue, long long min_val, long long max_val,
                                       bool bold, std::optional<int> address, bool broadcast)
    : SpinDriverField(parent, frame, std::move(command), bold, address) {
    // Without this the field would hold no value, and a request sent before the first measurement
    // would carry the command alone. Until that measurement get_value() gives initValue, even
    // though the control starts at 0.
    _value = std::int64_t{initValue};
    // The control starts at its own default value, 0; the first measurement fills it.
    _spin = new IntSpin(parent, wxID_ANY, wxDefaultPosition, wxSize(SPIN_FIELD_WIDTH, -1), 0,
                        min_val, max_val, 1, -1, "IntSpin", broadcast);
    // The limits come from the caller, so the width depends on them: a range up to 65534 needs
    // room for five digits, with no decimals.
    _spin->fitNumbers(min_val, max_val, 0);
    _setMainWidget({_spin});
    _bind(_spin, wxEVT_INTSPIN, &IntSpinDriverField::changed);
    _bind(_spin, wxEVT_INTSPIN_WAS_MODIFIED, &IntSpinDriverField::send_modified_event);
}

void IntSpinDriverField::set_value(const DeviceValue& value) {
    const std::optional<long long> device = deviceInteger(value);
    if (!device) return;
    // Stored as a 64-bit integer whatever kind was measured, so that a later request carries an
    // integer too. A measurement that deviceInteger() rejects changes neither the store nor the
    // control.
    _value = std::int64_t{*device};
    _spin->UpdateValue(*device);
}

// A missing limit is replaced by the largest int or its negative, which gives a range symmetric
// about zero that a double can hold.
std::pair<double, double> IntSpinDriverField::_range() const {
    constexpr auto unbounded = std::numeric_limits<int>::max();
    return {static_cast<double>(_spin->GetMin().value_or(-unbounded)),
            static_cast<double>(_spin->GetMax().value_or(unbounded))};
}

// Rounds to the nearest integer, where a plain cast would truncate: 41.9999 becomes 42, not 41.
// Halves round away from zero, so 2.5 becomes 3.
void IntSpinDriverField::changed(IntSpinEvent& event) {
    _apply([this, &event] { _value = std::int64_t{std::llround(event.GetValue())}; });
}

IntSpinBroadcastDriverField::IntSpinBroadcastDriverField(wxWindow* parent, FocusHider* frame,
                                                         std::string command, long long initValue,
                                                         long long min_val, long long max_val,
                                                         bool bold, std::optional<int> address)
    : IntSpinDriverField(parent, frame, std::move(command), initValue, min_val, max_val, bold,
                         address, true) {}

// As in the float twin, the control is not touched, and an absent or unusable value keeps the
// stored one.
void IntSpinBroadcastDriverField::set_value(const DeviceValue& value) {
    if (const std::optional<long long> device = deviceInteger(value))
        _value = std::int64_t{*device};
}

// ---- Lamp and buttons

BoolViewDriverField::BoolViewDriverField(wxWindow* parent, std::string command, bool initValue,
                                         bool bold, std::optional<int> bit, int color,
                                         std::optional<int> address)
    : DriverField(parent, std::move(command), initValue, bold, address), _bit(bit) {
    // Bit 63 is the sign bit of the signed 64-bit mask built in set_value(), hence the upper limit
    // of 62. The check comes before the lamp is created, so a refused bit leaves no stray widget
    // in the parent.
    if (bit && (*bit < 0 || *bit > 62))
        throw std::invalid_argument("lamp bit " + std::to_string(*bit) + " outside 0..62");
    _led = new LED(parent, wxID_ANY, color);
    // The initial value is the lamp's own state, not a status word, so no bit is picked out of it.
    _led->SetState(initValue);
    _setMainWidget({_led});
}

void BoolViewDriverField::set_value(const DeviceValue& value) {
    if (!value) return;
    if (_bit) {
        const std::optional<long long> word = deviceInteger(value);
        if (!word) return;
        // Keeps just the bit's state, not the word, so get_value() gives a boolean. For a word of
        // 6 (binary 110), bit 1 gives 6 & 2 = 2 and lights the lamp, while bit 0 gives 6 & 1 = 0
        // and leaves it dark. The constant is a long long because shifting an int would fail for
        // the higher bits.
        _value = (*word & (1LL << *_bit)) != 0;
    } else {
        _value = value;
    }
    // Both branches leave a value in _value, so the fallback is not reached. Without a bit, a
    // non-zero number lights the lamp, 0.5 included.
    _led->SetState(deviceBool(_value).value_or(false));
}

void BoolViewDriverField::setStateWords(const wxString& lit, const wxString& unlit) {
    _litWord = lit;
    _unlitWord = unlit;
}

void BoolViewDriverField::describe(const wxString& place, const wxString& what, const wxString&) {
    // The words are chosen here and copied into the naming, so a later setStateWords() does not
    // change what is spoken. The lamp's state is read at each call.
    const wxString lit = _litWord.empty() ? _("on") : _litWord;
    const wxString unlit = _unlitWord.empty() ? _("off") : _unlitWord;
    LED* const led = _led;
    _onDestroy(keepAccessibleName(led, [led, place, what, lit, unlit] {
        return accessibleText({place, what, led->GetState() != 0 ? lit : unlit});
    }));
}

ToggleButtonDriverField::ToggleButtonDriverField(wxWindow* parent, std::string command,
                                                 bool initValue, bool bold,
                                                 std::optional<int> address)
    : DriverField(parent, std::move(command), initValue, bold, address) {
    _button = new LaserButton(parent);
    _setMainWidget({_button});
    // Bound after the button's own look handler, so this one runs first and,
    // consuming the event, keeps the look until the next measured value.
    _bind(_button, wxEVT_TOGGLEBUTTON, &ToggleButtonDriverField::changed);
}

void ToggleButtonDriverField::set_value(const DeviceValue& value) {
    const std::optional<bool> state = deviceBool(value);
    if (!state) return;
    // Replaces the state that a click stored, so if the driver did not follow the request, both
    // the field and the button return to what it reports.
    _value = *state;
    _button->SetValue(*state);
}

void ToggleButtonDriverField::describe(const wxString& place, const wxString& what,
                                       const wxString&) {
    // The label, not the pressed state: a click presses the button at once,
    // but its label shows the driver's state until the next measured value.
    const wxString on = _("on");
    const wxString off = _("off");
    LaserButton* const button = _button;
    _onDestroy(keepAccessibleName(button, [button, place, what, on, off] {
        return accessibleText(
            {place, what, button->GetLabel() == LaserButton::label(true) ? on : off});
    }));
}

// The new state is stored before the request reads it. The event is not skipped, which is what
// keeps the button's own look handler from running; adding event.Skip() would change the look
// before the driver has answered.
void ToggleButtonDriverField::changed(wxCommandEvent& event) {
    _editStarted();
    _value = event.IsChecked();
    send_send_command_event();
}

LaserOnOffButtonDriverField::LaserOnOffButtonDriverField(wxWindow* parent, std::string command,
                                                         bool initValue, bool bold,
                                                         std::optional<int> address)
    : DriverField(parent, std::move(command), initValue, bold, address) {
    _offButton = new LaserOffButton(parent);
    _onButton = new LaserOnButton(parent);
    _setMainWidget({_offButton, _onButton});
    _bind(_onButton, wxEVT_BUTTON, &LaserOnOffButtonDriverField::OnButtonClicked);
    _bind(_offButton, wxEVT_BUTTON, &LaserOnOffButtonDriverField::OffButtonClicked);
}

void LaserOnOffButtonDriverField::set_value(const DeviceValue& value) {
    // Neither button shows a state, so there is nothing to update. The stored value does not
    // influence a click, which brings its own.
    if (const std::optional<bool> state = deviceBool(value)) _value = *state;
}

// There is no comparison with the stored value, so pressing ON twice posts two requests. A refusal
// mark goes from both buttons, whichever was clicked, because both are main widgets.
void LaserOnOffButtonDriverField::changed(bool value) {
    _editStarted();
    _value = value;
    send_send_command_event();
}

void LaserOnOffButtonDriverField::describe(const wxString& place, const wxString& what,
                                           const wxString&) {
    // Each button gets its own naming and its own stop. The lambda captures the button pointer by
    // value, so it stays with its button after the loop has moved on.
    for (wxWindow* button : mainWidget()) {
        _onDestroy(keepAccessibleName(button, [button, place, what] {
            return accessibleText({place, what, button->GetLabel()});
        }));
    }
}

// The event is ignored: which button was bound to which handler alone decides the value sent, so
// the bindings in the constructor must match these two.
void LaserOnOffButtonDriverField::OnButtonClicked(wxCommandEvent&) { changed(true); }

void LaserOnOffButtonDriverField::OffButtonClicked(wxCommandEvent&) { changed(false); }

}  // namespace kalvix
