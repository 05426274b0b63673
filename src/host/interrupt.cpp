#include "host/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kalvix {

InterruptRequest::InterruptRequest() {
    sigemptyset(&_signals);
    sigaddset(&_signals, SIGINT);
    sigaddset(&_signals, SIGTERM);
    // First of all: from here on a signal waits in the pending set, whatever
    // its inherited disposition (a background job of a script inherits SIGINT
    // ignored, and an ignored signal that is not blocked is dropped).
    pthread_sigmask(SIG_BLOCK, &_signals, nullptr);
    _signalFd = signalfd(-1, &_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (_signalFd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
    _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wakeFd < 0) {
        const int error = errno;
        ::close(_signalFd);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    _taker = std::thread([this] { _takeSignals(); });
}

InterruptRequest::~InterruptRequest() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wakeFd, &one, sizeof one);
    _taker.join();
    ::close(_signalFd);
    ::close(_wakeFd);
}

void InterruptRequest::_takeSignals() {
    for (;;) {
        pollfd fds[2] = {{_signalFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        {
            std::lock_guard lock(_mutex);
            _raised = true;
            if (_onRaise) _onRaise();
            _changed.notify_all();
        }
        signalfd_siginfo taken{};
        [[maybe_unused]] const auto read = ::read(_signalFd, &taken, sizeof taken);
    }
}

void InterruptRequest::whenRaised(std::function<void()> onRaise) {
    std::lock_guard lock(_mutex);
    _onRaise = std::move(onRaise);
    if (_raised && _onRaise) _onRaise();
}

bool InterruptRequest::raised() const {
    // The pending set first: a signal leaves it only once _raised is set.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1) return true;
    std::lock_guard lock(_mutex);
    return _raised;
}

bool InterruptRequest::waitFor(std::chrono::duration<double> pause) const {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, pause, [this] { return _raised; });
    return _raised;
}

}  // namespace kalvix
