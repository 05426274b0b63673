/*
 * Builds one row of the channel grid: an address specification is normalised into a list, and the
 * row creates one field for each entry. The base constructor sets up the label and unit cells,
 * then create_driver_fields() asks the virtual create_driver_field() for each field, names it and
 * files it by address. Measured values later find their field through that address map.
 * FieldLineOf overrides the creation step and picks a makeField overload by field class, so its
 * settings must be stored before the fields are created.
 */
#include "fields/driverfieldline.h"

#include <wx/intl.h>

#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kalvix {

// A count of 3 gives 1, 2, 3, while a count of zero or less, or an empty list, gives no entries
// and so a line without fields. Only the unset variant gives the single entry without address.
std::vector<std::optional<int>> normalisedAddresses(const LineAddresses& addresses) {
    std::vector<std::optional<int>> result;
    if (const int* count = std::get_if<int>(&addresses)) {
        for (int address = 1; address <= *count; ++address) result.push_back(address);
    } else if (const auto* list = std::get_if<std::vector<int>>(&addresses)) {
        std::set<int> seen;
        for (int address : *list) {
            // The insert reports false for a value already seen, so {3, 0, 3} throws at its second
            // 3.
            if (!seen.insert(address).second)
                throw std::invalid_argument("address " + std::to_string(address) +
                                            " listed twice for one line");
            result.push_back(address);
        }
    } else {
        result.push_back(std::nullopt);
    }
    return result;
}

wxString channelPlace(std::optional<int> address) {
    if (!address) return wxString();
    // Address 0 is a real address and differs from an absent one, which has already returned the
    // empty text above.
    if (*address == 0) return _("All Channels");
    return wxString::Format(_("Channel %d"), *address);
}

// The addresses are normalised before the loop body first runs, so a duplicate throws before any
// heading exists. With the default label, address 3 reads "Channel 03" and 12 reads "Channel 12".
HeadingLine::HeadingLine(wxWindow* parent, const LineAddresses& addresses,
                         const std::optional<wxString>& channelLabel) {
    const wxString label = channelLabel.value_or(_("Channel"));
    for (const std::optional<int>& address : normalisedAddresses(addresses)) {
        const wxString text =
            address ? wxString::Format("%s %02u", label, static_cast<unsigned>(*address)) : label;
        _headings.push_back(new wxStaticText(parent, wxID_ANY, text));
    }
}

DriverFieldLine::DriverFieldLine(wxWindow* parent, std::string command, LineSettings settings,
                                 DeviceValue initValue)
    : DriverFieldLine(DeferFields{}, parent, std::move(command), std::move(settings)) {
    // The base create_driver_field() reads _initValue, so it has to be set before the fields are
    // created.
    _initValue = initValue;
    create_driver_fields();
}

// Members initialise in declaration order: _command has already taken over the parameter when
// _spokenLabel falls back to it, so the fallback must read the member, not the moved-from
// argument. A duplicate address throws here, before the label and unit widgets are made.
DriverFieldLine::DriverFieldLine(DeferFields, wxWindow* parent, std::string command,
                                 LineSettings settings)
    : _parent(parent),
      _command(std::move(command)),
      _bold(settings.bold),
      _addresses(normalisedAddresses(settings.addresses)),
      _spokenLabel(settings.label.value_or(wxString::FromUTF8(_command))),
      _spokenUnit(settings.unit.value_or(wxString())) {
    _label = _cell(settings.label);
    _unit = _cell(settings.unit);
}

LineCell DriverFieldLine::_cell(const std::optional<wxString>& text) const {
    // Only an absent text gives the spacer; a text that is present but empty still gets a widget.
    if (!text) return wxSize(1, 1);
    return create_static_text_widget(*text);
}

wxStaticText* DriverFieldLine::create_static_text_widget(const wxString& text) const {
    auto* widget = new wxStaticText(_parent, wxID_ANY, text);
    if (_bold) widget->SetFont(widget->GetFont().Bold());
    return widget;
}

// Appends without clearing, so it must run once per line, from the constructor of the class whose
// create_driver_field() is wanted: a virtual call during construction does not reach an override
// in a class derived further.
void DriverFieldLine::create_driver_fields() {
    for (const std::optional<int>& address : _addresses) {
        _owned.push_back(create_driver_field(_command, address));
        _owned.back()->describe(channelPlace(address), _spokenLabel, _spokenUnit);
        _fieldsInOrder.push_back(_owned.back().get());
        // The map sorts by address, with the absent address first, so the given order survives
        // only in _fieldsInOrder: {3, 0, 1} stays 3, 0, 1 there. Both hold plain pointers into
        // _owned, which stay valid when that vector grows.
        _fields[address] = _owned.back().get();
    }
}

