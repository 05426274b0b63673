// The idle reader against a raw pseudo-terminal pair: the test writes the
// stray bytes on the master side.
#include "link/idle_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/comm.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        comm_ = std::make_unique<Comm>(ptsname(master_), true, 115200);
        comm_->connect();
    }
    void TearDown() override {
        comm_.reset();
        ::close(master_);
    }

    // Writes stray bytes and waits until the port has them all.
    void stray(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(waitFor([&] { return comm_->serialPort().bytesWaiting() >= bytes.size(); }));
    }
    IdleThread& reader() { return *comm_->idleReader(); }

    int master_ = -1;
    std::unique_ptr<Comm> comm_;
};

TEST_F(IdleLink, QueueJoinsPiecesInOrderAndEmpties) {
    EXPECT_EQ(comm_->get_idle_text(), "");
    reader().append("AB");
    reader().append("C");
    EXPECT_EQ(comm_->get_idle_text(), "ABC");
    EXPECT_EQ(comm_->get_idle_text(), "");
}

TEST_F(IdleLink, IdleCollectsStrayInputWithOrWithoutEscapes) {
    const std::string input =
        "\x1b"
        "x\x1b";
    std::lock_guard line(comm_->lineLock());
    stray(input);
    reader().idle(false);
    EXPECT_EQ(reader().get(), input);
    stray(input);
    reader().idle(true);
    EXPECT_EQ(reader().get(), "x");
    EXPECT_DOUBLE_EQ(comm_->serialPort().readTimeout(), Comm::TIMEOUT);
}

TEST_F(IdleLink, StoppedReaderReadsNothing) {
    std::lock_guard line(comm_->lineLock());
    stray("abc");
    reader().stop();
    reader().idle();
    EXPECT_EQ(reader().get(), "");
    EXPECT_EQ(comm_->serialPort().bytesWaiting(), 3u);
}

TEST_F(IdleLink, SingleDriverProbeHandsAForeignReplyToTheReader) {
    // Plays a device that answers the probe's ESC with a stray 'x'.
    std::thread device([this] {
        char byte = 0;
        for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 50) > 0 && ::read(master_, &byte, 1) == 1 && byte == '\x1b') break;
        }
        ASSERT_EQ(::write(master_, "x", 1), 1);
    });
    EXPECT_FALSE(comm_->detect_driver_once());
    device.join();
    EXPECT_EQ(comm_->get_idle_text(), "x");
}

TEST_F(IdleLink, ThreadBodyCollectsUntilStopped) {
    IdleThread own(*comm_);
    own.start();
    ASSERT_EQ(::write(master_, "hello", 5), 5);
    std::string collected;
    EXPECT_TRUE(waitFor([&] {
        collected += own.get();
        return collected == "hello";
    })) << collected;
    own.stop();
}

}  // namespace
}  // namespace kalvix
