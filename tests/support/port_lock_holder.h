#pragma once
// Another program that holds a serial port: a child process that opens the
// port and takes its exclusive lock (flock), as a second instance of a serial
// tool does, until it is released.
#include <sys/types.h>

#include <string>

namespace kalvix::test {

class PortLockHolder {
  public:
    // Returns once the child has opened and locked the port, or failed to.
    explicit PortLockHolder(const std::string& path);
    // Releases the lock.
    ~PortLockHolder();
    PortLockHolder(const PortLockHolder&) = delete;
    PortLockHolder& operator=(const PortLockHolder&) = delete;

    // Whether the child holds the lock.
    bool locked() const { return _locked; }
    // Ends the child and waits for it, so that the port is free on return.
    void release();

  private:
    pid_t _child = -1;
    bool _locked = false;
};

}  // namespace kalvix::test
