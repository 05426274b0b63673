#pragma once
// The channel grid, the device panel of the main window: one table per line
// of channels, with a row per watched command and a column per bus address,
// plus the "All Channels" column whose controls broadcast to every driver.
//
// Every widget of the grid is a child of the ChannelsLines panel, so every
// driver-field event is posted to that panel, where the main window handles it.
//
// Layout of a group with n addresses (rows: 0 the headings, then the 19
// commands with separators before L, GE, LCT, PL and LMDX, on rows 1, 7, 10,
// 14 and 17):
//
//   column 0      row labels, the only growable column
//   column 1      always empty
//   column 2      "All Channels" in the first group, empty in the others
//   3 .. 2+n      one column per address, in the group's order
//
// The grid scrolls, and its row labels and headings stay in view as a
// spreadsheet's frozen panes do. So a group is three grid-bag sizers over the
// same rows and columns: the body (channelSizer: fields and separators, in
// the scrolled area) and, in panes beside it, the labels with their units
// (labelSizer, columns 0 and 1, scrolled only vertically with the body: a
// number says its unit wherever the view stands) and the headings
// (headingSizer, row 0, scrolled only horizontally). The body keeps spacers
// where the labels and headings sit, so its rows and columns are as large as
// theirs; the panes get spacers of the body's row heights and column widths,
// so each label lines up with its row and each heading with its column. The
// label pane shows the labels of every group, stacked as the body stacks
// them. The heading pane shows the first group's headings, and those of a
// later group once its rows reach the top of the view. A later group also
// keeps its headings in the body, in its row 0 above its rows as before, so
// they show wherever its top is in view; its headings in the pane are copies
// that the stale marks also colour.
//
// Widgets are created, and so walked with Tab, in this order: for each group
// its field lines (each its label, its unit, then its fields by address), then
// in the first group the "All Channels" heading and the broadcast fields, then
// the channel headings, then the separators; the two lines between groups
// follow the group above them. Only the fields take the focus.
#include <wx/gbsizer.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fields/driverfield.h"
#include "fields/driverfieldline.h"
#include "fields/focus_hider.h"
#include "link/measurement.h"

namespace kalvix {

// A grid row whose values are numbers in a unit: what a plot of them needs.
struct PlottedQuantity {
    std::string command;
    wxString label;  // the row's label, translated
    wxString unit;
    double factor;  // shown value = device value / factor
};

// The rows with values in a unit, in the grid's creation order; the labels
// are looked up in the catalog installed when this is called.
std::vector<PlottedQuantity> plottedQuantities();

// How the grid shows a command's values: the row's label (translated) and,
// for a row of numbers, their unit, the factor from device units and the
// digits of the row's entry fields.
struct GridRow {
    wxString label{};
    wxString unit{};              // empty: the values have no unit
    double factor = 1.0;          // shown value = device value / factor
    std::optional<int> digits{};  // after the point; none but for entry fields of decimals
};

// The row of `command`, or nothing for a command without a row; the label
// is looked up in the catalog installed when this is called.
std::optional<GridRow> gridRow(const std::string& command);

// The broadcast fields of the "All Channels" column (address 0) and its heading.
class AllChannels {
  public:
    AllChannels(wxWindow* panel, FocusHider* frame);

    wxStaticText* heading() const { return _heading; }
    // The broadcast field of `command`, or null for a read-only row.
    DriverField* field(const std::string& command) const;
    // The fields in creation order.
    const std::vector<std::unique_ptr<DriverField>>& fields() const { return _fields; }

  private:
    wxStaticText* _heading;
    std::vector<std::unique_ptr<DriverField>> _fields;
};

// The windows a group's widgets live in: the scrolled body (fields and
// separators; every driver-field event is posted to it), the pane of the row
// labels and units, and the headings' pane.
struct GridPanes {
    wxWindow* body;
    wxWindow* labels;
    wxWindow* headings;
    // The group's headings sit in the body, copied into the heading pane.
    bool headingsInBody = false;
};

// One table: the field lines of one line of addresses, placed in grid-bag layouts.
class Channels {
  public:
    Channels(const GridPanes& panes, FocusHider* frame, const LineAddresses& addresses,
             bool show_all_channels = true);

    // The 19 row commands in display order.
    const std::vector<std::string>& get_commands() const;
    // Hands a measurement to the line of its command; a command without a row is ignored.
    void update(const Measurement& measurement);
    bool hasAddress(const std::optional<int>& address) const;
    // The heading of `address`'s column, and the widgets that show its values
    // (children included); null and none for an address not in this group.
    wxStaticText* heading(int address) const;
    // The heading of `address` in the heading pane: the heading itself, or
    // its copy when the group's headings sit in the body; null if none.
    wxStaticText* frozenHeading(int address) const;
    std::vector<wxWindow*> columnWidgets(int address) const;

