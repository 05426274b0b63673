/*
 * Plays the device on the master side of a pseudo-terminal, with a single write to send and a poll
 * loop with a deadline to receive.
 */
#include "support/pty_pair.h"

#include <poll.h>
#include <unistd.h>

namespace kalvix::test {

bool PtyPair::deviceSends(std::string_view bytes) {
    return ::write(master(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string PtyPair::deviceReceives(std::size_t count, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    std::string received;
    const auto deadline = Clock::now() + timeout;
    char buffer[256];
    // The result can exceed count, since a read takes whatever is there up to 256 bytes: with 10
    // bytes waiting, a count of 3 returns all 10. Polling in 100 ms slices lets the deadline be
    // checked while the line is silent.
    while (received.size() < count && Clock::now() < deadline) {
        pollfd pfd{master(), POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t n = ::read(master(), buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

}  // namespace kalvix::test
