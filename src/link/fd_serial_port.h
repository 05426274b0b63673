#pragma once
// What the serial ports on a POSIX file descriptor share, whatever lies
// behind the descriptor (a tty, a network connection): the name, the baud
// rate, the time-outs, the descriptor that says whether the port is open, and
// waiting for it with ppoll() against a deadline.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "link/serial_port.h"

namespace kalvix {

class FdSerialPort : public SerialPort {
  public:
    using Clock = std::chrono::steady_clock;

    FdSerialPort(std::string name, int baudrate, double readTimeout, double writeTimeout)
        : _name(std::move(name)),
          _baudrate(baudrate),
          _readTimeout(readTimeout),
          _writeTimeout(writeTimeout) {}

    bool isOpen() const override { return _fd.load() >= 0; }
    std::string read(std::size_t count) override {
        return readUntil(count, deadlineAfter(_readTimeout));
    }
    void setReadTimeout(double seconds) override { _readTimeout = seconds; }
    void setWriteTimeout(double seconds) override { _writeTimeout = seconds; }
    double readTimeout() const override { return _readTimeout; }
    double writeTimeout() const override { return _writeTimeout; }
    const std::string& name() const override { return _name; }

    static Clock::time_point deadlineAfter(double seconds) {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // Time left until `deadline`, never negative, for ppoll().
    static timespec remainingUntil(Clock::time_point deadline) {
        const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        return timespec{static_cast<time_t>(nanos / 1000000000LL),
                        static_cast<long>(nanos % 1000000000LL)};
    }

  protected:
    // The descriptor of the open port; SerialError (PortNotOpen) when closed.
    int openFd() const {
        const int fd = _fd.load();
        if (fd < 0) {
            throw SerialError("Attempting to use a port that is not open",
                              SerialError::Reason::PortNotOpen);
        }
        return fd;
    }

    const std::string _name;
    const int _baudrate;
    // The time-outs belong to whoever holds the port for an exchange; they are
    // only changed by that holder.
    double _readTimeout;
    double _writeTimeout;
    // Atomic so that isOpen() can be asked from any thread; -1 while closed.
    std::atomic<int> _fd{-1};
};

}  // namespace kalvix
