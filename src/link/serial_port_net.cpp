// A serial line reached across the network: a TCP connection to a serial
// server, either carrying the line's bytes as they are (tcp://HOST:PORT) or
// wrapped in telnet with the com-port option (rfc2217://HOST:PORT), which also
// sets the far line's baud rate and framing. The link above sees a serial port
// like any other; a connection the server or the network drops is a device
// that vanished.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "link/fd_serial_port.h"
#include "link/framing.h"
#include "link/telnet_codec.h"

namespace kalvix {
namespace {

using Clock = FdSerialPort::Clock;

constexpr std::string_view TCP_SCHEME = "tcp://";
constexpr std::string_view RFC2217_SCHEME = "rfc2217://";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

struct NetworkAddress {
    bool telnet = false;
    std::string host;
    std::string service;
};

// "HOST:PORT" or "[IPv6]:PORT" after the scheme; an error text when malformed.
std::variant<NetworkAddress, std::string> parseAddress(std::string_view name) {
    NetworkAddress address;
    address.telnet = startsWithNoCase(name, RFC2217_SCHEME);
    std::string_view rest = name.substr(address.telnet ? RFC2217_SCHEME.size() : TCP_SCHEME.size());
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":")
            return std::string("expected [ADDRESS]:PORT");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::string("expected HOST:PORT");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return std::string("no host");
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
        return std::string("the port must be a number from 1 to 65535");
    }
    address.host = std::string(host);
    address.service = std::string(port);
    return address;
}

std::string errnoText(int error) { return std::strerror(error); }

// Waits for `events` on `fd` until `deadline`: false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd pfd{fd, events, 0};
        const timespec left = FdSerialPort::remainingUntil(deadline);
        const int ready = ppoll(&pfd, 1, &left, nullptr);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) throw SerialError("poll failed: " + errnoText(errno));
    }
}

