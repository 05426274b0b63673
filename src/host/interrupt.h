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

namespace kalvix {

class InterruptRequest {
  public:
    // Blocks SIGINT and SIGTERM in this thread and every thread started
    // afterwards, and takes them on a thread of its own: no exchange is ever
    // cut short by a signal, and no signal kills the tool. Create it first
    // thing in main, before any other thread starts and before anything that
    // takes time, so that a stop at any moment of the run is a stop. Throws
    // std::system_error when the signals cannot be taken.
    InterruptRequest();
    // Ends the signals' thread. The signals stay blocked: one that comes while
    // the tool is ending must not kill it with a status other than its own.
    ~InterruptRequest();
    InterruptRequest(const InterruptRequest&) = delete;
    InterruptRequest& operator=(const InterruptRequest&) = delete;

    // Whether a signal came, also one the signals' thread has not taken yet:
    // every signal sent before the call counts.
    bool raised() const;
    // Calls `onRaise` on the signals' thread when a signal comes, or at once
    // when one came already; an empty function removes it. It must be quick
    // and safe from any thread (it sets a stop flag).
    void whenRaised(std::function<void()> onRaise);
    // Waits up to `pause`; returns at once, true, when a signal came.
    bool waitFor(std::chrono::duration<double> pause) const;

  private:
    void _takeSignals();

    sigset_t _signals{};
    // Readable while a signal of _signals is pending; it is read, which takes
    // the signal off the pending set, only after _raised is set, so that
    // raised() sees every signal in one place or the other.
    int _signalFd = -1;
    // Written by the destructor to end the signals' thread.
    int _wakeFd = -1;
    // Guards _raised and _onRaise; _changed tells waiters about a change.
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _raised = false;
    std::function<void()> _onRaise;
    std::thread _taker;
};

}  // namespace kalvix
