/*
 * Places a trend plot beside the controls that choose its command, channels and time span. A
 * change to any of those runs applySettings(), which reads them all afresh and hands the plot one
 * complete set. A timer refreshes the plot so that its time axis follows the clock, until the
 * pause button holds it.
 */
#include "app/trend/trend_window.h"

#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace kalvix {

namespace {
// The command a trend starts with: the laser current, what an operator
// watches first.
constexpr const char* FIRST_COMMAND = "LCA";
}  // namespace

TrendWindow::TrendWindow(wxWindow* parent, std::shared_ptr<const TrendHistory> history,
                         const std::vector<int>& addresses)
    : wxFrame(parent, wxID_ANY, _("Trend"), wxDefaultPosition, wxDefaultSize),
      _quantities(plottedQuantities()),
      _addresses(addresses),
      _timer(this) {
    auto* panel = new wxPanel(this);

    _command = new wxChoice(panel, wxID_ANY);
    for (const PlottedQuantity& quantity : _quantities) _command->Append(quantity.label);
    const auto first = std::find_if(_quantities.begin(), _quantities.end(),
                                    [](const auto& q) { return q.command == FIRST_COMMAND; });
    // Falls back to the first entry if the list has no such command.
    _command->SetSelection(
        first == _quantities.end() ? 0 : static_cast<int>(first - _quantities.begin()));

    _channels = new wxCheckListBox(panel, wxID_ANY);
    // Items are added in the order of _addresses, and applySettings() relies on item i standing
    // for _addresses[i].
    for (int address : _addresses) {
        const unsigned int item = _channels->Append(wxString::Format(_("Channel %d"), address));
        _channels->Check(item);
    }

    const wxString spanLabels[] = {_("1 minute"), _("10 minutes"), _("60 minutes")};
    // wxRB_GROUP on the first button starts the group, so that choosing one span clears the
    // others.
    for (std::size_t i = 0; i < SPANS.size(); ++i)
        _spans[i] = new wxRadioButton(panel, wxID_ANY, spanLabels[i], wxDefaultPosition,
                                      wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
    _spans[0]->SetValue(true);
    _pause = new wxToggleButton(panel, wxID_ANY, _("Pause"));

    _plot = new TrendPlot(panel, std::move(history));

    auto* controls = new wxBoxSizer(wxVERTICAL);
    controls->Add(new wxStaticText(panel, wxID_ANY, _("Command")), 0, wxBOTTOM, 2);
    controls->Add(_command, 0, wxEXPAND | wxBOTTOM, 8);
    controls->Add(new wxStaticText(panel, wxID_ANY, _("Channels")), 0, wxBOTTOM, 2);
    controls->Add(_channels, 1, wxEXPAND | wxBOTTOM, 8);
    controls->Add(new wxStaticText(panel, wxID_ANY, _("Time span")), 0, wxBOTTOM, 2);
    for (wxRadioButton* span : _spans) controls->Add(span, 0, wxBOTTOM, 2);
    controls->Add(_pause, 0, wxEXPAND | wxTOP, 8);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(controls, 0, wxEXPAND | wxALL, 8);
    row->Add(_plot, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 8);
    panel->SetSizer(row);
    SetClientSize(FromDIP(wxSize(1000, 520)));
    // Must follow the filling of the sizers, whose contents determine this minimum.
    SetMinClientSize(row->GetMinSize());

    _command->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { applySettings(); });
    _channels->Bind(wxEVT_CHECKLISTBOX, [this](wxCommandEvent&) { applySettings(); });
    for (wxRadioButton* span : _spans)
        span->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { applySettings(); });
    _pause->Bind(wxEVT_TOGGLEBUTTON, &TrendWindow::onPause, this);
    // The timer was given this frame as its owner, so its events arrive here.
    Bind(wxEVT_TIMER, &TrendWindow::onTimer, this);

    // Setting controls from code sends no events, so the initial choices have to be passed on
    // explicitly.
    applySettings();
    _timer.Start(REPAINT_MS);
}

// While paused, a change still shows at once: the plot drops its held lines but keeps its end
// time.
void TrendWindow::applySettings() {
    TrendSettings settings;
    const int chosen = _command->GetSelection();
    if (chosen != wxNOT_FOUND) settings.quantity = _quantities.at(static_cast<std::size_t>(chosen));
    for (unsigned int i = 0; i < _addresses.size(); ++i)
        if (_channels->IsChecked(i)) settings.addresses.push_back(_addresses[i]);
    // The button's index picks the span, so the second gives 600 seconds.
    for (std::size_t i = 0; i < SPANS.size(); ++i)
        if (_spans[i]->GetValue()) settings.spanSeconds = SPANS[i];
    _plot->setSettings(std::move(settings));
}

void TrendWindow::onPause(wxCommandEvent&) {
    if (_pause->GetValue()) {
        // Held at the end of what is on screen now, so the picture stays as it is.
        _plot->hold();
    } else {
        // Also repaints at once, without waiting for the next timer event.
        _plot->setEnd(std::nullopt);
    }
}

// A paused plot is skipped as well, since its time axis stands still.
void TrendWindow::onTimer(wxTimerEvent&) {
    // Nobody sees a minimised window or a hidden one: no redraw for them.
    if (!_pause->GetValue() && IsShown() && !IsIconized()) _plot->Refresh();
}

}  // namespace kalvix
