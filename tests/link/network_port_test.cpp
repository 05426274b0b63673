// The network serial port against a real ser2net that serves a
// pseudo-terminal: the test plays the device on the pty's master side.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "link/serial_port.h"
#include "support/pty_pair.h"
#include "support/ser2net.h"

namespace kalvix {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string everyByteValue() {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    return all;
}

// The output speed the pty is set to, as ser2net left it.
speed_t ptySpeed(const std::string& slavePath) {
    const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    termios settings{};
    const int status = ::tcgetattr(fd, &settings);
    ::close(fd);
    return status == 0 ? ::cfgetospeed(&settings) : 0;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        ::usleep(2000);
    }
    return true;
}

struct Transport {
    const char* name;
    bool rfc2217;
};

class NetworkPort : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        KALVIX_SKIP_WITHOUT_SER2NET();
        _server = std::make_unique<test::Ser2net>(_pty.slavePath());
    }
    void TearDown() override {
        _port.reset();
        _server.reset();
    }
    std::string address() const {
        return GetParam().rfc2217 ? _server->rfc2217Address() : _server->rawAddress();
    }
    void open(int baudrate = 115200) {
        _port = createSerialPort(address(), baudrate, 0.1, 0.1);
        _port->open();
    }

    test::PtyPair _pty;
    std::unique_ptr<test::Ser2net> _server;
    std::unique_ptr<SerialPort> _port;
};

TEST_P(NetworkPort, EveryByteValueCrossesBothWaysUnchanged) {
    open();
    const std::string all = everyByteValue();
    // Twice, so that 0xFF also stands next to itself.
    _port->write(all + all);
    EXPECT_EQ(_pty.deviceReceives(512), all + all);

    ASSERT_TRUE(_pty.deviceSends(all + all));
    EXPECT_EQ(_port->readUntil(512, Clock::now() + 5s), all + all);

    // What arrived and was not read is counted, and discarding drops it.
    ASSERT_TRUE(_pty.deviceSends("\xFF\r\xFF"));
    EXPECT_TRUE(waitUntil([&] { return _port->bytesWaiting() == 3; }));
    _port->discardInput();
    EXPECT_EQ(_port->bytesWaiting(), 0u);
    EXPECT_EQ(_port->read(1), "");
}

TEST_P(NetworkPort, OnlyRfc2217SetsTheFarLinesBaudRate) {
    open(9600);
    ASSERT_TRUE(_port->isOpen());
    // ser2net opens the device when the connection comes; the raw side keeps
    // the rate of ser2net's configuration.
    _port->write("x");
    EXPECT_EQ(_pty.deviceReceives(1), "x");
    EXPECT_EQ(ptySpeed(_pty.slavePath()), GetParam().rfc2217 ? B9600 : B115200);
}

