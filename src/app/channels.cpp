/*
 * Lays out the grid in which the laser units' values are shown and set, one row per command and
 * one column per unit. A single table couples each command with its label, unit, scale and a
 * function that makes its widgets; a group of units runs that table once and then places the
 * results by row number. Creation order and display order are kept apart, because the first sets
 * the keyboard order and the second the place on screen. The panel stacks several groups, and a
 * measurement goes to the first group that has its address, then to the line of its command.
 */
#include "app/channels.h"

#include <wx/intl.h>
#include <wx/statline.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <variant>

namespace kalvix {
namespace {

// The row commands in display order.
const std::vector<std::string> DISPLAY_ORDER = {
    "L",  "LCA", "1TA",  "LPCA", "LPET", "GE", "GS",  "LCT", "LCB",   "1TT",
    "PL", "PP",  "LMDX", "LMDI", "LMAX", "LG", "LMW", "LMP", "LMDIC",
};
// A separator row goes immediately before each of these.
const std::set<std::string> SEPARATED = {"L", "GE", "LCT", "PL", "LMDX"};

// The unit texts are the same in every language.
const wxString AMPERE = "A";
// The degree sign is not ASCII, so its bytes are converted as UTF-8 explicitly; a plain conversion
// would depend on the current locale.
const wxString DEGREE_CELSIUS = wxString::FromUTF8("\u00b0C");
const wxString MILLIAMPERE = "mA";
const wxString WATT = "W";
const wxString MILLISECOND = "ms";

using LineMaker = std::function<std::unique_ptr<DriverFieldLine>(wxWindow* panel, FocusHider* frame,
                                                                 const LineAddresses& addresses)>;

// One row's line, made on demand in creation order. The labels are looked up
// here, when the grid is built, after the catalog has been installed.
struct RowLine {
    std::string command;
    // Called once for each group of units, with that group's panel and addresses. It holds copies
    // of its texts, so it stays valid after the table's builder has returned.
    LineMaker make;
    // The same label, unit and scale the maker uses, readable without creating a window.
    GridRow shown;
    // Whether the values are numbers in a unit, which a plot can show.
    bool plotted = false;
};

// Builds the whole table anew at each call. The helpers below fill the maker and the GridRow from
// the same arguments, so the widgets and the data handed to other callers cannot drift apart.
std::vector<RowLine> rowLinesInCreationOrder() {
    auto toggle = [](std::string command, wxString label) {
        return RowLine{
            command,
            [command, label](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
                return std::make_unique<ToggleButtonDriverFieldLine>(
                    panel, command, LineSettings{.addresses = addresses, .label = label});
            },
            GridRow{.label = label}};
    };
    // The format and the factor belong together: currents use a factor of 1000 and three decimals,
    // temperatures a factor of 1 and two. The final true marks the row as one that can be plotted.
    auto view = [](std::string command, wxString label, wxString unit, std::string format,
                   double factor, bool bold = false) {
        return RowLine{
            command,
            [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
                return std::make_unique<FloatViewDriverFieldLine>(
                    panel, command,
                    LineSettings{
                        .addresses = addresses, .label = label, .unit = unit, .bold = bold},
                    FloatViewFieldSettings{.formatString = format, .factor = factor});
            },
            GridRow{.label = label, .unit = unit, .factor = factor}, true};
    };
    // Unlike the read-only makers, this one passes the frame on to the field, and its GridRow also
    // carries the digits.
    auto spin = [](std::string command, wxString label, wxString unit, int digits, double factor) {
        return RowLine{
            command,
            [=](wxWindow* panel, FocusHider* frame, const LineAddresses& addresses) {
                return std::make_unique<FloatSpinDriverFieldLine>(
                    panel, command,
                    LineSettings{.addresses = addresses, .label = label, .unit = unit},
                    FloatSpinFieldSettings{.frame = frame, .digits = digits, .factor = factor});
            },
            GridRow{.label = label, .unit = unit, .factor = factor, .digits = digits}, true};
    };
    auto intSpin = [](std::string command, wxString label) {
        return RowLine{command,
                       [=](wxWindow* panel, FocusHider* frame, const LineAddresses& addresses) {
                           return std::make_unique<IntSpinDriverFieldLine>(
                               panel, command, LineSettings{.addresses = addresses, .label = label},
                               IntSpinFieldSettings{.frame = frame});
                       },
                       GridRow{.label = label}};
    };
    auto intView = [](std::string command, wxString label) {
        return RowLine{command,
                       [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
                           return std::make_unique<IntViewDriverFieldLine>(
                               panel, command,
                               LineSettings{.addresses = addresses, .label = label});
                       },
                       GridRow{.label = label}};
    };
    // The settings are captured by value, so the chosen bit and colour live as long as the maker
    // does.
    auto lamp = [](std::string command, wxString label, BoolViewFieldSettings settings) {
        return RowLine{command,
                       [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
                           return std::make_unique<BoolViewDriverFieldLine>(
                               panel, command, LineSettings{.addresses = addresses, .label = label},
                               settings);
                       },
                       GridRow{.label = label}};
    };
    // Sibling windows are reached by the Tab key in the order they were created, which is the
    // order of this list. It must name the same commands as DISPLAY_ORDER, because the layout code
    // looks up each displayed command and uses its line without a null test.
    return {
        toggle("L", _("Laser On")),
        view("LCA", _("Laser Current (Actual)"), AMPERE, "%.3f", 1000.0, true),
        view("1TA", _("Laser Temperature (Actual)"), DEGREE_CELSIUS, "%.2f", 1.0),
        view("LPCA", _("Laser Photo Current (Actual)"), MILLIAMPERE, "%.3f", 1000.0),
        view("LPET", _("Laser Power Target (Estimated)"), WATT, "%.3f", 1.0),
        intView("GE", _("Error")),
        lamp("GS", _("Interlock"), BoolViewFieldSettings{.bit = 0, .color = LED_COLOR_GREEN}),
        spin("LCT", _("Laser Current Target"), AMPERE, 3, 1000.0),
        spin("LCB", _("Laser Bias Current"), AMPERE, 3, 1000.0),
        spin("1TT", _("Laser Temperature Target"), DEGREE_CELSIUS, 2, 1.0),
        toggle("PL", _("Pilot laser")),
        intSpin("PP", _("Pilot laser level (16 = 100%)")),
        // The internal modulation comes before the external one in the keyboard order.
        toggle("LMDI", _("Digital Internal Modulation")),
        toggle("LMDX", _("Digital External Modulation")),
        toggle("LMAX", _("Analog Modulation")),
        toggle("LG", _("Gated Mode (for triggering)")),
        spin("LMW", _("Pulse Width"), MILLISECOND, 3, 1000.0),
        spin("LMP", _("Pulse Period"), MILLISECOND, 3, 1000.0),
        intSpin("LMDIC", _("Pulse Count (0 = continuous)")),
    };
}

// Translates a reply into the type the fields take, trying each numeric alternative in turn. No
// value and a text reply both come out as the absent value.
DeviceValue deviceValueOf(const Measurement& measurement) {
    DeviceValue value;  // absent, also for a text reply, which belongs to no field
    if (!measurement.value) return value;
    const ReplyValue& reply = *measurement.value;
    if (const auto* flag = std::get_if<bool>(&reply)) {
        value = *flag;
    } else if (const auto* integer = std::get_if<std::int64_t>(&reply)) {
        // On some platforms std::int64_t is long, a type distinct from long long even at equal
        // size, so the cast names the wanted type exactly.
        value = static_cast<long long>(*integer);
    } else if (const auto* number = std::get_if<double>(&reply)) {
        value = *number;
    }
    return value;
}

}  // namespace

// Filters the row table, so the quantities come in creation order and their labels follow the
// language installed at the time of the call.
std::vector<PlottedQuantity> plottedQuantities() {
    std::vector<PlottedQuantity> quantities;
    for (const RowLine& row : rowLinesInCreationOrder())
        if (row.plotted)
            quantities.push_back({row.command, row.shown.label, row.shown.unit, row.shown.factor});
    return quantities;
}

std::optional<GridRow> gridRow(const std::string& command) {
    // The table is a temporary that belongs to this call, so its row can be moved out instead of
    // copied.
    for (RowLine& row : rowLinesInCreationOrder())
        if (row.command == command) return std::move(row.shown);
    return std::nullopt;
}

// ---- AllChannels

AllChannels::AllChannels(wxWindow* panel, FocusHider* frame) {
    // The panel is the parent and deletes the heading together with its other child windows.
    _heading = new wxStaticText(panel, wxID_ANY, _("All Channels"));
    // Every field of this column sends to address 0, which reaches every unit.
    auto onOff = [&](const char* command) {
        _fields.push_back(
            std::make_unique<LaserOnOffButtonDriverField>(panel, command, false, false, 0));
    };
    auto spin = [&](const char* command, int digits, double factor) {
        _fields.push_back(std::make_unique<FloatSpinBroadcastDriverField>(
            panel, frame, command, 0.0, false, digits, factor));
    };
    auto intSpin = [&](const char* command) {
        _fields.push_back(std::make_unique<IntSpinBroadcastDriverField>(panel, frame, command));
    };
    // This too is the keyboard order, with LMDI before LMDX as in the row table. Digits and
    // factors repeat those of the table, LCT for example 3 and 1000; a change there needs the same
    // change here, or this column would scale its values differently from the units' columns.
    onOff("L");
    spin("LCT", 3, 1000.0);
    spin("LCB", 3, 1000.0);
    spin("1TT", 2, 1.0);
    onOff("PL");
    intSpin("PP");
    onOff("LMDI");
    onOff("LMDX");
    onOff("LMAX");
    onOff("LG");
    spin("LMW", 3, 1000.0);
    spin("LMP", 3, 1000.0);
    intSpin("LMDIC");
}

// Returns a pointer that AllChannels keeps owning, or null for a command without a broadcast
// field, such as the measured LCA.
DriverField* AllChannels::field(const std::string& command) const {
    for (const auto& field : _fields)
        if (field->command() == command) return field.get();
    return nullptr;
}

// ---- Channels

Channels::Channels(wxWindow* devicePanel, FocusHider* frame, const LineAddresses& addresses,
                   bool show_all_channels)
    : _devicePanel(devicePanel),
      _frame(frame),
      _lineAddresses(addresses),
      _addresses(normalisedAddresses(addresses)),
      _showAllChannels(show_all_channels) {
    // Row 0 is left to the headings. Each separator takes a row of its own before its command: L
    // has its separator in row 1 and itself in row 2, LCA to LPET follow in rows 3 to 6, and GE
    // gets separator row 7 and row 8.
    int row = 0;
    for (const std::string& command : DISPLAY_ORDER) {
        if (SEPARATED.count(command)) _separatorRows.push_back(++row);
        _rows[command] = ++row;
    }
    // The lines must exist before _add_grid runs, which only places widgets already made. The
    // broadcast column is created after them, so the Tab key reaches it after the units' fields
    // although it stands to their left.
    for (const RowLine& rowLine : rowLinesInCreationOrder())
        _fieldLines[rowLine.command] = rowLine.make(devicePanel, frame, addresses);
    if (_showAllChannels) _allChannels = std::make_unique<AllChannels>(devicePanel, frame);

    _sizer = new wxBoxSizer(wxVERTICAL);
    _channelSizer = new wxGridBagSizer(5, 3);
    _add_grid();
    // From here the outer sizer owns the grid sizer; the outer one in turn is handed to the
    // panel's sizer by ChannelsLines.
    _sizer->Add(_channelSizer, 1, wxEXPAND | wxALL, 4);
}

// Every group returns the same list, whichever units it shows.
const std::vector<std::string>& Channels::get_commands() const { return DISPLAY_ORDER; }

// The comparison is between optionals: an absent address matches only a group that itself lists an
// absent one.
bool Channels::hasAddress(const std::optional<int>& address) const {
    return std::find(_addresses.begin(), _addresses.end(), address) != _addresses.end();
}

wxStaticText* Channels::heading(int address) const {
    const auto found = std::find(_addresses.begin(), _addresses.end(), std::optional<int>(address));
    if (found == _addresses.end()) return nullptr;
    // The place of an address in _addresses is also the place of its heading, so both lists must
    // keep the same order and length; at() throws if the headings are fewer.
    return _headingLine->get_headings().at(static_cast<std::size_t>(found - _addresses.begin()));
}

namespace {

// Walks depth-first, a window before its children, so the inner windows of a composite control are
// listed as well.
void addWithChildren(wxWindow* window, std::vector<wxWindow*>& widgets) {
    widgets.push_back(window);
    for (wxWindow* child : window->GetChildren()) addWithChildren(child, widgets);
}

}  // namespace

// Collects one unit's widgets from top to bottom of the grid. A line without a field for the
// address adds nothing.
std::vector<wxWindow*> Channels::columnWidgets(int address) const {
    std::vector<wxWindow*> widgets;
    for (const std::string& command : DISPLAY_ORDER) {
        if (const DriverField* field = line(command)->get_field(address))
            for (wxWindow* widget : field->mainWidget()) addWithChildren(widget, widgets);
    }
    return widgets;
}

// Null for a command without a line. Callers that walk DISPLAY_ORDER skip the test, since the
// constructor has made a line for each of its commands.
DriverFieldLine* Channels::line(const std::string& command) const {
    const auto found = _fieldLines.find(command);
    return found == _fieldLines.end() ? nullptr : found->second.get();
}

// The grid row counted with headings and separators, not the index in DISPLAY_ORDER.
std::optional<int> Channels::row(const std::string& command) const {
    const auto found = _rows.find(command);
    if (found == _rows.end()) return std::nullopt;
    return found->second;
}

// A command without a line is dropped. A measurement without a value is still passed on, as the
// absent value, so the field learns of it.
void Channels::update(const Measurement& measurement) {
    if (DriverFieldLine* fieldLine = line(measurement.command))
        fieldLine->set_value(measurement.address, deviceValueOf(measurement));
}

// Labels stand in column 0, broadcast fields in column 2, the units' fields from column 3 on, and
// the unit texts right after the last of them. Column 0 takes up the spare width.
void Channels::_add_grid() {
    _channelSizer->AddGrowableCol(0, 1);
    _add_labels();
    _add_heading_line();
    if (_showAllChannels) _add_all_channels();
    _add_field_line();
    _add_horizontal_line();
    _add_units();
}

namespace {

// Places a label or unit cell: its text, or its spacer.
void addCell(wxGridBagSizer* sizer, const LineCell& cell, const wxGBPosition& position, int flags,
             int border) {
    if (auto* const* text = std::get_if<wxStaticText*>(&cell)) {
        sizer->Add(*text, position, wxDefaultSpan, flags, border);
    } else {
        // The only other alternative is a size, which reserves the room the text would have taken;
        // std::get throws if a cell ever held a third type.
        const wxSize size = std::get<wxSize>(cell);
        sizer->Add(size.x, size.y, position, wxDefaultSpan, flags, border);
    }
}

}  // namespace

void Channels::_add_labels() {
    for (const std::string& command : DISPLAY_ORDER)
        addCell(_channelSizer, line(command)->get_label(), wxGBPosition(_rows.at(command), 0),
                wxALIGN_CENTER_VERTICAL, 0);
}

void Channels::_add_heading_line() {
    // Made here rather than in the constructor's body, so heading() may be called only after the
    // grid has been built.
    _headingLine = std::make_unique<HeadingLine>(_devicePanel, _lineAddresses);
    const auto& headings = _headingLine->get_headings();
    for (std::size_t i = 0; i < headings.size(); ++i)
        _channelSizer->Add(headings[i], wxGBPosition(0, 3 + static_cast<int>(i)), wxDefaultSpan,
                           wxALIGN_RIGHT, 0);
}

void Channels::_add_all_channels() {
    constexpr int flags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxRIGHT;
    _channelSizer->Add(_allChannels->heading(), wxGBPosition(0, 2), wxDefaultSpan, flags, 15);
    for (const auto& field : _allChannels->fields()) {
        const std::optional<int> fieldRow = row(field->command());
        // A broadcast field whose command has no row is left out of the layout, since it has no
        // place to go.
        if (!fieldRow) continue;
        // A grid cell takes a single item, while a broadcast field may consist of several widgets,
        // so a horizontal box joins them.
        auto* box = new wxBoxSizer(wxHORIZONTAL);
        for (wxWindow* widget : field->mainWidget())
            box->Add(widget, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
        _channelSizer->Add(box, wxGBPosition(*fieldRow, 2), wxDefaultSpan, flags, 15);
    }
}

void Channels::_add_field_line() {
    for (const std::string& command : DISPLAY_ORDER) {
        const auto& fields = line(command)->get_fields();
        // The field index picks the column, as the heading index does in _add_heading_line. Only
        // the first main widget is placed, so a field's list of widgets must not be empty.
        for (std::size_t i = 0; i < fields.size(); ++i)
            _channelSizer->Add(fields[i]->mainWidget().front(),
                               wxGBPosition(_rows.at(command), 3 + static_cast<int>(i)),
                               wxDefaultSpan, wxALIGN_RIGHT | wxLEFT, 10);
    }
}

void Channels::_add_horizontal_line() {
    // With two addresses the line spans five columns, 0 to 4, and ends just before the unit texts
    // in column 5.
    const int span = 3 + static_cast<int>(_addresses.size());
    for (int separatorRow : _separatorRows) {
        auto* line = new wxStaticLine(_devicePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxLI_HORIZONTAL);
        _channelSizer->Add(line, wxGBPosition(separatorRow, 0), wxGBSpan(1, span), wxEXPAND, 0);
    }
}

void Channels::_add_units() {
    // Has to agree with the first unit column, 3, used for headings and fields; wxGridBagSizer
    // does not accept two items in one cell.
    const int column = 3 + static_cast<int>(_addresses.size());
    for (const std::string& command : DISPLAY_ORDER)
        addCell(_channelSizer, line(command)->get_unit(), wxGBPosition(_rows.at(command), column),
                wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 2);
}

// ---- ChannelsLines

ChannelsLines::ChannelsLines(wxWindow* parent, FocusHider* frame,
                             const std::vector<std::vector<int>>& addressLines)
    : wxPanel(parent), _frame(frame), _addressLines(addressLines) {
    SetSizer(new wxBoxSizer(wxVERTICAL));
    _create_channels();
}

void ChannelsLines::_create_channels() {
    wxSizer* sizer = GetSizer();
    for (std::size_t i = 0; i < _addressLines.size(); ++i) {
        // Only the first group gets the broadcast column; its address 0 reaches the units of the
        // other groups too.
        _channels.push_back(std::make_unique<Channels>(this, _frame, _addressLines[i], i == 0));
        sizer->Add(_channels.back()->sizer(), 1, wxEXPAND | wxALL, 4);
        // A double line separates neighbouring groups, so three groups get two pairs and nothing
        // follows the last one.
        if (i + 1 < _addressLines.size()) {
            for (int line = 0; line < 2; ++line)
                sizer->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                            wxLI_HORIZONTAL),
                           0, wxEXPAND | wxALL, 2);
        }
    }
}

std::vector<std::string> ChannelsLines::get_commands() const {
    // The set removes the repeats between groups and also sorts: the result begins with 1TA, not
    // with L as on screen.
    std::set<std::string> commands;
    for (const auto& group : _channels)
        commands.insert(group->get_commands().begin(), group->get_commands().end());
    return {commands.begin(), commands.end()};
}

// The panel keeps owning the group; null means that no group shows this address.
const Channels* ChannelsLines::group(int address) const {
    for (const auto& group : _channels)
        if (group->hasAddress(address)) return group.get();
    return nullptr;
}

void ChannelsLines::update(const Measurement& measurement) {
    for (const auto& group : _channels) {
        if (group->hasAddress(measurement.address)) {
            group->update(measurement);
            // The search ends at the first match, so an address listed in two groups is updated
            // only in the earlier one.
            return;
        }
    }
}

}  // namespace kalvix
