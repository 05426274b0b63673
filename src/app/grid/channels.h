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
//   3+n           units
//
// Widgets are created, and so walked with Tab, in this order: for each group
// its field lines (each its label, its unit, then its fields by address), then
// in the first group the "All Channels" heading and the broadcast fields, then
// the channel headings, then the separators; the two lines between groups
// follow the group above them.
#include <wx/gbsizer.h>
#include <wx/panel.h>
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

// One table: the field lines of one line of addresses, placed in a grid-bag layout.
class Channels {
  public:
    Channels(wxWindow* devicePanel, FocusHider* frame, const LineAddresses& addresses,
             bool show_all_channels = true);

    // The 19 row commands in display order.
    const std::vector<std::string>& get_commands() const;
    // Hands a measurement to the line of its command; a command without a row is ignored.
    void update(const Measurement& measurement);
    bool hasAddress(const std::optional<int>& address) const;
    // The heading of `address`'s column, and the widgets that show its values
    // (children included); null and none for an address not in this group.
    wxStaticText* heading(int address) const;
    std::vector<wxWindow*> columnWidgets(int address) const;

    wxBoxSizer* sizer() const { return _sizer; }
    wxGridBagSizer* channelSizer() const { return _channelSizer; }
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

    wxWindow* _devicePanel;
    LineAddresses _lineAddresses;                // as given
    std::vector<std::optional<int>> _addresses;  // one per column
    bool _showAllChannels;
    wxBoxSizer* _sizer;             // owned by the panel's sizer once added there
    wxGridBagSizer* _channelSizer;  // owned by _sizer
    std::map<std::string, std::unique_ptr<DriverFieldLine>> _fieldLines;
    std::map<std::string, int> _rows;
    std::vector<int> _separatorRows;
    std::unique_ptr<HeadingLine> _headingLine;
    std::unique_ptr<AllChannels> _allChannels;
};

// The device panel: one Channels group per line of addresses, stacked, the
// first with the "All Channels" column.
class ChannelsLines : public wxPanel {
  public:
    ChannelsLines(wxWindow* parent, FocusHider* frame,
                  const std::vector<std::vector<int>>& addressLines);
    // The row commands once each, sorted by character code.
    std::vector<std::string> get_commands() const;
    // Routes a measured value to the first group holding its address; one for
    // an address in no group (0, absent, beyond the lines) is dropped.
    void update(const Measurement& measurement);

    const std::vector<std::unique_ptr<Channels>>& channels() const { return _channels; }
    // The group holding `address`, or null.
    const Channels* group(int address) const;

  private:
    void _create_channels();

    FocusHider* _frame;
    std::vector<std::vector<int>> _addressLines;
    // Destroyed before the panel's child windows: the fields unbind from live widgets.
    std::vector<std::unique_ptr<Channels>> _channels;
};

}  // namespace kalvix