// A connected, non-blocking TCP socket to one of the host's addresses, tried
// in the resolver's order, each within what is left of the time-out.
int connectSocket(const std::string& name, const NetworkAddress& address, double timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
    if (resolved != 0) {
        const std::string reason =
            resolved == EAI_SYSTEM ? errnoText(errno) : std::string(gai_strerror(resolved));
        throw SerialError("cannot connect to " + name + ": " + reason);
    }
    const auto deadline = FdSerialPort::deadlineAfter(timeout);
    std::string failure = "no address";
    int fd = -1;
    for (addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
        const int candidate =
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     entry->ai_protocol);
        if (candidate < 0) {
            failure = errnoText(errno);
            continue;
        }
        int error = 0;
        if (::connect(candidate, entry->ai_addr, entry->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!waitFor(candidate, POLLOUT, deadline)) {
                    error = ETIMEDOUT;
                } else {
                    socklen_t size = sizeof error;
                    if (getsockopt(candidate, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                        error = errno;
                }
            }
        }
        if (error == 0) {
            fd = candidate;
        } else {
            failure = error == ETIMEDOUT ? "no answer within the time-out" : errnoText(error);
            ::close(candidate);
            if (Clock::now() >= deadline) break;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) throw SerialError("cannot connect to " + name + ": " + failure);
    // Each frame is a few bytes that the drivers wait for: no batching.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

class NetworkSerialPort final : public FdSerialPort {
  public:
    using FdSerialPort::FdSerialPort;

    ~NetworkSerialPort() override { close(); }

    void open() override {
        if (isOpen()) return;
        auto parsed = parseAddress(_name);
        if (auto* problem = std::get_if<std::string>(&parsed))
            throw SerialError("invalid network port " + _name + ": " + *problem);
        const NetworkAddress& address = std::get<NetworkAddress>(parsed);
        const int fd = connectSocket(_name, address, CONNECT_TIMEOUT);
        _pending.clear();
        _peerClosed = false;
        _lastChunk.clear();
        _closingWords.clear();
        _codec.reset();
        _fd.store(fd);
        if (!address.telnet) return;
        try {
            _codec.emplace();
            _negotiate();
        } catch (const SerialError&) {
            // A refused write means the server hung up: read why it did.
            try {
                _drain(openFd());
            } catch (const SerialError&) {
            }
            const std::string closed = _closingWords;
            close();
            if (!closed.empty()) {
                throw SerialError("cannot connect to " + _name +
                                  ": the server closed the connection (" + closed + ")");
            }
            throw;
        }
    }

    void close() override {
        const int fd = _fd.exchange(-1);
        if (fd >= 0) ::close(fd);
    }

    std::string readUntil(std::size_t count, Clock::time_point deadline) override {
        const int fd = openFd();
        while (_pending.size() < count && !_peerClosed) {
            if (!waitFor(fd, POLLIN, deadline)) break;
            _receive(fd);
        }
        if (_pending.empty() && _peerClosed) throw _vanished();
        return _take(count);
    }

    void write(std::string_view data) override {
        const int fd = openFd();
        // A connection the server closed takes no more: the device is gone.
        if (_peerClosed) {
            throw SerialError("write failed: " + _closedText(), SerialError::Reason::WriteFailed);
        }
        _send(fd, _codec ? _codec->encode(data) : std::string(data), deadlineAfter(_writeTimeout));
    }

    std::size_t bytesWaiting() override {
        const int fd = openFd();
        _drain(fd);
        return _pending.size();
    }

    void discardInput() override {
        const int fd = openFd();
        _drain(fd);
        _pending.clear();
    }

  private:
    // Connecting and the start of the telnet session each get this long: a
    // server across a busy network answers within it, a wrong address fails
    // without leaving the operator waiting for long.
    static constexpr double CONNECT_TIMEOUT = 3.0;
    // The most of a server's parting line kept for the error message.
    static constexpr std::size_t MAX_CLOSING_WORDS = 120;

    SerialError _vanished() const {
        return SerialError(_closedText(), SerialError::Reason::DeviceVanished);
    }

    // What the operator reads about a closed connection, with the server's
    // last words when it said why (a serial server turning a second client
    // away does so in a line of text).
    std::string _closedText() const {
        std::string text = "the connection to " + _name + " was closed";
        return text +
               (_closingWords.empty() ? " (device disconnected?)" : " (" + _closingWords + ")");
    }

    void _peerHasClosed() {
        _peerClosed = true;
        std::string_view last = _lastChunk;
        if (!last.ends_with('\n')) return;
        while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.remove_suffix(1);
        // Its last line only: what came before may be the device's.
        last.remove_prefix(last.find_last_of("\r\n") + 1);
        if (!last.empty() && isFramable(last)) _closingWords = std::string(last);
    }

    // Asks for the com-port option, then sets the far line; each step waits
    // for the server's answer, so no data byte goes out at the wrong rate.
    void _negotiate() {
        const int fd = openFd();
        const auto deadline = deadlineAfter(CONNECT_TIMEOUT);
        _send(fd, _codec->openingRequests(), deadline);
        _receiveUntil(fd, deadline, "no telnet answer (a raw TCP port? use tcp://)",
                      [this] { return _codec->comPortAccepted().has_value(); });
        if (!_codec->comPortAccepted().value_or(false)) {
            throw SerialError("cannot connect to " + _name +
                              ": the server refuses RFC 2217's com-port control");
        }
        _send(fd, TelnetCodec::lineSettings(static_cast<std::uint32_t>(_baudrate)), deadline);
        _receiveUntil(fd, deadline, "the server did not confirm the line settings", [this] {
            return std::all_of(
                TelnetCodec::LINE_COMMANDS.begin(), TelnetCodec::LINE_COMMANDS.end(),
                [this](unsigned char command) { return _codec->confirmed(command); });
        });
    }

    template <typename Done>
    void _receiveUntil(int fd, Clock::time_point deadline, const char* silence, Done done) {
        while (!done()) {
            if (_peerClosed) {
                throw SerialError("cannot connect to " + _name +
                                  ": the server closed the connection");
            }
            if (!waitFor(fd, POLLIN, deadline)) {
                throw SerialError("cannot connect to " + _name + ": " + silence);
            }
            _receive(fd);
        }
    }

    // One receive: the data goes to _pending, telnet's requests are answered.
    // Returns false when nothing was there to read.
    bool _receive(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                _acknowledgeAtOnce(fd);
                const std::string_view bytes(buffer, static_cast<std::size_t>(got));
                const std::size_t before = _pending.size();
                std::string replies;
                if (_codec) {
                    _codec->receive(bytes, _pending, replies);
                } else {
                    _pending.append(bytes);
                }
                const std::size_t added = _pending.size() - before;
                if (added > 0) {
                    const std::size_t kept = std::min(added, MAX_CLOSING_WORDS);
                    _lastChunk = _pending.substr(_pending.size() - kept);
                }
                if (!replies.empty()) _reply(fd, replies);
                return true;
            }
            if (got == 0) {
                _peerHasClosed();
                return false;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            // A reset or an unreachable peer: the line is gone all the same.
            _peerHasClosed();
            return false;
        }
    }

    // A server that holds back its next small segment until this one is
    // acknowledged (Nagle's algorithm) would otherwise wait out our delayed
    // acknowledgement, some 40 ms, in the middle of a reply. Linux turns
    // quick acknowledgements off again by itself, hence after every receive.
    static void _acknowledgeAtOnce(int fd) {
#ifdef TCP_QUICKACK
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
        (void)fd;
#endif
    }

    // Answers to the server's requests. A connection that fails here is
    // reported by the read that finds it closed, not by this side errand.
    void _reply(int fd, std::string_view replies) {
        try {
            _send(fd, replies, deadlineAfter(_writeTimeout));
        } catch (const SerialError&) {
        }
    }

    // Everything that arrived so far, without waiting.
    void _drain(int fd) {
        while (!_peerClosed && _receive(fd)) {
        }
    }

    std::string _take(std::size_t count) {
        const std::size_t taken = std::min(count, _pending.size());
        std::string out = _pending.substr(0, taken);
        _pending.erase(0, taken);
        return out;
    }

    void _send(int fd, std::string_view data, Clock::time_point deadline) {
        while (!data.empty()) {
            const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                throw SerialError("write failed: " + errnoText(errno),
                                  SerialError::Reason::WriteFailed);
            }
            if (!waitFor(fd, POLLOUT, deadline)) throw SerialTimeoutError("Write timeout");
        }
    }

    // The received data, the codec and what is known of the connection's
    // end belong to whoever holds the port for an exchange (the link's line
    // lock), as the time-outs do.
    std::string _pending;
    bool _peerClosed = false;
    std::string _lastChunk;
    std::string _closingWords;
    std::optional<TelnetCodec> _codec;
};

}  // namespace

bool isNetworkPort(std::string_view name) {
    return startsWithNoCase(name, TCP_SCHEME) || startsWithNoCase(name, RFC2217_SCHEME);
}

std::unique_ptr<SerialPort> createNetworkSerialPort(std::string name, int baudrate,
                                                    double readTimeout, double writeTimeout) {
    return std::make_unique<NetworkSerialPort>(std::move(name), baudrate, readTimeout,
                                               writeTimeout);
}

}  // namespace kalvix
