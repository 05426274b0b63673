#pragma once
// Driver field lines: one row of the channel grid, one command across a group
// of bus addresses. A line owns a label, a unit and one field per address, all
// of one class, and routes each measured value to the field of its address.
// It does not place its widgets: the grid asks for them and lays them out.
//
// Widgets are created label first, unit second, then the fields from the
// first address to the last; within one parent window this is also the
// keyboard order.
#include <wx/gdicmn.h>
#include <wx/stattext.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fields/driverfield.h"

namespace kalvix {

// The addresses of a line: a list, used as given and in that order; a count n,
// meaning 1..n; or nothing, meaning one field without address.
using LineAddresses = std::variant<std::monostate, int, std::vector<int>>;

// The addresses as the line's fields get them. Throws std::invalid_argument
// for an address listed twice (each address has exactly one field).
std::vector<std::optional<int>> normalisedAddresses(const LineAddresses& addresses);

// A label or unit cell: its static text, or the size of the empty spacer that
// holds its place when the line has none (1x1).
using LineCell = std::variant<wxStaticText*, wxSize>;

// Where a field sits, as a screen reader says it: "Channel 3", "All Channels"
// for address 0, nothing for a field without address.
wxString channelPlace(std::optional<int> address);

// The channel headings of a group: "<label> <address, two digits at least>".
class HeadingLine {
  public:
    // Without channelLabel the translated "Channel" is used. A heading for an
    // absent address reads the label alone.
    explicit HeadingLine(wxWindow* parent, const LineAddresses& addresses = {},
                         const std::optional<wxString>& channelLabel = std::nullopt);

    const std::vector<wxStaticText*>& get_headings() const { return _headings; }

  private:
    std::vector<wxStaticText*> _headings;
};

// Settings every line takes.
struct LineSettings {
    LineAddresses addresses{};
    std::optional<wxString> label{};
    std::optional<wxString> unit{};
    bool bold = false;  // label, unit and the fields' static texts
};

// The base line: plain DriverFields, which store values and show nothing.
class DriverFieldLine {
  public:
    DriverFieldLine(wxWindow* parent, std::string command, LineSettings settings = {},
                    DeviceValue initValue = {});
    virtual ~DriverFieldLine() = default;
    DriverFieldLine(const DriverFieldLine&) = delete;
    DriverFieldLine& operator=(const DriverFieldLine&) = delete;

    // Hands `value` to the field of `address`; a line without that address ignores it.
    void set_value(std::optional<int> address, const DeviceValue& value);

    // The command of the line's fields; nothing for a line without fields.
    std::optional<std::string> get_command() const;
    const LineCell& get_label() const { return _label; }
    const LineCell& get_unit() const { return _unit; }
    // The fields in the line's address order.
    const std::vector<DriverField*>& get_fields() const { return _fieldsInOrder; }
    // The field of `address`, or null.
    DriverField* getField(std::optional<int> address) const;
    bool bold() const { return _bold; }

  protected:
    // For subclasses: creates label and unit; the subclass stores its settings
    // and then calls create_driver_fields().
    struct DeferFields {};
    DriverFieldLine(DeferFields, wxWindow* parent, std::string command, LineSettings settings);

    wxWindow* parent() const { return _parent; }
    // A static text child of the parent, bold when the line is.
    wxStaticText* create_static_text_widget(const wxString& text) const;
    // One field per address, in address order, each named for screen readers
    // by its channel, the line's label and unit.
    void create_driver_fields();
    virtual std::unique_ptr<DriverField> create_driver_field(const std::string& command,
                                                             std::optional<int> address);

  private:
    LineCell _cell(const std::optional<wxString>& text) const;