std::unique_ptr<DriverField> DriverFieldLine::create_driver_field(const std::string& command,
                                                                  std::optional<int> address) {
    return std::make_unique<DriverField>(_parent, command, _initValue, _bold, address);
}

void DriverFieldLine::set_value(std::optional<int> address, const DeviceValue& value) {
    const auto found = _fields.find(address);
    if (found != _fields.end()) found->second->set_value(value);
}

std::optional<std::string> DriverFieldLine::get_command() const {
    if (_fieldsInOrder.empty()) return std::nullopt;
    // Every field was created with the same _command, so the first one answers for the whole line.
    return _fieldsInOrder.front()->command();
}

DriverField* DriverFieldLine::getField(std::optional<int> address) const {
    const auto found = _fields.find(address);
    return found == _fields.end() ? nullptr : found->second;
}

// ---- The eight line classes: how each makes its field.

namespace {

using FieldPtr = std::unique_ptr<DriverField>;

// The empty type_identity argument selects the overload. The settings type alone could not,
// because both float spin classes share one settings struct, as do both button classes.
FieldPtr makeField(std::type_identity<FloatSpinDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const FloatSpinFieldSettings& s) {
    return std::make_unique<FloatSpinDriverField>(parent, s.frame, command, s.initValue, bold,
                                                  s.digits, s.factor, address);
}

FieldPtr makeField(std::type_identity<FloatSpinBroadcastDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const FloatSpinFieldSettings& s) {
    return std::make_unique<FloatSpinBroadcastDriverField>(parent, s.frame, command, s.initValue,
                                                           bold, s.digits, s.factor, address);
}

FieldPtr makeField(std::type_identity<FloatViewDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const FloatViewFieldSettings& s) {
    return std::make_unique<FloatViewDriverField>(parent, command, s.initValue, bold,
                                                  s.formatString, s.factor, address);
}

FieldPtr makeField(std::type_identity<IntSpinDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const IntSpinFieldSettings& s) {
    return std::make_unique<IntSpinDriverField>(parent, s.frame, command, s.initValue, s.min_val,
                                                s.max_val, bold, address);
}

FieldPtr makeField(std::type_identity<IntViewDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const IntViewFieldSettings& s) {
    return std::make_unique<IntViewDriverField>(parent, command, s.initValue, bold, s.formatString,
                                                address);
}

FieldPtr makeField(std::type_identity<ToggleButtonDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const ButtonFieldSettings& s) {
    return std::make_unique<ToggleButtonDriverField>(parent, command, s.initValue, bold, address);
}

FieldPtr makeField(std::type_identity<LaserOnOffButtonDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const ButtonFieldSettings& s) {
    return std::make_unique<LaserOnOffButtonDriverField>(parent, command, s.initValue, bold,
                                                         address);
}

FieldPtr makeField(std::type_identity<BoolViewDriverField>, wxWindow* parent,
                   const std::string& command, bool bold, std::optional<int> address,
                   const BoolViewFieldSettings& s) {
    auto field = std::make_unique<BoolViewDriverField>(parent, command, s.initValue, bold, s.bit,
                                                       s.color, address);
    // The state words are set before the field is returned, so they are in place when
    // create_driver_fields() calls describe() on it.
    field->setStateWords(s.litWord, s.unlitWord);
    return field;
}

}  // namespace

// Since this body is visible only here, a new field and settings pair needs its own makeField
// overload, an instantiation below and a matching extern declaration in the header.
template <class Field, class Settings>
std::unique_ptr<DriverField> FieldLineOf<Field, Settings>::create_driver_field(
    const std::string& command, std::optional<int> address) {
    return makeField(std::type_identity<Field>{}, parent(), command, bold(), address, _settings);
}

// These must stay below the member definition above, because an explicit instantiation covers only
// the members defined by that point.
template class FieldLineOf<FloatSpinDriverField, FloatSpinFieldSettings>;
template class FieldLineOf<FloatSpinBroadcastDriverField, FloatSpinFieldSettings>;
template class FieldLineOf<FloatViewDriverField, FloatViewFieldSettings>;
template class FieldLineOf<IntSpinDriverField, IntSpinFieldSettings>;
template class FieldLineOf<IntViewDriverField, IntViewFieldSettings>;
template class FieldLineOf<ToggleButtonDriverField, ButtonFieldSettings>;
template class FieldLineOf<LaserOnOffButtonDriverField, ButtonFieldSettings>;
template class FieldLineOf<BoolViewDriverField, BoolViewFieldSettings>;

}  // namespace kalvix
