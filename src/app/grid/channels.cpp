#include "app/grid/channels.h"

#include <wx/intl.h>
#include <wx/statline.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "driver/quantities.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace kalvix {
namespace {

// The row commands in display order.
std::vector<std::string> displayOrder() {
    std::vector<std::string> commands;
    for (const Quantity& row : quantities()) commands.emplace_back(row.command);
    return commands;
}
const std::vector<std::string> DISPLAY_ORDER = displayOrder();

// The table's rows in creation order, which is the keyboard order: the
// display order, except that the internal modulation comes before the
// external one though it is shown below it.
std::vector<const Quantity*> creationOrder() {
    std::vector<const Quantity*> rows;
    for (const Quantity& row : quantities()) rows.push_back(&row);
    const auto external = std::find_if(rows.begin(), rows.end(),
                                       [](const Quantity* row) { return row->command == "LMDX"; });
    const auto internal = std::find_if(rows.begin(), rows.end(),
                                       [](const Quantity* row) { return row->command == "LMDI"; });
    if (external != rows.end() && internal != rows.end()) std::iter_swap(external, internal);
    return rows;
}

wxString fromUtf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

// The label pane's columns: the labels, then their units; its row spacers
// come last, in a column of no width.
constexpr int UNIT_COLUMN = 1;
constexpr int ROW_SPACER_COLUMN = 2;

// Makes `text` at least as wide as its text in its own font. The toolkit
// may measure a label before a font set on it (bold) takes effect, and keep
// that width: the column would cut the text.
void fitText(wxStaticText* text) {
    const wxSize extent = text->GetTextExtent(text->GetLabel());
    const wxSize best = text->GetBestSize();
    text->SetMinSize(wxSize(std::max(best.x, extent.x), std::max(best.y, extent.y)));
}

// The row's label in the catalog installed when this is called.
wxString translatedLabel(const Quantity& row) { return wxGetTranslation(fromUtf8(row.label)); }

// "%.3f" for three digits.
std::string printfFormat(const Quantity& row) {
    return std::string("%.") + std::to_string(row.digits.value_or(0)) + "f";
}

// The integer range of an integer spin row.
std::pair<long long, long long> intRange(const Quantity& row) {
    const QuantityRange range = row.range.value_or(QuantityRange{});
    return {static_cast<long long>(range.lowest), static_cast<long long>(range.highest)};
}

using LineMaker = std::function<std::unique_ptr<DriverFieldLine>(wxWindow* panel, FocusHider* frame,
                                                                 const LineAddresses& addresses)>;

// One row's line, made on demand in creation order. The labels are looked up
// here, when the grid is built, after the catalog has been installed.
struct RowLine {
    std::string command;
    LineMaker make;
    GridRow shown;
    // Whether the values are numbers in a unit, which a plot can show.
    bool plotted = false;
};

// The line that shows and edits `row`: a writable bool is a toggle, a
// writable number an entry field, a read-only number a text and a status
// bit a lamp.
RowLine rowLine(const Quantity& row) {
    const std::string command(row.command);
    const wxString label = translatedLabel(row);
    const wxString unit = fromUtf8(row.unit);
    const double factor = row.factor;
    // A row without a unit has a spacer in the unit column, not an empty text.
    const LineSettings line{.label = label,
                            .unit = row.unit.empty() ? std::nullopt : std::optional(unit),
                            .bold = row.bold};
    auto withAddresses = [line](const LineAddresses& addresses) {
        LineSettings settings = line;
        settings.addresses = addresses;
        return settings;
    };
    RowLine made{command, {}, GridRow{.label = label}};
    if (row.statusBit) {
        // The one status lamp is the interlock's, lit while it is closed.
        const BoolViewFieldSettings settings{.bit = row.statusBit,
                                             .color = LED_COLOR_GREEN,
                                             .litWord = _("closed"),
                                             .unlitWord = _("open")};
        made.make = [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
            return std::make_unique<BoolViewDriverFieldLine>(panel, command,
                                                             withAddresses(addresses), settings);
        };
    } else if (row.type == ValueType::Bool) {
        made.make = [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
            return std::make_unique<ToggleButtonDriverFieldLine>(panel, command,
                                                                 withAddresses(addresses));
        };
    } else if (row.type == ValueType::Int && row.writable) {
        // A pair, not a structured binding: clang 14 cannot capture those.
        const std::pair<long long, long long> range = intRange(row);
        made.make = [=](wxWindow* panel, FocusHider* frame, const LineAddresses& addresses) {
            return std::make_unique<IntSpinDriverFieldLine>(
                panel, command, withAddresses(addresses),
                IntSpinFieldSettings{
                    .frame = frame, .min_val = range.first, .max_val = range.second});
        };
    } else if (row.type == ValueType::Int) {
        made.make = [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
            return std::make_unique<IntViewDriverFieldLine>(panel, command,
                                                            withAddresses(addresses));
        };
    } else if (row.writable) {
        const int digits = row.digits.value_or(0);
        made.make = [=](wxWindow* panel, FocusHider* frame, const LineAddresses& addresses) {
            return std::make_unique<FloatSpinDriverFieldLine>(
                panel, command, withAddresses(addresses),
                FloatSpinFieldSettings{.frame = frame, .digits = digits, .factor = factor});
        };
        made.shown = GridRow{.label = label, .unit = unit, .factor = factor, .digits = digits};
        made.plotted = true;
    } else {
        const std::string format = printfFormat(row);
        made.make = [=](wxWindow* panel, FocusHider*, const LineAddresses& addresses) {
            return std::make_unique<FloatViewDriverFieldLine>(
                panel, command, withAddresses(addresses),
                FloatViewFieldSettings{.formatString = format, .factor = factor});
        };
        made.shown = GridRow{.label = label, .unit = unit, .factor = factor};
        made.plotted = true;
    }
    return made;
}

std::vector<RowLine> rowLinesInCreationOrder() {
    std::vector<RowLine> lines;
    for (const Quantity* row : creationOrder()) lines.push_back(rowLine(*row));
    return lines;
}

}  // namespace

