#pragma once
// The main window's status bar as a screen reader finds it: a status bar
// whose name is the newest text any of its fields took, so that each new
// message (a refused value, a failure, "Connected") is a change that screen
// readers hear of, though nothing has the focus there. Once that text is
// emptied, the name is what the fields still show. GUI thread only.
#include <wx/statusbr.h>

namespace kalvix {

class SpokenStatusBar : public wxStatusBar {
  public:
    SpokenStatusBar(wxWindow* parent, long style);

  protected:
    void DoUpdateStatusText(int number) override;

  private:
    // The field whose text the name is; none before the first text.
    int _named = -1;
};

}  // namespace kalvix
