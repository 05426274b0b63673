#include "link/comm.h"

#include <atomic>
#include <cstdio>

#include "link/precise_sleep.h"

namespace kalvix {
namespace {

// Before every exchange: the line is quiet after 1 ms unless stray bytes are
// coming in, which get 20 ms more to arrive before they are dropped.
constexpr double FLUSH_WAIT = 0.001;
constexpr double STRAY_INPUT_WAIT = 0.020;

std::atomic<std::FILE*>& diagnosticStreamSetting() {
    static std::atomic<std::FILE*> stream{stdout};
    return stream;
}

}  // namespace

std::FILE* diagnosticStream() { return diagnosticStreamSetting().load(); }

void setDiagnosticStream(std::FILE* stream) { diagnosticStreamSetting().store(stream); }

std::string defaultSerialPort() {
#ifdef _WIN32
    return "COM1";
#else
    return "/dev/ttyS0";
#endif
}

Comm::Comm(std::string port, bool idleThread, int baudrate)
    : Comm(createSerialPort(std::move(port), baudrate, TIMEOUT, TIMEOUT), idleThread, baudrate) {}

Comm::Comm(std::unique_ptr<SerialPort> port, bool idleThread, int baudrate)
    : _port(port->name()),
      _serial(std::move(port)),
      _claim(_port),
      _reader(*_serial, baudrate, _stopRequested, [this] { _closeGonePort(); }) {
    if (idleThread) _idle = std::make_unique<IdleThread>(*this);
}

Comm::~Comm() {
    if (_idle) _idle->stop();
    _idle.reset();
    try {
        disconnect();
    } catch (...) {
        // A destructor must not throw; the port is closed by its own destructor.
    }
}

void Comm::connect() {
    // A port this link claimed and that has closed since (a port that closed
    // itself on a failure) is this link's to open again.
    _claim.take(_serial->isOpen());
    {
        std::lock_guard line(_lineLock);
        try {
            _serial->open();
        } catch (...) {
            _claim.release();
            throw;
        }
        if (!_serial->isOpen()) {
            _claim.release();
            return;
        }
        _serial->discardInput();
    }
    _stats.clear();
}

void Comm::disconnect() {
    {
        std::lock_guard line(_lineLock);
        _serial->close();
    }
    _claim.release();
}

void Comm::_closeGonePort() {
    _serial->close();
    _claim.release();
}

bool Comm::is_connected() const { return _serial->isOpen(); }

std::string Comm::getPortName() const { return _serial->name(); }

std::string Comm::get_idle_text() { return _idle ? _idle->get() : std::string(); }

std::string Comm::readLine() {
    std::lock_guard lock(_lineLock);
    bool cut = false;
    return _reader.readLine(MAX_REPLY_LINE, _reader.deadline(MAX_REPLY_LINE), cut);
}

void Comm::flush_or_idle(bool skipEscape) {
    std::lock_guard lock(_lineLock);
    _flush_or_idle(skipEscape);
}

void Comm::_flush_or_idle(bool skipEscape) {
    if (_idle) {
        _idle->idle(skipEscape);
        return;
    }
    sleepPrecisely(FLUSH_WAIT);
    try {
        if (_serial->bytesWaiting() > 0) sleepPrecisely(STRAY_INPUT_WAIT);
    } catch (const SerialError& error) {
        if (error.reason() != SerialError::Reason::BytesWaitingFailed) throw;
        _closeGonePort();
        return;
    }
    _serial->discardInput();
}

}  // namespace kalvix
