#pragma once
// A plain termios client of the simulator's pty: the tests check the
// simulator with nothing of the link's code in between.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalvix::sim::testing {

using namespace std::chrono_literals;

// Long enough for a loaded machine under sanitizers; waits end early on success.
inline constexpr auto PATIENCE = 5s;

class PtyClient {
  public:
    explicit PtyClient(const std::string& path) {
        _fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (_fd < 0) throw std::runtime_error("cannot open " + path);
        termios settings{};
        tcgetattr(_fd, &settings);
        cfmakeraw(&settings);
        tcsetattr(_fd, TCSANOW, &settings);
    }
    ~PtyClient() { ::close(_fd); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t done = ::write(_fd, bytes.data(), bytes.size());
            if (done < 0 && errno != EAGAIN) throw std::runtime_error("write failed");
            if (done > 0) bytes.remove_prefix(static_cast<std::size_t>(done));
        }
    }

    // Reads until `n` bytes came, the time-out passed, or the line hung up.
    std::string read(std::size_t n, std::chrono::milliseconds timeout = PATIENCE) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            pollfd fd{_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            char buffer[256];
            const ssize_t done = ::read(_fd, buffer, std::min(sizeof buffer, n - got.size()));
            if (done <= 0) {
                _hungUp = (fd.revents & POLLHUP) != 0;
                if (_hungUp) break;
                continue;
            }
            got.append(buffer, static_cast<std::size_t>(done));
        }
        return got;
    }

    // Writes `request` and reads `replyLength` bytes.
    std::string exchange(std::string_view request, std::size_t replyLength) {
        write(request);
        return read(replyLength);
    }

    // Sends ESC, `line` and CR and reads the echo and a typed float reply;
    // absent when the echo, the length or the checksum is wrong.
    std::optional<float> readFloat(std::string_view line) {
        const std::string echo = std::string(line) + "\r";
        const std::string got = exchange("\x1b" + echo, echo.size() + 5);
        if (got.size() != echo.size() + 5 || got.compare(0, echo.size(), echo) != 0) {
            return std::nullopt;
        }
        std::uint32_t bits = 0;
        unsigned char sum = 0x55;
        for (std::size_t i = echo.size(); i < echo.size() + 4; ++i) {
            const auto byte = static_cast<unsigned char>(got[i]);
            bits = bits << 8 | byte;
            sum = static_cast<unsigned char>(sum + byte);
        }
        if (static_cast<unsigned char>(got.back()) != sum) return std::nullopt;
        return std::bit_cast<float>(bits);
    }

    // Whether the line hung up: poll reports POLLHUP and read() returns 0.
    bool waitForHangUp(std::chrono::milliseconds timeout = PATIENCE) {
        pollfd fd{_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char byte;
        return (fd.revents & POLLHUP) != 0 && ::read(_fd, &byte, 1) == 0;
    }

    bool hungUp() const { return _hungUp; }

  private:
    int _fd = -1;
    bool _hungUp = false;
};

}  // namespace kalvix::sim::testing
