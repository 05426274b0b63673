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
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(_master, 0);
        ASSERT_EQ(grantpt(_master), 0);
        ASSERT_EQ(unlockpt(_master), 0);
        _slavePath = ptsname(_master);
        _port = createSerialPort(_slavePath, 115200, 0.1, 0.1);
        _port->open();
    }
    void TearDown() override {
        _port.reset();
        closeMaster();
    }

    void deviceSends(const std::string& bytes) {
        ASSERT_EQ(::write(_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads what the port wrote, waiting up to 5 s for `count` bytes.
    std::string deviceReceives(std::size_t count) {
        std::string received;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        char buffer[256];
        while (received.size() < count && Clock::now() < deadline) {
            pollfd pfd{_master, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            const ssize_t n = ::read(_master, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
    void closeMaster() {
        if (_master >= 0) ::close(_master);
        _master = -1;
    }

    int _master = -1;
    std::string _slavePath;
    std::unique_ptr<SerialPort> _port;
};

TEST_F(PtyPair, ReadReturnsOnceTheAskedBytesArrived) {
    _port->setReadTimeout(30.0);
    deviceSends("abc");
    const auto start = Clock::now();
    EXPECT_EQ(_port->read(3), "abc");
    // Well before the 30 s time-out: the read woke on the bytes.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(PtyPair, ReadHandsOverWhatArrivedWhenTheTimeoutPasses) {
    deviceSends("ab");
    const auto start = Clock::now();
    EXPECT_EQ(_port->read(5), "ab");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(_port->read(1), "");
}

TEST_F(PtyPair, WriteWaitingAndDiscard) {
    _port->write("03LCA\r");
    EXPECT_EQ(deviceReceives(6), "03LCA\r");

    deviceSends("xyz");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (_port->bytesWaiting() < 3 && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(_port->bytesWaiting(), 3u);
    _port->discardInput();
    EXPECT_EQ(_port->bytesWaiting(), 0u);
    EXPECT_EQ(_port->read(1), "");
}

TEST_F(PtyPair, TimeoutsAndNameAreThePorts) {
    EXPECT_EQ(_port->name(), _slavePath);
    _port->setReadTimeout(0.01);
    _port->setWriteTimeout(2.5);
    EXPECT_DOUBLE_EQ(_port->readTimeout(), 0.01);
    EXPECT_DOUBLE_EQ(_port->writeTimeout(), 2.5);
}

TEST_F(PtyPair, VanishedDeviceIsReportedByReadAndWrite) {
    closeMaster();
    try {
        _port->read(1);
        FAIL() << "read of a vanished device returned";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::DeviceVanished);
    }
    try {
        _port->write("x");
        FAIL() << "write to a vanished device returned";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::WriteFailed);
    }
}

TEST_F(PtyPair, ClosedPortRefusesEveryOperation) {
    _port->close();
    _port->close();  // repeat does nothing
    EXPECT_FALSE(_port->isOpen());
    for (auto op :
         {+[](SerialPort& p) { p.read(1); }, +[](SerialPort& p) { p.write("x"); },
          +[](SerialPort& p) { p.bytesWaiting(); }, +[](SerialPort& p) { p.discardInput(); }}) {
        try {
            op(*_port);
            ADD_FAILURE() << "operation on a closed port returned";
        } catch (const SerialError& error) {
            EXPECT_EQ(error.reason(), SerialError::Reason::PortNotOpen);
        }
    }
    _port->open();
    EXPECT_TRUE(_port->isOpen());
}

TEST_F(PtyPair, PortHeldInThisProcessIsBusy) {
    auto second = createSerialPort(_slavePath, 115200, 0.1, 0.1);
    try {
        second->open();
        FAIL() << "second open succeeded";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
    }
    _port->close();
    EXPECT_NO_THROW(second->open());
}

TEST_F(PtyPair, PortHeldByAnotherProcessIsBusy) {
    _port->close();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and _exit.
        const int fd = ::open(_slavePath.c_str(), O_RDWR | O_NOCTTY);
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
        _port->open();
        ADD_FAILURE() << "open of a port held elsewhere succeeded";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    EXPECT_NO_THROW(_port->open());
}

TEST(SerialPort, MissingDeviceFailsToOpen) {
    auto port = createSerialPort("/dev/kalvix-no-such-port", 9600, 0.1, 0.1);
    EXPECT_THROW(port->open(), SerialError);
    EXPECT_FALSE(port->isOpen());
}

}  // namespace
}  // namespace kalvix
