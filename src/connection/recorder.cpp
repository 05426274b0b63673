#include "connection/recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>

#include "formats/record_writer.h"

namespace kalvix {

wxDEFINE_EVENT(wxRECORDING_PROGRESS, RecordingEvent);
wxDEFINE_EVENT(wxRECORDING_FAILED, RecordingEvent);

namespace {

// The writer waits this long for a batch before it looks again; stop() wakes
// it at once through the queue.
constexpr auto IDLE_WAIT = std::chrono::seconds(1);

// strerror_r, as the writer thread reports errors too.
std::string systemError(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::optional<int> firstAddress(const MeasurementBatch& batch) {
    for (const auto& measurement : batch) {
        if (measurement) return measurement->address;
    }
    return std::nullopt;
}

}  // namespace

RecordingEvent::RecordingEvent(wxEventType type, std::uint64_t rows, std::string error)
    : wxEvent(0, type), _rows(rows), _error(std::move(error)) {}

MeasurementRecorder::MeasurementRecorder(std::string path, wxEvtHandler* receiver)
    : _path(std::move(path)) {
    // Non-blocking: a FIFO without a reader fails here instead of hanging the
    // window, and a full one cannot hold the writer for good.
    _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (_fd < 0) throw RecordingOpenError(systemError(errno));
    std::ostringstream header;
    RecordWriter(RecordFormat::Csv, header).writeHeader();
    _giveUp = true;  // no waiting for room on the GUI thread
    const int error = _writeAll(header.str());
    _giveUp = false;
    if (error != 0) {
        ::close(_fd);
        throw RecordingOpenError(systemError(error));
    }
    _receiver.setReceiver(receiver);
    _writer = std::thread([this] { _write(); });
}

MeasurementRecorder::~MeasurementRecorder() { stop(); }

void MeasurementRecorder::record(const MeasurementPayload& payload) {
    if (const auto* single = std::get_if<Measurement>(&payload)) {
        _batches.put(Handover{MeasurementBatch{*single}});
    } else {
        _batches.put(Handover{std::get<MeasurementBatch>(payload)});
    }
}

void MeasurementRecorder::stop() {
    if (!_writer.joinable()) return;
    _batches.put(Handover{{}, true});
    {
        // A writer stuck on a FIFO that nobody reads gives up once told.
        std::unique_lock lock(_endMutex);
        if (!_ended.wait_for(lock, STOP_PATIENCE, [this] { return _writerDone; })) {
            _giveUp = true;
        }
    }
    _writer.join();
    ::close(_fd);
    _fd = -1;
}

void MeasurementRecorder::_write() {
    // A FIFO whose reader went away raises SIGPIPE on the writing thread, which
    // would end the program; blocked, the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
        std::optional<Handover> item = _batches.take(IDLE_WAIT);
        if (!item) continue;
        if (item->end) break;
        if (_failed) continue;
        const std::optional<int> address = firstAddress(item->batch);
        // A batch that does not go on up the addresses starts the next pass:
        // the one before is complete and goes to the disk first.
        if (_lastAddress && address && *address <= *_lastAddress && !_sync()) continue;
        if (address) _lastAddress = address;
        if (!_writeBatch(item->batch)) continue;
        _receiver.post(RecordingEvent(wxRECORDING_PROGRESS, _rows));
    }
    if (!_failed) _sync();
    std::lock_guard lock(_endMutex);
    _writerDone = true;
    _ended.notify_all();
}

int MeasurementRecorder::_writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(_fd, bytes.data(), bytes.size());
        if (done > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(done));
            continue;
        }
        if (done == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return errno;
        if (_giveUp) return ETIMEDOUT;
        // Room comes when the reader takes; look at the give-up flag now and then.
        pollfd room{_fd, POLLOUT, 0};
        ::poll(&room, 1, 100);
    }
    return 0;
}

bool MeasurementRecorder::_writeBatch(const MeasurementBatch& batch) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    RecordWriter writer(RecordFormat::Csv, text);
    std::uint64_t rows = 0;
    for (const auto& measurement : batch) {
        if (!measurement) continue;
        writer.write(Record::of(*measurement));
        ++rows;
    }
    if (rows == 0) return true;
    // Where the batch starts, to trim a row cut short by a failure.
    const off_t start = ::lseek(_fd, 0, SEEK_CUR);
    if (const int error = _writeAll(text.str()); error != 0) {
        struct stat info {};
        if (start >= 0 && ::fstat(_fd, &info) == 0 && S_ISREG(info.st_mode)) {
            [[maybe_unused]] const int trimmed = ::ftruncate(_fd, start);
        }
        _fail(error);
        return false;
    }
    _rows += rows;
    _unsynced = true;
    return true;
}

bool MeasurementRecorder::_sync() {
    if (!_unsynced) return true;
    _unsynced = false;
    // Pipes and character devices have nothing to sync (EINVAL).
    if (::fdatasync(_fd) != 0 && errno != EINVAL && errno != EROFS) {
        _fail(errno);
        return false;
    }
    return true;
}

void MeasurementRecorder::_fail(int error) {
    _failed = true;
    _receiver.post(RecordingEvent(wxRECORDING_FAILED, _rows, systemError(error)));
}

}  // namespace kalvix
