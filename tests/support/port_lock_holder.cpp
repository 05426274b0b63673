/*
 * Forks a child that opens the port, tries the exclusive lock and reports '1' or '0' through a
 * pipe, on which the constructor blocks. The child then sleeps holding the descriptor until
 * release() kills and reaps it, which drops the lock.
 */
#include "support/port_lock_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"

namespace kalvix::test {

PortLockHolder::PortLockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const char* const device = path.c_str();
    const pid_t parent = ::getpid();
    _child = ::fork();
    if (_child == 0) {
        // The test process runs threads: only async-signal-safe calls until _exit.
        dieWithParent(parent);
        const int fd = ::open(device, O_RDWR | O_NOCTTY);
        // LOCK_NB makes a port locked elsewhere report '0' at once instead of hanging both
        // processes.
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) _exit(2);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent's write end is closed by now, so a child that dies before reporting gives end of
    // file and leaves _locked false.
    _locked = _child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
}

PortLockHolder::~PortLockHolder() { release(); }

void PortLockHolder::release() {
    if (_child > 0) {
        ::kill(_child, SIGTERM);
        ::waitpid(_child, nullptr, 0);
    }
    // Makes a second release(), such as the destructor's, do nothing.
    _child = -1;
    _locked = false;
}

}  // namespace kalvix::test
