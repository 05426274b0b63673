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
    // Longest one idle() reads: a peer that never falls silent must not hold
    // the line, so this is the link's normal read time-out.
    static constexpr double IDLE_LIMIT = 0.1;
    // Most text kept for get(); beyond it the oldest text is dropped, so a
    // stream that nobody collects cannot fill the memory.
    static constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{64} * 1024;

    explicit IdleThread(Comm& comm);
    // Stops and joins the thread when it was started.
    ~IdleThread();
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

    // Reads until the line has been silent for 10 ms (at most IDLE_LIMIT) and
    // queues what it read,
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
    // Guards _queue and _queuedBytes.
    std::mutex _queueMutex;
    std::deque<std::string> _queue;
    std::size_t _queuedBytes = 0;
    std::thread _thread;
};

}  // namespace kalvix
