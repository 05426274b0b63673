/*
 * Gathers bytes nobody asked for into a bounded queue until a caller fetches them. Chunks go from
 * the port through idle() or the polling loop into append(), and get() empties the queue as one
 * string. The link's line lock covers the port, while the queue mutex covers only the stored text.
 */
#include "link/idle_thread.h"

#include <algorithm>
#include <chrono>

#include "link/comm.h"

namespace kalvix {
namespace {

// Most bytes one idle read asks for.
constexpr std::size_t IDLE_READ_SIZE = 65535;

}  // namespace

IdleThread::IdleThread(Comm& comm) : _comm(comm) {}

IdleThread::~IdleThread() {
    stop();
    if (_thread.joinable()) _thread.join();
}

void IdleThread::idle(bool skipEscape) {
    SerialPort& port = _comm.serialPort();
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(IDLE_LIMIT));
    // The limit is tested between reads, so a read begun just before it still runs its 10 ms.
    while (!_ended.load() && std::chrono::steady_clock::now() < limit) {
        port.setReadTimeout(IDLE_TIMEOUT);
        std::string received;
        try {
            received = port.read(IDLE_READ_SIZE);
        } catch (...) {
            // The port is shared with the link's exchanges, so the normal time-out is put back on
            // failure too.
            port.setReadTimeout(Comm::TIMEOUT);
            throw;
        }
        port.setReadTimeout(Comm::TIMEOUT);
        if (received.empty()) return;  // silent for 10 ms
        // Filtered after the silence test: a chunk of nothing but ESC keeps the loop going.
        if (skipEscape) std::erase(received, ESCAPE);
        append(std::move(received));
    }
}

void IdleThread::append(std::string text) {
    std::lock_guard lock(_queueMutex);
    _queuedBytes += text.size();
    _queue.push_back(std::move(text));
    while (_queuedBytes > MAX_QUEUED_BYTES) {
        std::string& oldest = _queue.front();
        // With 65000 bytes queued, a new 1000 makes the excess 464: a front piece of 800 loses its
        // first 464 bytes, while one of 300 goes whole and the next pass trims 164 more.
        const std::size_t excess = _queuedBytes - MAX_QUEUED_BYTES;
        if (oldest.size() > excess) {
            oldest.erase(0, excess);
            _queuedBytes -= excess;
        } else {
            _queuedBytes -= oldest.size();
            _queue.pop_front();
        }
    }
}

std::string IdleThread::get() {
    std::lock_guard lock(_queueMutex);
    std::string joined;
    for (const auto& piece : _queue) joined += piece;
    _queue.clear();
    _queuedBytes = 0;
    return joined;
}

void IdleThread::stop() { _ended.store(true); }

void IdleThread::start() {
    if (!_thread.joinable()) _thread = std::thread([this] { run(); });
}

void IdleThread::run() {
    SerialPort& port = _comm.serialPort();
    while (!_ended.load()) {
        std::lock_guard line(_comm.lineLock());
        try {
            const std::size_t waiting = port.isOpen() ? port.bytesWaiting() : 0;
            if (waiting == 0) continue;
            append(port.read(waiting));
            idle();
        } catch (const SerialError&) {
            // A closed or vanished port has nothing to collect; keep polling
            // until stopped, as the reader has no one to report to.
        }
    }
}

}  // namespace kalvix
