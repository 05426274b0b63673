#pragma once
// The trend window: the operator picks a command and channels and sees their
// values over the last 1, 10 or 60 minutes. It only reads the main window's
// history, on the GUI thread, and repaints a few times a second; polling
// never waits for it. "Pause" holds the picture still while the history
// goes on growing.
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>

#include <array>
#include <memory>
#include <vector>

#include "app/grid/channels.h"
#include "app/trend/trend_history.h"
#include "app/trend/trend_plot.h"

namespace kalvix {

class TrendWindow : public wxFrame {
  public:
    // The spans the operator chooses from, in seconds.
    static constexpr std::array<double, 3> SPANS = {60.0, 600.0, 3600.0};
    // How often a running plot follows the clock.
    static constexpr int REPAINT_MS = 250;

    TrendWindow(wxWindow* parent, std::shared_ptr<const TrendHistory> history,
                const std::vector<int>& addresses);

    // The parts a test drives and reads.
    wxChoice* commandChoice() const { return _command; }
    wxCheckListBox* channelList() const { return _channels; }
    wxRadioButton* spanButton(std::size_t index) const { return _spans.at(index); }
    wxToggleButton* pauseButton() const { return _pause; }
    TrendPlot* plot() const { return _plot; }

  private:
    void applySettings();
    void onPause(wxCommandEvent& event);
    void onTimer(wxTimerEvent& event);

    std::vector<PlottedQuantity> _quantities;
    std::vector<int> _addresses;
    wxChoice* _command = nullptr;
    wxCheckListBox* _channels = nullptr;
    std::array<wxRadioButton*, SPANS.size()> _spans{};
    wxToggleButton* _pause = nullptr;
    TrendPlot* _plot = nullptr;
    wxTimer _timer;
};

}  // namespace kalvix
