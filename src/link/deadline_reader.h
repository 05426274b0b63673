#pragma once
// Reads from the line that end at a deadline and at a stop request.
//
// A peer that streams bytes cannot hold the line: each read ends at a
// deadline of its own, the read time-out plus twice the wire time of the most
// bytes it may take, however many bytes keep coming. Every wait, reads and
// pauses alike, looks for a stop request at least every STOP_CHECK_INTERVAL.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "link/serial_port.h"

namespace kalvix {

class DeadlineReader {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    // How often a wait looks for a stop request, seconds.
    static constexpr double STOP_CHECK_INTERVAL = 0.05;

    // Reads `port` at `baudrate` (0: no wire time). `stopRequested` is the
    // link's stop flag; `closeGonePort` closes and releases a port whose
    // device vanished during a line read.
    DeadlineReader(SerialPort& port, int baudrate, const std::atomic<bool>& stopRequested,
                   std::function<void()> closeGonePort)
        : _port(port),
          _baudrate(baudrate),
          _stopRequested(stopRequested),
          _closeGonePort(std::move(closeGonePort)) {}

    // When a read of at most `maxBytes` must have ended: the read time-out
    // plus twice their wire time, so that no stream of bytes extends it.
    Deadline deadline(std::size_t maxBytes) const;
    // Up to `count` bytes by `deadline`.
    std::string read(std::size_t count, Deadline deadline) const;
    // One line of at most `maxBytes`, each byte within the read time-out and
    // the whole by `deadline`. `cut` tells whether it ended at that limit or
    // deadline while bytes were still coming, rather than at CR or silence.
    // Empty, with the port closed, when the device vanished.
    std::string readLine(std::size_t maxBytes, Deadline deadline, bool& cut) const;

    // Throws SerialStoppedError once a stop was requested.
    void throwIfStopped() const;
    // Sleeps, but ends early with SerialStoppedError on a stop request.
    void pause(double seconds) const;

  private:
    SerialPort& _port;
    const int _baudrate;
    const std::atomic<bool>& _stopRequested;
    const std::function<void()> _closeGonePort;
};

}  // namespace kalvix
