#pragma once
// A real ser2net serving one device on 127.0.0.1, raw TCP on one port and
// RFC 2217 on another, started with a generated configuration and ended by
// the test. Tests that need it skip when ser2net is not installed (Debian
// package "ser2net"; scripts/setup.sh installs it).
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace kalvix::test {

class Ser2net {
  public:
    // The installed program, or absent.
    static std::optional<std::string> program();

    // Serves `device` at `baudrate` 8N1; returns once both ports listen.
    // Throws std::runtime_error when ser2net does not come up.
    explicit Ser2net(const std::string& device, int baudrate = 115200);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // "tcp://127.0.0.1:N" and "rfc2217://127.0.0.1:M".
    std::string rawAddress() const;
    std::string rfc2217Address() const;

    // Ends ser2net at once (SIGKILL): every connection drops, as when the
    // serial server beside the bus loses power.
    void kill();

  private:
    std::string _folder;
    int _rawPort = 0;
    int _rfc2217Port = 0;
    std::unique_ptr<ChildProcess> _process;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freeLocalPort();
// Whether something listens on 127.0.0.1:`port`, from the kernel's table, so
// that asking does not open a connection (ser2net would open the device).
bool listeningLocally(int port);

}  // namespace kalvix::test

// For the first line of a test that needs ser2net.
#define KALVIX_SKIP_WITHOUT_SER2NET()                                                    \
    do {                                                                                 \
        if (!::kalvix::test::Ser2net::program())                                         \
            GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net, or "     \
                            "scripts/setup.sh); the network port tests need a real one"; \
    } while (false)
