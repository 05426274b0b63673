#pragma once
// A serial port whose peer plays back fixed bytes: every read takes the next
// of them, and once they are used up the input has ended, so the link gives
// up at once instead of waiting out its time-outs. What the link writes is
// dropped.
#include <algorithm>
#include <string>

#include "link/serial_port.h"

namespace kalvix::fuzz {

class ReplayPort final : public SerialPort {
  public:
    explicit ReplayPort(std::string input) : _input(std::move(input)) {}

    void open() override { _open = true; }
    void close() override { _open = false; }
    bool isOpen() const override { return _open; }

    std::string read(std::size_t count) override {
        _requireOpen();
        const std::size_t taken = std::min(count, _input.size() - _next);
        std::string bytes = _input.substr(_next, taken);
        _next += taken;
        return bytes;
    }
    std::string readUntil(std::size_t count, std::chrono::steady_clock::time_point) override {
        return read(count);
    }
    void write(std::string_view) override { _requireOpen(); }
    // The peer's bytes count as arriving after each line, never as stray input.
    std::size_t bytesWaiting() override { return 0; }
    void discardInput() override {}

    void setReadTimeout(double seconds) override { _readTimeout = seconds; }
    void setWriteTimeout(double seconds) override { _writeTimeout = seconds; }
    double readTimeout() const override { return _readTimeout; }
    double writeTimeout() const override { return _writeTimeout; }
    const std::string& name() const override { return _name; }
    bool inputEnded() const override { return _next >= _input.size(); }

  private:
    void _requireOpen() const {
        if (!_open) throw SerialError("not open", SerialError::Reason::PortNotOpen);
    }

    const std::string _name = "replay";
    std::string _input;
    std::size_t _next = 0;
    bool _open = false;
    double _readTimeout = 0.1;
    double _writeTimeout = 0.1;
};

}  // namespace kalvix::fuzz
