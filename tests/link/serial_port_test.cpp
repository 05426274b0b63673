// The serial port against a raw pseudo-terminal pair opened here: the test
// plays the device on the master side.
#include "link/serial_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kalvix {
namespace {

using Clock = std::chrono::steady_clock;

class PtyPair : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slavePath_ = ptsname(master_);
        port_ = createSerialPort(slavePath_, 115200, 0.1, 0.1);
        port_->open();
    }
    void TearDown() override {
        port_.reset();
        closeMaster();
    }

    void deviceSends(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads what the port wrote, waiting up to 5 s for `count` bytes.
    std::string deviceReceives(std::size_t count) {
        std::string received;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        char buffer[256];
        while (received.size() < count && Clock::now() < deadline) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    int master_ = -1;
    std::string slavePath_;
    std::unique_ptr<SerialPort> port_;
};

TEST_F(PtyPair, ReadReturnsOnceTheAskedBytesArrived) {
    port_->setReadTimeout(30.0);
    deviceSends("abc");
    const auto start = Clock::now();
    EXPECT_EQ(port_->read(3), "abc");
    // Well before the 30 s time-out: the read woke on the bytes.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(PtyPair, ReadHandsOverWhatArrivedWhenTheTimeoutPasses) {
    deviceSends("ab");
    const auto start = Clock::now();
    EXPECT_EQ(port_->read(5), "ab");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(port_->read(1), "");
}

TEST_F(PtyPair, WriteWaitingAndDiscard) {
    port_->write("03LCA\r");
    EXPECT_EQ(deviceReceives(6), "03LCA\r");

    deviceSends("xyz");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (port_->bytesWaiting() < 3 && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(port_->bytesWaiting(), 3u);
    port_->discardInput();
    EXPECT_EQ(port_->bytesWaiting(), 0u);
    EXPECT_EQ(port_->read(1), "");
}

TEST_F(PtyPair, TimeoutsAndNameAreThePorts) {
    EXPECT_EQ(port_->name(), slavePath_);
    port_->setReadTimeout(0.01);
    port_->setWriteTimeout(2.5);
    EXPECT_DOUBLE_EQ(port_->readTimeout(), 0.01);
    EXPECT_DOUBLE_EQ(port_->writeTimeout(), 2.5);
}

TEST_F(PtyPair, VanishedDeviceIsReportedByReadAndWrite) {
    closeMaster();
    try {
        port_->read(1);
        FAIL() << "read of a vanished device returned";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::DeviceVanished);
    }
    try {
        port_->write("x");
        FAIL() << "write to a vanished device returned";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::WriteFailed);
    }
}

TEST_F(PtyPair, ClosedPortRefusesEveryOperation) {
    port_->close();
    port_->close();  // repeat does nothing
    EXPECT_FALSE(port_->isOpen());
    for (auto op :
         {+[](SerialPort& p) { p.read(1); }, +[](SerialPort& p) { p.write("x"); },
          +[](SerialPort& p) { p.bytesWaiting(); }, +[](SerialPort& p) { p.discardInput(); }}) {
        try {
            op(*port_);
            ADD_FAILURE() << "operation on a closed port returned";
        } catch (const SerialError& error) {
            EXPECT_EQ(error.reason(), SerialError::Reason::PortNotOpen);
        }
    }
    port_->open();
    EXPECT_TRUE(port_->isOpen());
}

TEST_F(PtyPair, PortHeldInThisProcessIsBusy) {
    auto second = createSerialPort(slavePath_, 115200, 0.1, 0.1);
    try {
        second->open();
        FAIL() << "second open succeeded";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
    }
    port_->close();
    EXPECT_NO_THROW(second->open());
}

TEST_F(PtyPair, PortHeldByAnotherProcessIsBusy) {
    port_->close();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and _exit.
        const int fd = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1') << "the helper process could not lock the port";
    try {
        port_->open();
        ADD_FAILURE() << "open of a port held elsewhere succeeded";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    EXPECT_NO_THROW(port_->open());
}

TEST(SerialPort, MissingDeviceFailsToOpen) {
    auto port = createSerialPort("/dev/kalvix-no-such-port", 9600, 0.1, 0.1);
    EXPECT_THROW(port->open(), SerialError);
    EXPECT_FALSE(port->isOpen());
}

}  // namespace
}  // namespace kalvix