std::vector<PlottedQuantity> plottedQuantities() {
    std::vector<PlottedQuantity> quantities;
    for (const RowLine& row : rowLinesInCreationOrder())
        if (row.plotted)
            quantities.push_back({row.command, row.shown.label, row.shown.unit, row.shown.factor});
    return quantities;
}

std::optional<GridRow> gridRow(const std::string& command) {
    for (RowLine& row : rowLinesInCreationOrder())
        if (row.command == command) return std::move(row.shown);
    return std::nullopt;
}

// ---- AllChannels

AllChannels::AllChannels(wxWindow* panel, FocusHider* frame) {
    _heading = new wxStaticText(panel, wxID_ANY, _("All Channels"));
    // Every field of this column sends to address 0, which reaches every unit.
    for (const Quantity* row : creationOrder()) {
        if (!row->broadcast) continue;
        const std::string command(row->command);
        if (row->type == ValueType::Bool) {
            _fields.push_back(
                std::make_unique<LaserOnOffButtonDriverField>(panel, command, false, false, 0));
        } else if (row->type == ValueType::Int) {
            const auto [lowest, highest] = intRange(*row);
            _fields.push_back(std::make_unique<IntSpinBroadcastDriverField>(panel, frame, command,
                                                                            0, lowest, highest));
        } else {
            _fields.push_back(std::make_unique<FloatSpinBroadcastDriverField>(
                panel, frame, command, 0.0, false, row->digits.value_or(0), row->factor));
        }
        _fields.back()->describe(_("All Channels"), translatedLabel(*row), fromUtf8(row->unit));
    }
}

DriverField* AllChannels::field(const std::string& command) const {
    for (const auto& field : _fields)
        if (field->command() == command) return field.get();
    return nullptr;
}

// ---- Channels

