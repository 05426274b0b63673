// The serial port on POSIX termios and poll(). Reads wait in ppoll(), so a
// byte is handed over as soon as it arrives rather than at the next tick of a
// sleep loop.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/fd_serial_port.h"

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace kalvix {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the error number as an argument because errno can be overwritten by any later library
// call, so callers save it before they clean up.
std::string errnoText(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

// termios takes speed codes, not plain numbers, hence the table. A rate outside it throws. open()
// calls this before it touches the device, so a bad rate leaves nothing to undo.
speed_t speedFor(int baudrate) {
    switch (baudrate) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
#ifdef B460800
        case 460800:
            return B460800;
        case 921600:
            return B921600;
#endif
        default:
            throw SerialError("unsupported baud rate: " + std::to_string(baudrate));
    }
}

// Asks the driver to hand over received bytes at once. USB adapters (FTDI)
// otherwise hold them for their 16 ms latency timer. A pty or a plain UART
// refuses the request; that is fine.
void requestLowLatency(int fd) {
#if defined(__linux__) && defined(ASYNC_LOW_LATENCY)
    // The current settings are read first and written back with one flag added, so the driver's
    // other settings keep their values. If the read is refused, nothing is written.
    serial_struct settings{};
    if (ioctl(fd, TIOCGSERIAL, &settings) == 0) {
        settings.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &settings);
    }
#else
    (void)fd;
#endif
}

// Holds one locked, raw-mode descriptor in _fd, which is -1 while closed. The descriptor is
// non-blocking, so the waiting in readUntil() and write() takes place in ppoll() against a
// deadline.
class PosixSerialPort final : public FdSerialPort {
  public:
    using FdSerialPort::FdSerialPort;

    // Needed here because a base class destructor can no longer reach this class's close().
    ~PosixSerialPort() override { close(); }

    void open() override {
        if (isOpen()) return;
        const speed_t speed = speedFor(_baudrate);
        // O_NONBLOCK keeps the open from waiting for a carrier signal and later reads and writes
        // from blocking. O_NOCTTY stops the port from becoming the controlling terminal. O_CLOEXEC
        // matters for the lock too: a started program that inherited the descriptor would keep the
        // flock held after close().
        const int fd = ::open(_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw SerialError("could not open port " + _name + ": " + errnoText(errno));
        // flock, unlike TIOCEXCL, also keeps out root and a second open in
        // this process, so no one interleaves bytes with ours on the bus.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved before ::close(), which may set errno itself.
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                throw SerialError("could not open port " + _name +
                                  ": port is busy (held by another program)");
            }
            throw SerialError("could not lock port " + _name + ": " + errnoText(error));
        }
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) {
            const int error = errno;
            ::close(fd);
            throw SerialError("could not configure port " + _name + ": " + errnoText(error));
        }
        // Raw mode turns off echo, line editing, signal characters and newline translation, so
        // binary bytes pass unchanged. It also clears the character size bits, which is why CS8
        // can simply be or-ed in below.
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD | CS8;
        // Together with CS8 this gives 8 data bits, no parity, one stop bit and no hardware flow
        // control. CLOCAL above makes the driver ignore the modem control lines.
        tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With both at zero, read() returns at once with whatever is there. The timing is left to
        // ppoll().
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            const int error = errno;
            ::close(fd);
            throw SerialError("could not configure port " + _name + ": " + errnoText(error));
        }
        requestLowLatency(fd);
        // Stored last, so other methods never see a half-configured port. Each failure after
        // ::open() closes the local descriptor and leaves _fd alone.
        _fd.store(fd);
    }

    void close() override {
        // The exchange hands the descriptor to one caller only, so a repeated close(), such as the
        // destructor's after an explicit one, does nothing and cannot close a number the system
        // has since reused.
        const int fd = _fd.exchange(-1);
        if (fd >= 0) ::close(fd);  // closing also releases the flock
    }

    // Returns at most count bytes, and fewer, possibly none, when the deadline passes first. A
    // time-out is therefore not an error here, and the caller compares the length. A count of 0
    // returns without waiting.
    std::string readUntil(std::size_t count, Clock::time_point deadline) override {
        const int fd = openFd();
        std::string received;
        char buffer[4096];
        while (received.size() < count) {
            pollfd pfd{fd, POLLIN, 0};
            // Worked out again on each pass, so a signal or a partial read does not restart the
            // full wait.
            const timespec left = remainingUntil(deadline);
            const int ready = ppoll(&pfd, 1, &left, nullptr);
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw SerialError("read failed: " + errnoText(errno));
            }
            if (ready == 0) break;  // time-out: hand over what arrived
            // Capped at what is still missing, so bytes beyond count stay in the driver for the
            // next call. With count 5000 and 4096 received, at most 904 are asked for.
            const std::size_t wanted = std::min(sizeof buffer, count - received.size());
            const ssize_t got = ::read(fd, buffer, wanted);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno == EIO) {
                throw SerialError(
                    "device reports readiness to read but returned no data (device "
                    "disconnected or multiple access on port?)",
                    SerialError::Reason::DeviceVanished);
            } else if (errno != EAGAIN && errno != EINTR) {
                throw SerialError("read failed: " + errnoText(errno));
            }
        }
        return received;
    }

    // One deadline covers the whole of data, however many pieces it goes out in. Returning means
    // the driver has accepted the bytes, not that they have left the wire. After an exception,
    // part of data may already have been sent.
    void write(std::string_view data) override {
        const int fd = openFd();
        const auto deadline = deadlineAfter(_writeTimeout);
        while (!data.empty()) {
            const ssize_t written = ::write(fd, data.data(), data.size());
            if (written > 0) {
                // The driver may take only part: if it accepts 60 of 100 bytes, the next pass
                // offers the remaining 40.
                data.remove_prefix(static_cast<std::size_t>(written));
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN) {
                throw SerialError("write failed: " + errnoText(errno),
                                  SerialError::Reason::WriteFailed);
            }
            // Reached only when the driver took nothing, so a write that fits its buffer never
            // polls.
            pollfd pfd{fd, POLLOUT, 0};
            const timespec left = remainingUntil(deadline);
            const int ready = ppoll(&pfd, 1, &left, nullptr);
            if (ready < 0 && errno != EINTR) {
                throw SerialError("write failed: " + errnoText(errno),
                                  SerialError::Reason::WriteFailed);
            }
            if (ready == 0) throw SerialTimeoutError("Write timeout");
        }
    }

    std::size_t bytesWaiting() override {
        const int fd = openFd();
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) {
            throw SerialError("could not count waiting bytes: " + errnoText(errno),
                              SerialError::Reason::BytesWaitingFailed);
        }
        return static_cast<std::size_t>(waiting);
    }

    void discardInput() override {
        // Drops bytes received but not yet read. Output still queued is untouched.
        if (tcflush(openFd(), TCIFLUSH) != 0) {
            throw SerialError("could not discard input: " + errnoText(errno));
        }
    }
};

}  // namespace

std::unique_ptr<SerialPort> createSerialPort(std::string name, int baudrate, double readTimeout,
                                             double writeTimeout) {
    // The test comes before the move, since name is handed over in either branch.
    if (isNetworkPort(name))
        return createNetworkSerialPort(std::move(name), baudrate, readTimeout, writeTimeout);
    return std::make_unique<PosixSerialPort>(std::move(name), baudrate, readTimeout, writeTimeout);
}

}  // namespace kalvix
