#pragma once
// Ctrl-C (SIGINT) and SIGTERM as a request to stop, not a kill: the exchange
// in progress is cut short by the link's stop, the poll loop prints what it
// has and ends normally.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace kalvix::ctl {

class InterruptRequest {
  public:
    // Blocks SIGINT and SIGTERM in this thread and every thread started
    // afterwards, and takes them on a thread of its own: no exchange is ever
    // cut short by a signal. Create it before any other thread.
    InterruptRequest();
    // Restores the signal mask of the creating thread.
    ~InterruptRequest();
    InterruptRequest(const InterruptRequest&) = delete;
    InterruptRequest& operator=(const InterruptRequest&) = delete;

    bool raised() const;
    // Calls `onRaise` on the signal's thread when a signal comes, or at once
    // when one came already; an empty function removes it. It must be quick
    // and safe from any thread (it sets a stop flag).
    void whenRaised(std::function<void()> onRaise);
    // Waits up to `pause`; returns at once, true, when a signal came.
    bool waitFor(std::chrono::duration<double> pause) const;

  private:
    void _takeSignals();

    sigset_t _signals{};
    sigset_t _previousMask{};
    // Guards _raised, _closing and _onRaise; _changed tells waiters about a change.
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _raised = false;
    bool _closing = false;
    std::function<void()> _onRaise;
    std::thread _taker;
};

}  // namespace kalvix::ctl
