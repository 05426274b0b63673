#pragma once
// Records measurements into a CSV file (the form of kalvixctl's poll output)
// on a writer thread of its own: the thread that hands a batch over only
// queues it, so neither the window nor the polling thread ever waits for the
// disk.
//
// Each batch is written out (write(2)) as soon as it is taken, so a crash of
// the program loses nothing that was handed over. When a pass is complete (the
// next batch starts at an address not above the last one) the file is also
// synced, so a power cut loses at most the pass being written. A failed write
// ends the recording: rows cut short are trimmed off where the file allows,
// so every row left in it is whole, and the owner learns of it by an event.
#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "connection/blocking_queue.h"
#include "connection/event_relay.h"
#include "connection/events.h"

namespace kalvix {

// A recording that made progress or failed. Posted by the writer thread.
class RecordingEvent : public wxEvent {
  public:
    explicit RecordingEvent(wxEventType type = wxEVT_NULL, std::uint64_t rows = 0,
                            std::string error = {});

    // Rows written so far, the header not counted.
    std::uint64_t rows() const { return _rows; }
    // The failure's text, UTF-8 (wxRECORDING_FAILED only).
    const std::string& error() const { return _error; }

    wxEvent* Clone() const override { return new RecordingEvent(*this); }

  private:
    std::uint64_t _rows;
    std::string _error;
};

// Rows were written and handed to the system.
wxDECLARE_EVENT(wxRECORDING_PROGRESS, RecordingEvent);
// Writing failed; the recording wrote nothing more after it.
wxDECLARE_EVENT(wxRECORDING_FAILED, RecordingEvent);

// The file could not be opened; what() carries the system's reason.
class RecordingOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class MeasurementRecorder {
  public:
    // Creates `path` (or empties it), writes the header and starts the writer
    // thread, which posts its events to `receiver` (GUI thread; may be
    // nullptr). Never blocks on a FIFO without a reader: that fails at once.
    // Throws RecordingOpenError.
    MeasurementRecorder(std::string path, wxEvtHandler* receiver);
    // Stops as stop() does.
    ~MeasurementRecorder();
    MeasurementRecorder(const MeasurementRecorder&) = delete;
    MeasurementRecorder& operator=(const MeasurementRecorder&) = delete;

    const std::string& path() const { return _path; }

    // Any thread; never blocks. Absent entries (commands that reached no
    // driver) are left out.
    void record(const MeasurementPayload& payload);

    // Writes what was handed over before, syncs and closes the file, and
    // returns when the writer thread has ended. A reader of a FIFO that takes
    // nothing more holds it up for STOP_PATIENCE at most; what it did not take
    // is dropped then. Repeats change nothing.
    void stop();

    static constexpr std::chrono::milliseconds STOP_PATIENCE{2000};

  private:
    void _write();
    // False when writing failed; the event is posted then.
    bool _writeBatch(const MeasurementBatch& batch);
    bool _sync();
    void _fail(int error);
    // 0 or the errno of the failure.
    int _writeAll(std::string_view bytes);

    const std::string _path;
    // Non-blocking, so that a write into a full FIFO can be given up.
    int _fd = -1;
    // Raised by stop() once the writer has had its time: a write that still
    // waits for room gives up.
    std::atomic<bool> _giveUp{false};
    EventRelay _receiver;
    struct Handover {
        MeasurementBatch batch;
        bool end = false;  // the last item: the writer ends
    };
    BlockingQueue<Handover> _batches;

    // Touched by the writer thread only (and by the constructor before it starts).
    std::uint64_t _rows = 0;
    std::optional<int> _lastAddress;
    bool _unsynced = false;
    bool _failed = false;

    // Guards _writerDone, which the writer raises as its last act.
    std::mutex _endMutex;
    std::condition_variable _ended;
    bool _writerDone = false;

    std::thread _writer;
};

}  // namespace kalvix