Channels::Channels(const GridPanes& panes, FocusHider* frame, const LineAddresses& addresses,
                   bool show_all_channels)
    : _panes(panes),
      _lineAddresses(addresses),
      _addresses(normalisedAddresses(addresses)),
      _showAllChannels(show_all_channels) {
    int row = 0;
    for (const Quantity& quantity : quantities()) {
        if (quantity.separatedAbove) _separatorRows.push_back(++row);
        _rows[std::string(quantity.command)] = ++row;
    }
    for (const RowLine& rowLine : rowLinesInCreationOrder())
        _fieldLines[rowLine.command] = rowLine.make(panes.body, frame, addresses);
    if (_showAllChannels) _allChannels = std::make_unique<AllChannels>(panes.body, frame);

    // The three grids share their gaps and borders, so equal rows and
    // columns put their cells at equal offsets.
    _sizer = new wxBoxSizer(wxVERTICAL);
    _channelSizer = new wxGridBagSizer(5, 3);
    _labelBox = new wxBoxSizer(wxVERTICAL);
    _labelSizer = new wxGridBagSizer(5, 3);
    _headingBox = new wxBoxSizer(wxVERTICAL);
    _headingSizer = new wxGridBagSizer(5, 3);
    _add_grid();
    _sizer->Add(_channelSizer, 1, wxEXPAND | wxALL, 4);
    _labelBox->Add(_labelSizer, 1, wxEXPAND | wxALL, 4);
    _headingBox->Add(_headingSizer, 1, wxEXPAND | wxALL, 4);
}

const std::vector<std::string>& Channels::get_commands() const { return DISPLAY_ORDER; }

bool Channels::hasAddress(const std::optional<int>& address) const {
    return std::find(_addresses.begin(), _addresses.end(), address) != _addresses.end();
}

wxStaticText* Channels::heading(int address) const {
    const auto found = std::find(_addresses.begin(), _addresses.end(), std::optional<int>(address));
    if (found == _addresses.end()) return nullptr;
    return _headingLine->get_headings().at(static_cast<std::size_t>(found - _addresses.begin()));
}

wxStaticText* Channels::frozenHeading(int address) const {
    if (!_frozenLine) return heading(address);
    const auto found = std::find(_addresses.begin(), _addresses.end(), std::optional<int>(address));
    if (found == _addresses.end()) return nullptr;
    return _frozenLine->get_headings().at(static_cast<std::size_t>(found - _addresses.begin()));
}

namespace {

void addWithChildren(wxWindow* window, std::vector<wxWindow*>& widgets) {
    widgets.push_back(window);
    for (wxWindow* child : window->GetChildren()) addWithChildren(child, widgets);
}

}  // namespace

std::vector<wxWindow*> Channels::columnWidgets(int address) const {
    std::vector<wxWindow*> widgets;
    for (const std::string& command : DISPLAY_ORDER) {
        if (const DriverField* field = line(command)->getField(address))
            for (wxWindow* widget : field->mainWidget()) addWithChildren(widget, widgets);
    }
    return widgets;
}

DriverFieldLine* Channels::line(const std::string& command) const {
    const auto found = _fieldLines.find(command);
    return found == _fieldLines.end() ? nullptr : found->second.get();
}

std::optional<int> Channels::row(const std::string& command) const {
    const auto found = _rows.find(command);
    if (found == _rows.end()) return std::nullopt;
    return found->second;
}

void Channels::update(const Measurement& measurement) {
    if (DriverFieldLine* fieldLine = line(measurement.command))
        fieldLine->set_value(measurement.address, paramValueOf(measurement.value));
}

