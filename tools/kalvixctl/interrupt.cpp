/*
 * Turns SIGINT and SIGTERM into a flag that other threads can poll or wait on. One thread sits in
 * sigwait and, under the mutex, raises the flag, runs the callback and wakes the waiters.
 */
#include "interrupt.h"

#include <pthread.h>

namespace kalvix::ctl {

InterruptRequest::InterruptRequest() {
    sigemptyset(&_signals);
    sigaddset(&_signals, SIGINT);
    sigaddset(&_signals, SIGTERM);
    // Comes before the thread starts, since a thread inherits its creator's mask and sigwait needs
    // its signals blocked.
    pthread_sigmask(SIG_BLOCK, &_signals, &_previousMask);
    _taker = std::thread([this] { _takeSignals(); });
}

InterruptRequest::~InterruptRequest() {
    {
        std::lock_guard lock(_mutex);
        _closing = true;
    }
    // Wakes the taker's sigwait; it sees _closing and ends.
    pthread_kill(_taker.native_handle(), SIGTERM);
    _taker.join();
    pthread_sigmask(SIG_SETMASK, &_previousMask, nullptr);
}

void InterruptRequest::_takeSignals() {
    for (;;) {
        int signal = 0;
        sigwait(&_signals, &signal);
        std::lock_guard lock(_mutex);
        if (_closing) return;
        _raised = true;
        // Runs with _mutex held, so a callback that called raised() or whenRaised() would
        // deadlock.
        if (_onRaise) _onRaise();
        _changed.notify_all();
    }
}

void InterruptRequest::whenRaised(std::function<void()> onRaise) {
    std::lock_guard lock(_mutex);
    _onRaise = std::move(onRaise);
    if (_raised && _onRaise) _onRaise();
}

bool InterruptRequest::raised() const {
    std::lock_guard lock(_mutex);
    return _raised;
}

bool InterruptRequest::waitFor(std::chrono::duration<double> pause) const {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, pause, [this] { return _raised; });
    return _raised;
}

}  // namespace kalvix::ctl
