#pragma once
// File > Record... and File > Stop recording: while the operator records,
// every measurement the window receives goes into a CSV file (the form of
// kalvixctl's poll output), written by the recorder's own thread. The
// measurements are handed to it as they arrive, on the polling threads, so a
// busy window loses none. The status
// bar shows the file's name and the rows written in a field of its own that
// is there only while recording. A write that fails stops the recording with
// an error box naming the file; polling goes on. GUI thread only.
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "connection/events.h"
#include "connection/latest_values.h"
#include "connection/recorder.h"

namespace kalvix {

class Recording : public wxEvtHandler {
  public:
    // Puts an item into the window's File menu, where its items go.
    using AddFileMenuItem = std::function<wxMenuItem*(wxMenuItem* item)>;

    // Adds the two items to the File menu of `window`, whose status bar
    // shows the recording, and records what `latest` is handed.
    Recording(wxFrame& window, const AddFileMenuItem& addFileMenuItem, LatestValues& latest);
    ~Recording() override;

    wxMenuItem* recordItem() const { return _recordItem; }
    wxMenuItem* stopItem() const { return _stopItem; }
    bool recording() const { return _recorder != nullptr; }
    // The status bar field of the recording while there is one (after the
    // fields the window has, broker's included): the one it takes next.
    int statusField() const;

  private:
    void onRecord(wxCommandEvent& event);
    void onStop(wxCommandEvent& event);
    void onProgress(RecordingEvent& event);
    void onFailed(RecordingEvent& event);

    // Starts recording into `path`; shows the error box when it cannot.
    void start(const wxString& path);
    // Ends the recording, if any, and takes its status field away.
    void stop();
    void showMenuState();
    void showRows(std::uint64_t rows);

    wxFrame& _frame;
    LatestValues& _latest;
    wxMenuItem* _recordItem = nullptr;
    wxMenuItem* _stopItem = nullptr;
    std::unique_ptr<MeasurementRecorder> _recorder;
    // The file's name as the status bar shows it.
    wxString _fileName;
    // The status bar's widths before the recording's field came.
    std::vector<int> _statusWidths;
};

}  // namespace kalvix
