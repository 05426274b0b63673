#pragma once
// A pseudo-terminal whose master side the simulator serves. The slave is put
// in raw mode at creation so the tty layer neither echoes nor translates, and
// one slave descriptor stays open here so that a client closing and reopening
// the port never hangs the master up.
#include <string>

namespace kalvix::sim {

class PtyPair {
  public:
    // Throws std::system_error when the pty cannot be set up.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return _slavePath; }
    // Non-blocking; -1 once closed.
    int master() const { return _master; }
    bool isOpen() const { return _master >= 0; }
    // Closes both sides: clients see a hang-up, as after an unplug.
    void close();

  private:
    int _master = -1;
    int _heldSlave = -1;
    std::string _slavePath;
};

}  // namespace kalvix::sim
