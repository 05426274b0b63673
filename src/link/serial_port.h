#pragma once
// The serial port facility: a narrow interface over the operating system's
// serial device, so that another platform can be added behind it. Every
// failure is a SerialError; a write that does not finish in time is a
// SerialTimeoutError. A read that runs out of time is not an error: it returns
// what arrived.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "link/errors.h"

namespace kalvix {

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Opens the device in raw mode, 8N1, without flow control, and takes it for
    // this process alone. Opening an open port does nothing.
    virtual void open() = 0;
    // Closing a closed port does nothing.
    virtual void close() = 0;
    // Safe to call from any thread.
    virtual bool isOpen() const = 0;

    // Up to `count` bytes: returns as soon as `count` bytes have arrived, or
    // with whatever arrived when the read time-out has passed. Throws a
    // SerialError with Reason::DeviceVanished when the device reported data
    // ready and delivered none (unplugged adapter, closed pty master).
    virtual std::string read(std::size_t count) = 0;
    // The same, but giving up at `deadline` instead of after the read time-out.
    virtual std::string readUntil(std::size_t count,
                                  std::chrono::steady_clock::time_point deadline) = 0;
    // Writes all of `data` within the write time-out.
    virtual void write(std::string_view data) = 0;
    // The number of received bytes not yet read.
    virtual std::size_t bytesWaiting() = 0;
    // Drops every received byte not yet read.
    virtual void discardInput() = 0;

    virtual void setReadTimeout(double seconds) = 0;
    virtual void setWriteTimeout(double seconds) = 0;
    virtual double readTimeout() const = 0;
    virtual double writeTimeout() const = 0;

    // The device name the port was created with.
    virtual const std::string& name() const = 0;

    // True for a port whose input can never grow again (a recording played
    // back); reads then give up at once instead of waiting out a time-out.
    virtual bool inputEnded() const { return false; }
};

// A closed port: a serial line across the network for "tcp://HOST:PORT" (the
// line's bytes as they are) and "rfc2217://HOST:PORT" (telnet with the
// com-port option, which also sets the far line to `baudrate`, 8N1), or this
// platform's device `name`.
std::unique_ptr<SerialPort> createSerialPort(std::string name, int baudrate, double readTimeout,
                                             double writeTimeout);

// Whether `name` is a network port's address (by its scheme).
bool isNetworkPort(std::string_view name);
std::unique_ptr<SerialPort> createNetworkSerialPort(std::string name, int baudrate,
                                                    double readTimeout, double writeTimeout);

}  // namespace kalvix
