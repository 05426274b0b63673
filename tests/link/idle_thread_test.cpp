// The idle reader against a raw pseudo-terminal pair: the test writes the
// stray bytes on the master side.
#include "link/idle_thread.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/comm.h"
#include "support/pty_pair.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The predicate is tried before the deadline is checked, so it runs at least once. It is called
// again about every millisecond, and may therefore gather data as it goes.
template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class IdleLink : public ::testing::Test {
  protected:
    void SetUp() override {
        _comm = std::make_unique<Comm>(_pty.slavePath(), true, 115200);
        _comm->connect();
    }
    // The port goes first, while its other end is still open, so nothing is left reading from a
    // line whose master has closed.
    void TearDown() override {
        _comm.reset();
        _pty.closeMaster();
    }

    // Writes stray bytes and waits until the port has them all.
    void stray(const std::string& bytes) {
        ASSERT_TRUE(_pty.deviceSends(bytes));
        // Without this wait a following idle() could look at the port before the bytes had crossed
        // the pty.
        ASSERT_TRUE(waitFor([&] { return _comm->serialPort().bytesWaiting() >= bytes.size(); }));
    }
    IdleThread& reader() { return *_comm->idleReader(); }

    test::PtyPair _pty;
    std::unique_ptr<Comm> _comm;
};

TEST_F(IdleLink, QueueJoinsPiecesInOrderAndEmpties) {
    EXPECT_EQ(_comm->get_idle_text(), "");
    reader().append("AB");
    reader().append("C");
    EXPECT_EQ(_comm->get_idle_text(), "ABC");
    EXPECT_EQ(_comm->get_idle_text(), "");
}

TEST_F(IdleLink, IdleCollectsStrayInputWithOrWithoutEscapes) {
    const std::string input =
        "\x1b"
        "x\x1b";
    // Held to the end of the test, so that nothing else that takes this lock can read the stray
    // bytes before the direct idle() calls do.
    std::lock_guard line(_comm->lineLock());
    stray(input);
    reader().idle(false);
    EXPECT_EQ(reader().get(), input);
    stray(input);
    // With true the ESC bytes are dropped: the same three bytes that came back whole above now
    // yield just "x".
    reader().idle(true);
    EXPECT_EQ(reader().get(), "x");
    EXPECT_DOUBLE_EQ(_comm->serialPort().readTimeout(), Comm::TIMEOUT);
}

TEST_F(IdleLink, StoppedReaderReadsNothing) {
    std::lock_guard line(_comm->lineLock());
    stray("abc");
    reader().stop();
    reader().idle();
    EXPECT_EQ(reader().get(), "");
    // The three bytes must still be waiting in the port, which rules out that they were read and
    // thrown away.
    EXPECT_EQ(_comm->serialPort().bytesWaiting(), 3u);
}

TEST_F(IdleLink, SingleDriverProbeHandsAForeignReplyToTheReader) {
    // Plays a device that answers the probe's ESC with a stray 'x'.
    std::thread device([this] {
        // Runs on its own thread because the probe blocks the test's thread while it waits for an
        // answer. Bytes before the ESC are discarded, and the 50 ms poll lets the loop recheck its
        // five-second deadline.
        char byte = 0;
        for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
            pollfd pfd{_pty.master(), POLLIN, 0};
            if (poll(&pfd, 1, 50) > 0 && ::read(_pty.master(), &byte, 1) == 1 && byte == '\x1b')
                break;
        }
        ASSERT_TRUE(_pty.deviceSends("x"));
    });
    EXPECT_FALSE(_comm->detect_driver_once());
    device.join();
    EXPECT_EQ(_comm->get_idle_text(), "x");
}

TEST_F(IdleLink, ThreadBodyCollectsUntilStopped) {
    IdleThread own(*_comm);
    own.start();
    ASSERT_TRUE(_pty.deviceSends("hello"));
    std::string collected;
    // The bytes may arrive in pieces, such as "he" and then "llo", and each get() empties the
    // queue, so the pieces are joined until they match.
    EXPECT_TRUE(waitFor([&] {
        collected += own.get();
        return collected == "hello";
    })) << collected;
    own.stop();
}

}  // namespace
}  // namespace kalvix