void Channels::_add_grid() {
    _channelSizer->AddGrowableCol(0, 1);
    _add_labels();
    _add_heading_line();
    if (_showAllChannels) _add_all_channels();
    _add_field_line();
    _add_horizontal_line();
    _add_units();
    // The panes' grids take the body's row heights and column widths
    // through these spacers (see alignPanes).
    int lastRow = 0;
    for (const auto& [command, row] : _rows) lastRow = std::max(lastRow, row);
    for (int row = 0; row <= lastRow; ++row)
        _rowSpacers.push_back(_labelSizer->Add(0, 0, wxGBPosition(row, ROW_SPACER_COLUMN)));
    const int lastColumn = 2 + static_cast<int>(_addresses.size());
    for (int column = 0; column <= lastColumn; ++column)
        _columnSpacers.push_back(_headingSizer->Add(0, 0, wxGBPosition(1, column)));
}

bool Channels::alignPanes() {
    bool changed = false;
    auto take = [&changed](wxSizerItem* spacer, const wxSize& size) {
        if (spacer->GetMinSize() == size) return;
        spacer->SetMinSize(size);
        changed = true;
    };
    const wxArrayInt& heights = _channelSizer->GetRowHeights();
    for (std::size_t row = 0; row < _rowSpacers.size() && row < heights.size(); ++row)
        take(_rowSpacers[row], wxSize(0, heights[row]));
    const wxArrayInt& widths = _channelSizer->GetColWidths();
    for (std::size_t column = 0; column < _columnSpacers.size() && column < widths.size(); ++column)
        take(_columnSpacers[column], wxSize(widths[column], 0));
    return changed;
}

namespace {

// Places a label or unit cell: its text, or its spacer.
void addCell(wxGridBagSizer* sizer, const LineCell& cell, const wxGBPosition& position, int flags,
             int border) {
    if (auto* const* text = std::get_if<wxStaticText*>(&cell)) {
        sizer->Add(*text, position, wxDefaultSpan, flags, border);
    } else {
        const wxSize size = std::get<wxSize>(cell);
        sizer->Add(size.x, size.y, position, wxDefaultSpan, flags, border);
    }
}

}  // namespace

void Channels::_add_labels() {
    for (const std::string& command : DISPLAY_ORDER) {
        const LineCell& label = line(command)->get_label();
        const wxGBPosition position(_rows.at(command), 0);
        // The label moves to its pane; its row in the body stays as high.
        int height = 0;
        if (auto* const* text = std::get_if<wxStaticText*>(&label)) {
            (*text)->Reparent(_panes.labels);
            fitText(*text);
            height = (*text)->GetBestSize().y;
        } else {
            height = std::get<wxSize>(label).y;
        }
        addCell(_labelSizer, label, position, wxALIGN_CENTER_VERTICAL, 0);
        _channelSizer->Add(0, height, position, wxDefaultSpan, wxALIGN_CENTER_VERTICAL, 0);
    }
}

namespace {

// Places a heading in the heading pane's grid, and a spacer as wide in the
// body's, so the column is as wide as its heading.
void addHeading(wxGridBagSizer* headings, wxGridBagSizer* body, wxStaticText* heading,
                const wxGBPosition& position, int flags, int border) {
    headings->Add(heading, position, wxDefaultSpan, flags, border);
    body->Add(heading->GetBestSize().x, 0, position, wxDefaultSpan, flags, border);
}

}  // namespace

void Channels::_add_heading_line() {
    if (!_panes.headingsInBody) {
        _headingLine = std::make_unique<HeadingLine>(_panes.headings, _lineAddresses);
        const auto& headings = _headingLine->get_headings();
        for (std::size_t i = 0; i < headings.size(); ++i)
            addHeading(_headingSizer, _channelSizer, headings[i],
                       wxGBPosition(0, 3 + static_cast<int>(i)), wxALIGN_RIGHT, 0);
        return;
    }
    _headingLine = std::make_unique<HeadingLine>(_panes.body, _lineAddresses);
    _frozenLine = std::make_unique<HeadingLine>(_panes.headings, _lineAddresses);
    const auto& headings = _headingLine->get_headings();
    const auto& copies = _frozenLine->get_headings();
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const wxGBPosition position(0, 3 + static_cast<int>(i));
        _channelSizer->Add(headings[i], position, wxDefaultSpan, wxALIGN_RIGHT, 0);
        _headingSizer->Add(copies[i], position, wxDefaultSpan, wxALIGN_RIGHT, 0);
    }
}

