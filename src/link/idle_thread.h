#pragma once
// The idle reader: collects stray input of a link (unsolicited text, late
// replies, bytes that answered a probe) instead of discarding it. The link
// calls idle() inside its flush step, on the thread running the exchange; the
// reader's own thread exists for completeness and is started only on request.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kalvix {

class Comm;

class IdleThread {
  public:
    // Read time-out while idling: the line counts as silent after this long.
    static constexpr double IDLE_TIMEOUT = 0.01;

    explicit IdleThread(Comm& comm);
    // Stops and joins the thread when it was started.
    ~IdleThread();
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

    // Reads until the line has been silent for 10 ms and queues what it read,
    // without ESC bytes when `skipEscape` is set. The caller holds the link's
    // line lock.
    void idle(bool skipEscape = false);
    void append(std::string text);
    // Everything queued so far, joined in order; empty when nothing is queued.
    std::string get();
    // Ends the reading loops at their next check. Any thread may call it.
    void stop();

    // Starts the polling thread body; the destructor joins it.
    void start();

  private:
    void run();

    Comm& _comm;
    std::atomic<bool> _ended{false};
    // Guards _queue.
    std::mutex _queueMutex;
    std::deque<std::string> _queue;
    std::thread _thread;
};

}  // namespace kalvix