    wxWindow* _parent;
    std::string _command;
    bool _bold;
    std::vector<std::optional<int>> _addresses;
    wxString _spokenLabel;  // the label, or the command for a line without one
    wxString _spokenUnit;
    DeviceValue _initValue;
    LineCell _label;
    LineCell _unit;
    std::vector<std::unique_ptr<DriverField>> _owned;
    std::vector<DriverField*> _fieldsInOrder;
    std::map<std::optional<int>, DriverField*> _fields;
};

// The settings of each field class, with their defaults; a line passes the
// same settings to every field it makes.
struct FloatSpinFieldSettings {
    double initValue = 0.0;
    FocusHider* frame = nullptr;
    int digits = 3;
    double factor = 1.0;
};
struct FloatViewFieldSettings {
    double initValue = 0.0;
    std::string formatString = "%.3f";
    double factor = 1.0;
};
struct IntSpinFieldSettings {
    long long initValue = 0;
    FocusHider* frame = nullptr;
    long long min_val = 0;
    long long max_val = 65534;
};
struct IntViewFieldSettings {
    long long initValue = 0;
    std::string formatString = "%d";
};
struct ButtonFieldSettings {
    bool initValue = false;
};
struct BoolViewFieldSettings {
    bool initValue = false;
    std::optional<int> bit{};
    int color = LED_COLOR_GREEN;
    // What a screen reader calls the lit and the unlit lamp; empty: "on", "off".
    wxString litWord{};
    wxString unlitWord{};
};

// A line of Field fields, each made with the same Settings and its own address.
template <class Field, class Settings>
class FieldLineOf : public DriverFieldLine {
  public:
    FieldLineOf(wxWindow* parent, std::string command, LineSettings line = {},
                Settings settings = {})
        : DriverFieldLine(DeferFields{}, parent, std::move(command), std::move(line)),
          _settings(std::move(settings)) {
        create_driver_fields();
    }

    // The field of `address` as its own class, or null.
    Field* field(std::optional<int> address) const {
        return static_cast<Field*>(getField(address));
    }

  protected:
    // Defined for the eight line classes below, in driverfieldline.cpp.
    std::unique_ptr<DriverField> create_driver_field(const std::string& command,
                                                     std::optional<int> address) override;

  private:
    Settings _settings;
};

using FloatSpinDriverFieldLine = FieldLineOf<FloatSpinDriverField, FloatSpinFieldSettings>;
// Each field's address comes from the line, not from the field class's default 0.
using FloatSpinBroadcastDriverFieldLine =
    FieldLineOf<FloatSpinBroadcastDriverField, FloatSpinFieldSettings>;
using FloatViewDriverFieldLine = FieldLineOf<FloatViewDriverField, FloatViewFieldSettings>;
using IntSpinDriverFieldLine = FieldLineOf<IntSpinDriverField, IntSpinFieldSettings>;
using IntViewDriverFieldLine = FieldLineOf<IntViewDriverField, IntViewFieldSettings>;
using ToggleButtonDriverFieldLine = FieldLineOf<ToggleButtonDriverField, ButtonFieldSettings>;
using LaserOnOffButtonDriverFieldLine =
    FieldLineOf<LaserOnOffButtonDriverField, ButtonFieldSettings>;
using BoolViewDriverFieldLine = FieldLineOf<BoolViewDriverField, BoolViewFieldSettings>;

extern template class FieldLineOf<FloatSpinDriverField, FloatSpinFieldSettings>;
extern template class FieldLineOf<FloatSpinBroadcastDriverField, FloatSpinFieldSettings>;
extern template class FieldLineOf<FloatViewDriverField, FloatViewFieldSettings>;
extern template class FieldLineOf<IntSpinDriverField, IntSpinFieldSettings>;
extern template class FieldLineOf<IntViewDriverField, IntViewFieldSettings>;
extern template class FieldLineOf<ToggleButtonDriverField, ButtonFieldSettings>;
extern template class FieldLineOf<LaserOnOffButtonDriverField, ButtonFieldSettings>;
extern template class FieldLineOf<BoolViewDriverField, BoolViewFieldSettings>;

}  // namespace kalvix
