// The serial port against a pseudo-terminal pair opened here: the test
// plays the device on the master side.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/port_lock_holder.h"
#include "support/pty_pair.h"

namespace kalvix {
namespace {

using Clock = std::chrono::steady_clock;

// Each test starts with the port already open on the slave end, with 0.1 s for both time-outs, and
// with the device side played through _pty.
class PtyPair : public ::testing::Test {
  protected:
    void SetUp() override {
        _slavePath = _pty.slavePath();
        _port = createSerialPort(_slavePath, 115200, 0.1, 0.1);
        _port->open();
    }
    void TearDown() override {
        // The port goes first, while the master is still open. A test that closed the master
        // itself reaches closeMaster() a second time here.
        _port.reset();
        closeMaster();
    }

    void deviceSends(const std::string& bytes) { ASSERT_TRUE(_pty.deviceSends(bytes)); }
    // Reads what the port wrote, waiting up to 5 s for `count` bytes.
    std::string deviceReceives(std::size_t count) { return _pty.deviceReceives(count); }
    void closeMaster() { _pty.closeMaster(); }

    test::PtyPair _pty;
    std::string _slavePath;
    std::unique_ptr<SerialPort> _port;
};

TEST_F(PtyPair, ReadReturnsOnceTheAskedBytesArrived) {
    // With 30 s allowed and a 10 s bound below, a read that sleeps until its time-out fails
    // clearly, while a slow machine still passes.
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
    // The bound lies 5 ms under the 0.1 s from SetUp, as slack for timer rounding. The read after
    // it shows that "ab" was consumed and that a time-out without data gives an empty string, not
    // an exception.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));
    EXPECT_EQ(_port->read(1), "");
}

TEST_F(PtyPair, WriteWaitingAndDiscard) {
    _port->write("03LCA\r");
    EXPECT_EQ(deviceReceives(6), "03LCA\r");

    deviceSends("xyz");
    // The bytes may take a moment to cross the terminal pair, so the count is polled. If they
    // never come, the loop ends after 5 s and the check below reports the count reached.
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
    // Losing the master hangs up the slave. The same event carries a different reason for each
    // operation: DeviceVanished from read, WriteFailed from write.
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
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have four distinct types and the braced list could not be deduced.
    for (auto op :
         {+[](SerialPort& p) { p.read(1); }, +[](SerialPort& p) { p.write("x"); },
          +[](SerialPort& p) { p.bytesWaiting(); }, +[](SerialPort& p) { p.discardInput(); }}) {
        try {
            op(*_port);
            // Not FAIL(), which would leave the test and skip the remaining operations.
            ADD_FAILURE() << "operation on a closed port returned";
        } catch (const SerialError& error) {
            EXPECT_EQ(error.reason(), SerialError::Reason::PortNotOpen);
        }
    }
    _port->open();
    EXPECT_TRUE(_port->isOpen());
}

TEST_F(PtyPair, PortHeldInThisProcessIsBusy) {
    // Creating a second object for a held path is fine; only open() claims the port. Closing the
    // first object gives the claim up, so the last line can succeed.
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
    // The fixture's own port must let go first, or the helper process could not take the lock.
    _port->close();
    test::PortLockHolder holder(_slavePath);
    ASSERT_TRUE(holder.locked()) << "the helper process could not lock the port";
    try {
        _port->open();
        ADD_FAILURE() << "open of a port held elsewhere succeeded";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
    }
    holder.release();
    // The object whose open() just failed is used again: a failed open must leave it able to try
    // later.
    EXPECT_NO_THROW(_port->open());
}

TEST(SerialPort, MissingDeviceFailsToOpen) {
    auto port = createSerialPort("/dev/kalvix-no-such-port", 9600, 0.1, 0.1);
    EXPECT_THROW(port->open(), SerialError);
    EXPECT_FALSE(port->isOpen());
}

}  // namespace
}  // namespace kalvix