    wxBoxSizer* sizer() const { return _sizer; }
    wxGridBagSizer* channelSizer() const { return _channelSizer; }
    // The row labels' grid (column 0) and its box in the label pane.
    wxGridBagSizer* labelSizer() const { return _labelSizer; }
    wxBoxSizer* labelBox() const { return _labelBox; }
    // The headings' grid (row 0) and its box in the heading pane.
    wxGridBagSizer* headingSizer() const { return _headingSizer; }
    wxBoxSizer* headingBox() const { return _headingBox; }
    // Gives the panes' grids the body's row heights and column widths, as the
    // body was last laid out; true if any of them changed.
    bool alignPanes();
    // The line of `command`, or null.
    DriverFieldLine* line(const std::string& command) const;
    // The grid row of `command` (1..24), or nothing for a command without a row.
    std::optional<int> row(const std::string& command) const;
    const std::vector<int>& separatorRows() const { return _separatorRows; }
    const HeadingLine& headingLine() const { return *_headingLine; }
    // The broadcast column, or null in a group without it.
    const AllChannels* allChannels() const { return _allChannels.get(); }

  private:
    void _add_grid();
    void _add_labels();
    void _add_heading_line();
    void _add_all_channels();
    void _add_field_line();
    void _add_horizontal_line();
    void _add_units();

    GridPanes _panes;
    LineAddresses _lineAddresses;                // as given
    std::vector<std::optional<int>> _addresses;  // one per column
    bool _showAllChannels;
    wxBoxSizer* _sizer;             // owned by the panel's sizer once added there
    wxGridBagSizer* _channelSizer;  // owned by _sizer
    wxBoxSizer* _labelBox;          // owned by the label pane's sizer once added there
    wxGridBagSizer* _labelSizer;    // owned by _labelBox
    wxBoxSizer* _headingBox;        // owned by the heading pane's sizer once added there
    wxGridBagSizer* _headingSizer;  // owned by _headingBox
    // The panes' spacers that take the body's row heights (label grid, column
    // 1, by row) and column widths (heading grid, row 1, by column).
    std::vector<wxSizerItem*> _rowSpacers;
    std::vector<wxSizerItem*> _columnSpacers;
    std::map<std::string, std::unique_ptr<DriverFieldLine>> _fieldLines;
    std::map<std::string, int> _rows;
    std::vector<int> _separatorRows;
    std::unique_ptr<HeadingLine> _headingLine;
    std::unique_ptr<HeadingLine> _frozenLine;  // the copies, when the headings sit in the body
    std::unique_ptr<AllChannels> _allChannels;
};

// The device panel: one Channels group per line of addresses, stacked, the
// first with the "All Channels" column, in a scrolled area with the row
// labels frozen at its left and the headings above it.
class ChannelsLines : public wxPanel {
  public:
    ChannelsLines(wxWindow* parent, FocusHider* frame,
                  const std::vector<std::vector<int>>& addressLines);
    ~ChannelsLines() override;

    // Lays out the panes and the scrolled area, and lines the frozen labels
    // and headings up with the body's rows and columns.
    bool Layout() override;
    // Always in the toolkit's Tab chain, which is built while the grid is
    // still disabled; the toolkit passes over a disabled grid by itself.
    bool AcceptsFocusFromKeyboard() const override { return true; }
    // The size that shows every row and column without scrolling.
    wxSize fullSize() const;
    // Disabled, the grid also throws away every typed, unapplied edit: a
    // value typed before the bus went must not wait for the next one.
    bool Enable(bool enable = true) override;
    // Scrolls the grid up (negative) or down by `pages` views' heights.
    void scrollPages(int pages);

    // The area that scrolls: every field's parent, and the receiver of the
    // fields' events, which it hands on to this panel.
    wxScrolledWindow* scrolledArea() const { return _body; }
    wxWindow* labelPane() const { return _labelPane; }
    wxWindow* headingPane() const { return _headingPane; }
    // The group whose headings the heading pane shows.
    std::size_t headingGroup() const { return _headingGroup; }
    // The row commands once each, sorted by character code.
    std::vector<std::string> get_commands() const;
    // Routes a measured value to the first group holding its address; one for
    // an address in no group (0, absent, beyond the lines) is dropped.
    void update(const Measurement& measurement);

    const std::vector<std::unique_ptr<Channels>>& channels() const { return _channels; }
    // The group holding `address`, or null.
    const Channels* group(int address) const;
    // Moves the focus to the field Tab (or Shift+Tab) reaches from `from`, a
    // field of the grid or a part of one, scrolling it into view; false, and
    // the focus where it was, past the last field (before the first) or for
    // a window outside the grid.
    bool tabFrom(wxWindow* from, bool backward);

  private:
    void _create_channels();
    // Moves the panes' contents with the body's scroll position and shows
    // the headings of the group at the top of the view.
    void _follow_scroll();
    // Tab and Shift+Tab between the fields: focuses the next one, which
    // scrolls it into view.
    void _tab_into_view(wxKeyEvent& event);
    // The mouse wheel scrolls the grid.
    void _scroll_by_wheel(wxMouseEvent& event);

    FocusHider* _frame;
    std::vector<std::vector<int>> _addressLines;
    wxScrolledWindow* _body = nullptr;
    // Each pane clips a content window that the scrolling moves.
    wxWindow* _labelPane = nullptr;
    wxWindow* _labelContent = nullptr;
    wxWindow* _headingPane = nullptr;
    wxWindow* _headingContent = nullptr;
    std::size_t _headingGroup = 0;
    // How far the body's content is scrolled, in pixels.
    wxPoint _viewOffset{0, 0};
    // The wheel's turn not yet scrolled, sideways and up or down.
    wxPoint _wheelRotation{0, 0};
    // Destroyed before the panel's child windows: the fields unbind from live widgets.
    std::vector<std::unique_ptr<Channels>> _channels;
};

}  // namespace kalvix
