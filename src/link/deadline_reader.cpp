/*
 * Cuts waits on the port into slices, so that a stop request is noticed between them. A caller
 * gets a time limit from deadline() and passes it to read() or readLine(); readLine() fetches
 * single bytes through read() and so inherits its stop checks. The port and the stop flag are held
 * by reference and must outlive the reader.
 */
#include "link/deadline_reader.h"

#include <algorithm>

#include "link/errors.h"
#include "link/framing.h"
#include "link/precise_sleep.h"

namespace kalvix {
namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

// With 10 bits per byte, 96 bytes at 9600 baud take 0.1 s, so the limit is the read time-out plus
// 0.2 s from now.
DeadlineReader::Deadline DeadlineReader::deadline(std::size_t maxBytes) const {
    constexpr double BITS_PER_BYTE = 10;
    const double wire =
        _baudrate > 0 ? static_cast<double>(maxBytes) * BITS_PER_BYTE / _baudrate : 0.0;
    return std::chrono::steady_clock::now() + toDuration(_port.readTimeout() + 2 * wire);
}

std::string DeadlineReader::read(std::size_t count, Deadline deadline) const {
    const auto stopCheck = toDuration(STOP_CHECK_INTERVAL);
    std::string received;
    while (received.size() < count) {
        throwIfStopped();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const std::string got =
            _port.readUntil(count - received.size(), std::min(deadline, now + stopCheck));
        // An empty slice alone only means that nothing has come yet; the loop goes on unless the
        // input has ended. Callers must check the length, as a short result is not an error here.
        if (got.empty() && _port.inputEnded()) break;
        received += got;
    }
    return received;
}

std::string DeadlineReader::readLine(std::size_t maxBytes, Deadline deadline, bool& cut) const {
    cut = false;
    const auto readTimeout = toDuration(_port.readTimeout());
    std::string line;
    while (line.size() < maxBytes) {
        std::string byte;
        try {
            byte = read(1, std::min(deadline, std::chrono::steady_clock::now() + readTimeout));
        } catch (const SerialError& error) {
            if (error.reason() != SerialError::Reason::DeviceVanished) throw;
            _closeGonePort();
            return {};
        }
        if (byte.empty()) {
            // Silence before the overall deadline is a normal end, and an empty line never counts
            // as cut.
            cut = !line.empty() && std::chrono::steady_clock::now() >= deadline;
            return line;
        }
        line += byte;
        if (byte[0] == EOLCHAR) return line;
    }
    cut = true;
    return line;
}

void DeadlineReader::throwIfStopped() const {
    if (_stopRequested.load()) throw SerialStoppedError();
}

void DeadlineReader::pause(double seconds) const {
    while (seconds > 0) {
        throwIfStopped();
        const double slice = std::min(seconds, STOP_CHECK_INTERVAL);
        sleepPrecisely(slice);
        seconds -= slice;
    }
    throwIfStopped();
}

}  // namespace kalvix
