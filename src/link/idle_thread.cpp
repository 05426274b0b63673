#include "link/idle_thread.h"

#include <algorithm>

#include "link/comm.h"

namespace kalvix {
namespace {

// Most bytes one idle read asks for.
constexpr std::size_t IDLE_READ_SIZE = 65535;

}  // namespace

IdleThread::IdleThread(Comm& comm) : comm_(comm) {}

IdleThread::~IdleThread() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void IdleThread::idle(bool skipEscape) {
    SerialPort& port = comm_.serialPort();
    while (!ended_.load()) {
        port.setReadTimeout(IDLE_TIMEOUT);
        std::string received;
        try {
            received = port.read(IDLE_READ_SIZE);
        } catch (...) {
            port.setReadTimeout(Comm::TIMEOUT);
            throw;
        }
        port.setReadTimeout(Comm::TIMEOUT);
        if (received.empty()) return;  // silent for 10 ms
        if (skipEscape) std::erase(received, ESCAPE);
        append(std::move(received));
    }
}

void IdleThread::append(std::string text) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(text));
}

std::string IdleThread::get() {
    std::lock_guard lock(queueMutex_);
    std::string joined;
    for (const auto& piece : queue_) joined += piece;
    queue_.clear();
    return joined;
}

void IdleThread::stop() { ended_.store(true); }

void IdleThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void IdleThread::run() {
    SerialPort& port = comm_.serialPort();
    while (!ended_.load()) {
        std::lock_guard line(comm_.lineLock());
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
