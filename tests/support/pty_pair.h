#pragma once
// A pseudo-terminal for tests that play the device themselves: the code under
// test opens slavePath() like a serial port, the test reads and writes the
// master side. The simulator's own pty, without the simulator.
#include <chrono>
#include <string>
#include <string_view>

#include "sim/pty.h"

namespace kalvix::test {

class PtyPair {
  public:
    const std::string& slavePath() const { return _pty.slavePath(); }
    // Non-blocking; -1 once closed.
    int master() const { return _pty.master(); }

    // The device sends `bytes`; false when not all of them were written.
    bool deviceSends(std::string_view bytes);
    // What the port wrote, waiting up to `timeout` for `count` bytes.
    std::string deviceReceives(std::size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The port sees a hang-up, as after an unplug.
    void closeMaster() { _pty.close(); }

  private:
    sim::PtyPair _pty;
};

}  // namespace kalvix::test