void Channels::_add_all_channels() {
    constexpr int flags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxRIGHT;
    _allChannels->heading()->Reparent(_panes.headings);
    addHeading(_headingSizer, _channelSizer, _allChannels->heading(), wxGBPosition(0, 2), flags,
               15);
    for (const auto& field : _allChannels->fields()) {
        const std::optional<int> fieldRow = row(field->command());
        if (!fieldRow) continue;
        auto* box = new wxBoxSizer(wxHORIZONTAL);
        for (wxWindow* widget : field->mainWidget())
            box->Add(widget, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
        _channelSizer->Add(box, wxGBPosition(*fieldRow, 2), wxDefaultSpan, flags, 15);
    }
}

void Channels::_add_field_line() {
    for (const std::string& command : DISPLAY_ORDER) {
        const auto& fields = line(command)->get_fields();
        for (std::size_t i = 0; i < fields.size(); ++i)
            _channelSizer->Add(fields[i]->mainWidget().front(),
                               wxGBPosition(_rows.at(command), 3 + static_cast<int>(i)),
                               wxDefaultSpan, wxALIGN_RIGHT | wxLEFT, 10);
    }
}

void Channels::_add_horizontal_line() {
    const int span = 3 + static_cast<int>(_addresses.size());
    for (int separatorRow : _separatorRows) {
        auto* line = new wxStaticLine(_panes.body, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxLI_HORIZONTAL);
        _channelSizer->Add(line, wxGBPosition(separatorRow, 0), wxGBSpan(1, span), wxEXPAND, 0);
        // The line goes on under the labels and their units.
        auto* under = new wxStaticLine(_panes.labels, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxLI_HORIZONTAL);
        _labelSizer->Add(under, wxGBPosition(separatorRow, 0), wxGBSpan(1, UNIT_COLUMN + 1),
                         wxEXPAND, 0);
    }
}

void Channels::_add_units() {
    // Beside the labels, in the frozen pane: a value says its unit wherever
    // the grid is scrolled to.
    for (const std::string& command : DISPLAY_ORDER) {
        const LineCell& unit = line(command)->get_unit();
        if (auto* const* text = std::get_if<wxStaticText*>(&unit)) {
            (*text)->Reparent(_panes.labels);
            fitText(*text);
        }
        addCell(_labelSizer, unit, wxGBPosition(_rows.at(command), UNIT_COLUMN),
                wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    }
}

// ---- ChannelsLines

namespace {

// The grid's scrolled area; tells the panel by how much its content moved
// each time, however it was moved (scroll bars, wheel, keys, a field taking
// the focus).
class ScrolledBody : public wxScrolledWindow {
  public:
    ScrolledBody(wxWindow* parent, std::function<void(int dx, int dy)> moved)
        : wxScrolledWindow(parent, wxID_ANY), _moved(std::move(moved)) {}

    void ScrollWindow(int dx, int dy, const wxRect* rect = nullptr) override {
        wxScrolledWindow::ScrollWindow(dx, dy, rect);
        _moved(dx, dy);
    }
    // In the Tab chain whether or not the grid is enabled yet (see ChannelsLines).
    bool AcceptsFocusFromKeyboard() const override { return true; }

  private:
    std::function<void(int dx, int dy)> _moved;
};

// A pane of labels and lines, and the content it clips: never a stop of
// the keyboard focus, which a panel without focusable children would be.
class FrozenPane : public wxPanel {
  public:
    explicit FrozenPane(wxWindow* parent)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {}
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
    bool AcceptsFocusRecursively() const override { return false; }
};

// The window inside `window` that Tab gives the focus to, or null: a spin
// field's text part, a button itself.
wxWindow* keyboardTarget(wxWindow* window) {
    if (!window->IsShown() || !window->IsEnabled()) return nullptr;
    if (window->GetChildren().empty())
        return window->CanAcceptFocusFromKeyboard() ? window : nullptr;
    for (wxWindow* child : window->GetChildren())
        if (wxWindow* target = keyboardTarget(child)) return target;
    return nullptr;
}

// The scroll steps of the grid, in pixels: about a third of a row.
constexpr int SCROLL_STEP = 10;
// What a page's scroll leaves of the last view in sight, in pixels: a row.
constexpr int ROW_OVERLAP = 3 * SCROLL_STEP;

// Throws away a spin field's typed, unapplied edit; other fields hold none.
void discardEdit(const DriverField& field) {
    for (wxWindow* widget : field.mainWidget())
        if (auto* spin = dynamic_cast<SpinBase*>(widget); spin && spin->GetValueWasModified())
            spin->discardEdit();
}
// A wheel's line: about a row.
constexpr int WHEEL_LINE_STEPS = 3;

}  // namespace

ChannelsLines::ChannelsLines(wxWindow* parent, FocusHider* frame,
                             const std::vector<std::vector<int>>& addressLines)
    : wxPanel(parent), _frame(frame), _addressLines(addressLines) {
    // The body first: Tab reaches the fields before anything else here.
    _body = new ScrolledBody(this, [this](int dx, int dy) {
        // The content moved by (dx, dy): the view by the opposite.
        _viewOffset -= wxPoint(dx, dy);
        _follow_scroll();
    });
    _body->SetScrollRate(SCROLL_STEP, SCROLL_STEP);
#ifdef __WXGTK3__
    // Scroll bars that stay while there is more to see: an overlay one
    // shows only while the pointer moves, and a keyboard user never sees it.
    if (GTK_IS_SCROLLED_WINDOW(_body->GetHandle()))
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(_body->GetHandle()), FALSE);
#endif
    // It takes what room it gets; its content sets only its scroll range.
    _body->SetMinSize(wxSize(SCROLL_STEP, SCROLL_STEP));
    _labelPane = new FrozenPane(this);
    _labelContent = new FrozenPane(_labelPane);
    _headingPane = new FrozenPane(this);
    _headingContent = new FrozenPane(_headingPane);
    // The fields post their events to their parent, the body; the main
    // window listens on this panel.
    _body->Bind(wxDRIVER_FIELD_SEND_COMMAND_EVENT,
                [this](DriverFieldSendCommandEvent& event) { ProcessWindowEvent(event); });
    _body->Bind(wxDRIVER_FIELD_WAS_MODIFIED_EVENT,
                [this](DriverFieldWasModifiedEvent& event) { ProcessWindowEvent(event); });

    _body->Bind(wxEVT_CHAR_HOOK, &ChannelsLines::_tab_into_view, this);
    // The wheel over the grid, a field without the focus included (which
    // hands it on here), scrolls it the same everywhere.
    _body->Bind(wxEVT_MOUSEWHEEL, &ChannelsLines::_scroll_by_wheel, this);

    _body->SetSizer(new wxBoxSizer(wxVERTICAL));
    _labelContent->SetSizer(new wxBoxSizer(wxVERTICAL));
    _headingContent->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto* panes = new wxFlexGridSizer(2, 2, 0, 0);
    panes->AddGrowableCol(1);
    panes->AddGrowableRow(1);
    panes->Add(0, 0);
    panes->Add(_headingPane, 0, wxEXPAND);
    panes->Add(_labelPane, 0, wxEXPAND);
    panes->Add(_body, 1, wxEXPAND);
    SetSizer(panes);
    _create_channels();
}

ChannelsLines::~ChannelsLines() = default;

void ChannelsLines::_create_channels() {
    wxSizer* body = _body->GetSizer();
    wxSizer* labels = _labelContent->GetSizer();
    wxSizer* headings = _headingContent->GetSizer();
    for (std::size_t i = 0; i < _addressLines.size(); ++i) {
        const GridPanes panes{_body, _labelContent, _headingContent, i > 0};
        _channels.push_back(std::make_unique<Channels>(panes, _frame, _addressLines[i], i == 0));
        const Channels& group = *_channels.back();
        body->Add(group.sizer(), 0, wxEXPAND | wxALL, 4);
        labels->Add(group.labelBox(), 0, wxEXPAND | wxALL, 4);
        headings->Add(group.headingBox(), 0, wxEXPAND | wxALL, 4);
        headings->Show(group.headingBox(), i == _headingGroup);
        if (i + 1 < _addressLines.size()) {
            for (int line = 0; line < 2; ++line) {
                body->Add(new wxStaticLine(_body, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxLI_HORIZONTAL),
                          0, wxEXPAND | wxALL, 2);
                labels->Add(new wxStaticLine(_labelContent, wxID_ANY, wxDefaultPosition,
                                             wxDefaultSize, wxLI_HORIZONTAL),
                            0, wxEXPAND | wxALL, 2);
            }
        }
    }
}

wxSize ChannelsLines::fullSize() const {
    const wxSize body = _body->GetSizer()->CalcMin();
    const wxSize labels = _labelContent->GetSizer()->CalcMin();
    const wxSize headings = _headingContent->GetSizer()->CalcMin();
    return {labels.x + std::max(body.x, headings.x), headings.y + body.y};
}

bool ChannelsLines::Layout() {
    if (_channels.empty()) return wxPanel::Layout();
    // The label pane is as wide as its labels, the heading pane as high as
    // its headings; the body takes the rest.
    _labelPane->SetMinSize(wxSize(_labelContent->GetSizer()->CalcMin().x, 0));
    _headingPane->SetMinSize(wxSize(0, _headingContent->GetSizer()->CalcMin().y));
    wxPanel::Layout();
    // The body's scroll range follows its content; this lays it out.
    _body->FitInside();
    bool changed = false;
    for (const auto& group : _channels) changed = group->alignPanes() || changed;
    const wxSize labels = _labelContent->GetSizer()->CalcMin();
    const wxSize headings = _headingContent->GetSizer()->CalcMin();
    const wxSize labelSize(std::max(labels.x, _labelPane->GetClientSize().x), labels.y);
    const wxSize headingSize(std::max(headings.x, _headingPane->GetClientSize().x),
                             std::max(headings.y, _headingPane->GetClientSize().y));
    if (changed || _labelContent->GetSize() != labelSize) {
        _labelContent->SetSize(labelSize);
        _labelContent->Layout();
    }
    if (changed || _headingContent->GetSize() != headingSize) {
        _headingContent->SetSize(headingSize);
        _headingContent->Layout();
    }
    // A layout places the content where the view starts; scrolling moves it on.
    int stepX = 0;
    int stepY = 0;
    _body->GetScrollPixelsPerUnit(&stepX, &stepY);
    const wxPoint start = _body->GetViewStart();
    _viewOffset = wxPoint(start.x * stepX, start.y * stepY);
    _follow_scroll();
    return true;
}

bool ChannelsLines::Enable(bool enable) {
    if (!enable) {
        for (const auto& group : _channels) {
            for (const std::string& command : group->get_commands())
                for (const DriverField* field : group->line(command)->get_fields())
                    discardEdit(*field);
            if (const AllChannels* all = group->allChannels())
                for (const auto& field : all->fields()) discardEdit(*field);
        }
    }
    return wxPanel::Enable(enable);
}

void ChannelsLines::scrollPages(int pages) {
    int stepX = 0;
    int stepY = 0;
    _body->GetScrollPixelsPerUnit(&stepX, &stepY);
    if (stepY <= 0) return;
    // A page keeps a row of the last one in view, as a text view's does.
    const int page = std::max(1, (_body->GetClientSize().y - ROW_OVERLAP) / stepY);
    _body->Scroll(-1, std::max(0, _body->GetViewStart().y + pages * page));
}

void ChannelsLines::_tab_into_view(wxKeyEvent& event) {
    event.Skip();
    if (event.GetKeyCode() != WXK_TAB || event.ControlDown() || event.AltDown()) return;
    // Past the last field (or before the first) the toolkit moves on as ever.
    if (tabFrom(wxWindow::FindFocus(), event.ShiftDown())) event.Skip(false);
}

void ChannelsLines::_scroll_by_wheel(wxMouseEvent& event) {
    // A smooth wheel or a touchpad turns in fractions of a notch: whole
    // lines are scrolled as they add up.
    const bool sideways = event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL || event.ShiftDown();
    int& rotation = sideways ? _wheelRotation.x : _wheelRotation.y;
    rotation += event.GetWheelRotation();
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const int notches = rotation / delta;
    rotation -= notches * delta;
    if (notches == 0) return;
    const int steps = notches * std::max(1, event.GetLinesPerAction()) * WHEEL_LINE_STEPS;
    const wxPoint start = _body->GetViewStart();
    // Turning the wheel away from oneself (up) shows what is above; a
    // horizontal wheel turned right shows what is to the right.
    if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
        _body->Scroll(std::max(0, start.x + steps), -1);
    else if (sideways)
        _body->Scroll(std::max(0, start.x - steps), -1);
    else
        _body->Scroll(-1, std::max(0, start.y - steps));
}

bool ChannelsLines::tabFrom(wxWindow* from, bool backward) {
    // The body's child that holds `from`, and the next one Tab reaches.
    wxWindow* holder = from;
    while (holder && holder->GetParent() != _body) holder = holder->GetParent();
    if (!holder) return false;
    const wxWindowList& children = _body->GetChildren();
    std::vector<wxWindow*> order(children.begin(), children.end());
    if (backward) std::reverse(order.begin(), order.end());
    auto next = std::find(order.begin(), order.end(), holder);
    if (next == order.end()) return false;
    wxWindow* target = nullptr;
    for (++next; next != order.end() && !target; ++next) target = keyboardTarget(*next);
    if (!target) return false;
    // GTK's own Tab skips a widget scrolled out of view, or one it has not
    // yet moved into view: the grid moves the focus itself, which scrolls
    // the field into view.
    target->SetFocus();
    return true;
}

void ChannelsLines::_follow_scroll() {
    // The body scrolls once while it is set up, before the panes exist.
    if (_channels.empty()) return;
    const int x = _viewOffset.x;
    const int y = _viewOffset.y;
    // The headings are those of the last group whose top, its own headings
    // in the body, has gone above the view. Sizer positions are as of the
    // last layout, so they are taken relative to the body's own sizer.
    const int bodyTop = _body->GetSizer()->GetPosition().y;
    std::size_t group = 0;
    for (std::size_t i = 1; i < _channels.size(); ++i)
        if (_channels[i]->channelSizer()->GetPosition().y - bodyTop < y) group = i;
    if (group != _headingGroup) {
        wxSizer* headings = _headingContent->GetSizer();
        for (std::size_t i = 0; i < _channels.size(); ++i)
            headings->Show(_channels[i]->headingBox(), i == group);
        _headingGroup = group;
        _headingContent->Layout();
    }
    if (_labelContent->GetPosition() != wxPoint(0, -y)) _labelContent->Move(0, -y);
    if (_headingContent->GetPosition() != wxPoint(-x, 0)) _headingContent->Move(-x, 0);
}

std::vector<std::string> ChannelsLines::get_commands() const {
    std::set<std::string> commands;
    for (const auto& group : _channels)
        commands.insert(group->get_commands().begin(), group->get_commands().end());
    return {commands.begin(), commands.end()};
}

const Channels* ChannelsLines::group(int address) const {
    for (const auto& group : _channels)
        if (group->hasAddress(address)) return group.get();
    return nullptr;
}

void ChannelsLines::update(const Measurement& measurement) {
    for (const auto& group : _channels) {
        if (group->hasAddress(measurement.address)) {
            group->update(measurement);
            return;
        }
    }
}

}  // namespace kalvix