TEST_P(NetworkPort, AServerThatGoesAwayIsADeviceThatVanished) {
    open();
    _port->setReadTimeout(30.0);
    _port->write("03LCA\r");
    EXPECT_EQ(_pty.deviceReceives(6), "03LCA\r");

    _server->kill();
    const auto start = Clock::now();
    try {
        const std::string got = _port->read(1);
        FAIL() << "read gave '" << got << "' from a closed connection";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::DeviceVanished) << error.what();
        EXPECT_NE(std::string(error.what()).find(address()), std::string::npos) << error.what();
    }
    // Not left waiting for the 30 s read time-out.
    EXPECT_LT(Clock::now() - start, 10s);
    try {
        _port->write("03LCA\r");
        FAIL() << "a write to a closed connection succeeded";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::WriteFailed) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkPort,
                         ::testing::Values(Transport{"Raw", false}, Transport{"Rfc2217", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row: the address, and the message the port's open fails with (a
// message ending in ": " is only checked up to there, for the resolver's
// own words).
struct RefusalCase {
    std::string address;
    std::string message;
};

TEST(NetworkPortRefusals, AnAddressThatLeadsNowhereIsAClearError) {
    const std::string closed = std::to_string(test::freeLocalPort());
    std::vector<RefusalCase> cases{
        {"tcp://127.0.0.1:" + closed,
         "cannot connect to tcp://127.0.0.1:" + closed + ": Connection refused"},
        {"rfc2217://127.0.0.1:" + closed,
         "cannot connect to rfc2217://127.0.0.1:" + closed + ": Connection refused"},
        {"tcp://no-such-host.invalid:4001", "cannot connect to tcp://no-such-host.invalid:4001: "},
        {"tcp://127.0.0.1", "invalid network port tcp://127.0.0.1: expected HOST:PORT"},
        {"tcp://:4001", "invalid network port tcp://:4001: no host"},
        {"RFC2217://127.0.0.1:65536",
         "invalid network port RFC2217://127.0.0.1:65536: the port must be a number from 1 to "
         "65535"},
        {"tcp://[::1:4001", "invalid network port tcp://[::1:4001: expected [ADDRESS]:PORT"},
    };
    for (const RefusalCase& row : cases) {
        auto port = createSerialPort(row.address, 115200, 0.1, 0.1);
        EXPECT_EQ(port->name(), row.address);
        try {
            port->open();
            ADD_FAILURE() << row.address << " opened";
        } catch (const SerialError& error) {
            const std::string what = error.what();
            if (row.message.ends_with(": ")) {
                EXPECT_TRUE(what.starts_with(row.message)) << what;
                EXPECT_GT(what.size(), row.message.size()) << what;
            } else {
                EXPECT_EQ(what, row.message);
            }
        }
        EXPECT_FALSE(port->isOpen()) << row.address;
    }
}

TEST(NetworkPortRefusals, Ser2netsOwnRefusalsAreClearErrors) {
    KALVIX_SKIP_WITHOUT_SER2NET();
    test::PtyPair pty;
    test::Ser2net server(pty.slavePath());

    // RFC 2217 asked of a raw port: no telnet answer comes.
    auto mistaken = createSerialPort(
        "rfc2217://" + server.rawAddress().substr(std::string("tcp://").size()), 115200, 0.1, 0.1);
    try {
        mistaken->open();
        ADD_FAILURE() << "RFC 2217 on a raw port opened";
    } catch (const SerialError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot connect to " + mistaken->name() +
                                                 ": no telnet answer (a raw TCP port? use tcp://)");
    }
    EXPECT_FALSE(mistaken->isOpen());
    mistaken.reset();
    // ser2net lets the device go once what went to it has drained.
    pty.deviceReceives(15);

    // A second client while the device is served: ser2net says why it
    // turns it away, and that is what the operator reads.
    auto first = createSerialPort(server.rfc2217Address(), 115200, 0.1, 0.1);
    ASSERT_TRUE(waitUntil([&] {
        try {
            first->open();
        } catch (const SerialError&) {
        }
        return first->isOpen();
    }));
    auto second = createSerialPort(server.rfc2217Address(), 115200, 0.1, 0.1);
    try {
        second->open();
        ADD_FAILURE() << "a second client was let in";
    } catch (const SerialError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot connect to " + server.rfc2217Address() +
                                                 ": the server closed the connection (Port "
                                                 "already in use)");
    }
    EXPECT_FALSE(second->isOpen());
    EXPECT_TRUE(first->isOpen());

    // Raw TCP has no start to fail in: the refusal comes as the line's last
    // bytes, and the closed connection is reported with them.
    auto raw = createSerialPort(server.rawAddress(), 115200, 0.1, 0.1);
    raw->open();
    try {
        raw->readUntil(512, Clock::now() + 5s);
        raw->read(1);
        ADD_FAILURE() << "a connection that ser2net closed still reads";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::DeviceVanished);
        EXPECT_EQ(std::string(error.what()), "the connection to " + server.rawAddress() +
                                                 " was closed (Port's device already in use)");
    }
}

}  // namespace
}  // namespace kalvix
